#!/usr/bin/env bash
# Sets up what is missing, builds both targets and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The product's two targets, then the sanitizer build of the unit tests and
# the fuzz targets (bounded time each).
presets=(linux-i386 windows-i686 linux-i386-asan linux-i386-fuzz)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
status=0 passed=0 failed=0
for preset in "${presets[@]}"; do
  log=$(mktemp)
  ctest --preset "$preset" | tee "$log" || status=1
  # "97% tests passed, 3 tests failed out of 100"
  if summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log"); then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    t=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    passed=$((passed + t - f)) failed=$((failed + f))
  else
    status=1
  fi
  rm -f "$log"
done
echo
echo "all presets: $passed passed, $failed failed"
exit $status
