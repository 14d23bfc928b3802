#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest. Wine may leave helper
# processes behind that inherit the output, so the program writes to a file
# and the file is copied out: ctest's pipe closes when this script ends.
set -u
out=$(mktemp)
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
