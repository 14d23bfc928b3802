#!/usr/bin/env bash
# scripts/setup.sh and scripts/test.sh against stand-ins for dpkg, apt-get,
# cmake and ctest (first on PATH; nothing is installed or built): which
# groups are installed or skipped, what stops the setup, which presets run,
# and the counts that test.sh reads from ctest's JUnit files.
# Usage: setup_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo bin=$work/bin state=$work/state
mkdir -p "$repo/scripts" "$bin" "$state"
cp "$src/scripts/setup.sh" "$src/scripts/test.sh" "$repo/scripts/"

stub() { printf '#!/usr/bin/env bash\nstate=%q\n%s\n' "$state" "$2" >"$bin/$1"; chmod +x "$bin/$1"; }
stub id 'echo 0'
stub dpkg 'echo "dpkg $*" >>"$state/log"; [ "$1" = --print-foreign-architectures ] && echo i386; exit 0'
stub dpkg-query 'grep -qxF -- "${@: -1}" "$state/installed" && printf "install ok installed"'
stub apt-get 'echo "apt-get $*" >>"$state/log"
[ "$1" = install ] || exit 0
pkgs=(); for a in "$@"; do case $a in install | -*) ;; *) pkgs+=("$a") ;; esac; done
for p in "${pkgs[@]}"; do grep -qxF -- "$p" "$state/unavailable" && exit 100; done
printf "%s\n" "${pkgs[@]}" >>"$state/installed"'
stub cmake 'echo "cmake $*" >>"$state/log"'
# ctest --preset P --output-junit F: counts and exit code from $state/ctest-P ("tests failures skipped rc").
stub ctest 'while [ $# -gt 0 ]; do case $1 in --preset) p=$2; shift ;; --output-junit) j=$2; shift ;; esac; shift; done
read -r t f s rc <"$state/ctest-$p"
mkdir -p "$(dirname "$j")"
printf "<?xml version=\"1.0\"?>\n<testsuite name=\"x\"\n\ttests=\"%s\"\n\tfailures=\"%s\"\n\tdisabled=\"0\"\n\tskipped=\"%s\"\n\t>\n</testsuite>\n" "$t" "$f" "$s" >"$j"
echo "$t% tests passed, 99 tests failed out of 1234"   # text that must not be read
exit "$rc"'

export PATH=$bin:$PATH
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
all_packages() { for g in linux printing windows fuzz; do bash "$repo/scripts/setup.sh" --list $g; done; }
reset() { : >"$state/log"; : >"$state/installed"; : >"$state/unavailable"; }
run() { # run SCRIPT: output in $out, exit status in $rc
  rc=0
  out=$(bash "$repo/scripts/$1" 2>&1) || rc=$?
}

# Everything there: nothing to install, apt is not asked.
reset
all_packages >"$state/installed"
run setup.sh
[ $rc -eq 0 ] && [ -z "$out" ] || fail "complete setup: status $rc, said '$out'"
grep -q apt-get "$state/log" && fail "complete setup called apt-get"

# A fresh machine where clang cannot be installed: the fuzz group is skipped
# with its reason, everything else (the rest of fuzz too) is installed.
reset
echo clang >"$state/unavailable"
run setup.sh
[ $rc -eq 0 ] || fail "an optional package missing stopped the setup (status $rc): $out"
grep -q 'skipping the linux-i386-fuzz preset: cannot install clang (group fuzz)' <<<"$out" || fail "no skip line: '$out'"
grep -q 'add-architecture i386' "$state/log" && fail "added i386 although it is there"
for p in $(all_packages); do
  [ "$p" = clang ] && continue
  grep -qxF -- "$p" "$state/installed" || fail "$p was not installed"
done
lacking=$(bash "$repo/scripts/setup.sh" --check fuzz) && fail "--check fuzz passed without clang"
[ "$lacking" = clang ] || fail "--check fuzz named '$lacking', not clang"
bash "$repo/scripts/setup.sh" --check linux >/dev/null || fail "--check linux failed with every package there"

# test.sh on that machine: the fuzz preset is skipped, not built or run; the
# counts come from the JUnit files and a failing preset fails the run.
echo "10 1 0 8" >"$state/ctest-linux-i386"
echo "5 0 1 0" >"$state/ctest-windows-i686"
echo "3 0 0 0" >"$state/ctest-linux-i386-asan"
: >"$state/log"
run test.sh
[ $rc -ne 0 ] || fail "test.sh passed although a preset failed"
grep -q 'skipped preset linux-i386-fuzz: packages clang are missing' <<<"$out" || fail "no skipped-preset line: $out"
grep -q 'linux-i386-fuzz' "$state/log" && fail "the skipped preset was configured or built: $(grep fuzz "$state/log")"
for p in linux-i386 windows-i686 linux-i386-asan; do
  grep -q "cmake --build --preset $p" "$state/log" || fail "preset $p not built"
  [ -s "$repo/build/$p/junit.xml" ] || fail "no JUnit file for $p"
done
[ "$(tail -n1 <<<"$out")" = "all presets: 16 passed, 1 failed" ] || fail "last line '$(tail -n1 <<<"$out")'"

# Everything there and passing: every preset runs, status 0.
all_packages >"$state/installed"
echo "2 0 0 0" >"$state/ctest-linux-i386"
echo "2 0 0 0" >"$state/ctest-linux-i386-fuzz"
run test.sh
[ $rc -eq 0 ] || fail "test.sh failed (status $rc) with every preset passing: $out"
grep -q skipped <<<"$out" && fail "a preset was skipped with every package there"
[ "$(tail -n1 <<<"$out")" = "all presets: 11 passed, 0 failed" ] || fail "last line '$(tail -n1 <<<"$out")'"

# A required package that cannot be installed stops the setup with its name,
# before the later groups; test.sh stops with it.
reset
echo junit5 >"$state/unavailable"
run setup.sh
[ $rc -ne 0 ] || fail "setup went on without a required package"
grep -q 'cannot install junit5 (required group linux); stopping' <<<"$out" || fail "no stop line naming junit5: '$out'"
grep -qxF wine "$state/installed" && fail "setup installed later groups after a required one failed"
run test.sh
[ $rc -ne 0 ] || fail "test.sh ran without a required package"
grep -q '^cmake ' "$state/log" && fail "test.sh built without a required package"

[ $failures -eq 0 ] || exit 1
echo "setup and test command: all cases hold"
