#!/usr/bin/env bash
# setup: make the Wine prefix of the test run and keep one wineserver for it;
# cleanup: stop that wineserver. WINEPREFIX comes from the test environment.
set -eu
: "${WINEPREFIX:?}"
case "${1:-}" in
  setup)
    mkdir -p "$WINEPREFIX"
    # The server and the services wineboot starts outlive this test, so they
    # must not hold its output: ctest reads it until every writer has closed
    # it. Booting here also keeps later tests from starting the services with
    # their own output. A server already running is fine.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      # The first boot of a prefix leaves two service managers answering on
      # one pipe (one knows a service that is installed, the other starts
      # it): a restart of the server leaves one.
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      wineserver -p </dev/null >/dev/null 2>&1 || true
      wineboot </dev/null >/dev/null 2>&1
    else
      wineboot </dev/null >/dev/null 2>&1
    fi
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 setup|cleanup" >&2; exit 2 ;;
esac
