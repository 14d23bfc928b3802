#!/usr/bin/env bash
# Sets up what is missing, builds every preset and runs its tests with ctest.
# A preset whose optional packages could not be installed is skipped with a
# line that says so. Each preset's results go to build/<preset>/junit.xml
# (JUnit XML, as ctest writes it); the last line sums them up.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The product's two targets, then the sanitizer build of the unit tests and
# the fuzz targets (bounded time each).
presets=(linux-i386 windows-i686 linux-i386-asan linux-i386-fuzz)
# Presets that need an optional group of scripts/setup.sh.
declare -A optional_group=([windows-i686]=windows [linux-i386-fuzz]=fuzz)

run=() skips=()
for preset in "${presets[@]}"; do
  group=${optional_group[$preset]:-}
  if [ -n "$group" ] && ! lacking=$(bash scripts/setup.sh --check "$group"); then
    skips+=("skipped preset $preset: packages $lacking are missing (group $group of scripts/setup.sh)")
    echo "${skips[-1]}"
    continue
  fi
  run+=("$preset")
done

for preset in "${run[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The value of attribute $1 in the <testsuite> element of JUnit file $2.
suite_count() {
  local flat
  flat=$(tr '\n\t' '  ' <"$2")
  grep -o '<testsuite [^>]*>' <<<"$flat" | sed -nE "s/.* $1=\"([0-9]+)\".*/\1/p"
}

status=0 passed=0 failed=0
for preset in "${run[@]}"; do
  junit=$PWD/build/$preset/junit.xml
  rm -f "$junit"
  ctest --preset "$preset" --output-junit "$junit" || status=1
  if [ ! -s "$junit" ]; then
    echo "preset $preset: ctest wrote no results to $junit"
    status=1
    continue
  fi
  tests=$(suite_count tests "$junit") failures=$(suite_count failures "$junit")
  skipped=$(suite_count skipped "$junit") disabled=$(suite_count disabled "$junit")
  passed=$((passed + tests - failures - skipped - disabled)) failed=$((failed + failures))
  echo "preset $preset: results in $junit"
done
echo
for s in "${skips[@]}"; do echo "$s"; done
echo "all presets: $passed passed, $failed failed"
exit $status
