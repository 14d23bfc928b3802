#!/usr/bin/env bash
# setup: make the Wine prefix of the test run and keep one wineserver for it;
# cleanup: stop that wineserver. WINEPREFIX comes from the test environment.
set -eu
: "${WINEPREFIX:?}"
case "${1:-}" in
  setup)
    mkdir -p "$WINEPREFIX"
    # The persistent server and the services that booting starts outlive
    # this script: none may hold the test runner's output pipes open, or it
    # waits for them. Booting here also keeps the tests from starting them.
    wineserver -p </dev/null >/dev/null 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
    else
      wineboot </dev/null >/dev/null 2>&1
    fi
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 setup|cleanup" >&2; exit 2 ;;
esac
