#!/usr/bin/env bash
# setup: make the Wine prefix of the test run and keep one wineserver for it;
# cleanup: stop that wineserver. WINEPREFIX comes from the test environment.
set -eu
: "${WINEPREFIX:?}"
case "${1:-}" in
  setup)
    mkdir -p "$WINEPREFIX"
    # Wine's daemons must not hold ctest's output pipe open.
    log="$WINEPREFIX/../wineprefix.log"
    wineserver -p </dev/null >>"$log" 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >>"$log" 2>&1
    fi
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 setup|cleanup" >&2; exit 2 ;;
esac
