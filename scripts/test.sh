#!/usr/bin/env bash
# Sets up what is missing, builds both targets and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
for preset in linux-i386 windows-i686; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
for preset in linux-i386 windows-i686; do
  ctest --preset "$preset" || status=1
done
exit $status
