#!/usr/bin/env bash
# Sets up what is missing, builds both targets and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
# The product's two targets, then the sanitizer build of the unit tests and
# the fuzz targets (bounded time each).
presets=(linux-i386 windows-i686 linux-i386-asan linux-i386-fuzz)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
for preset in "${presets[@]}"; do
  ctest --preset "$preset" || status=1
done
exit $status
