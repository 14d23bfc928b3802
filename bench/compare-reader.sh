#!/usr/bin/env bash
# The Java reader loop (vostrel.bench.ReaderBench) on a reference build's
# libraries and on this build's, alternating in one run on the same file, so
# each ratio compares figures taken seconds apart.
#
#   bench/compare-reader.sh REF_LIB_DIR [ROUNDS]
#
# REF_LIB_DIR: build/linux-i386/lib of the reference, e.g. built from a copy:
#   git archive main | tar -x -C /tmp/ref && (cd /tmp/ref && cmake --preset linux-i386 &&
#     cmake --build --preset linux-i386 --target ringreader)
# Prints the median blocks/s of each side and the median of the per-round
# ratios (this build / reference).
set -euo pipefail
cd "$(dirname "$0")/.."
ref=$1
rounds=${2:-15}
build=build/linux-i386
cmake --build --preset linux-i386 --target ringreader java_classes >/dev/null
jdk=$(sed -n 's/^VOSTREL_JDK_HOME:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { "$jdk/bin/java" -Xmx1g -Djava.library.path="$1" -cp "$build/java/classes" vostrel.bench.ReaderBench "${@:2}"; }
run "$build/lib" write "$work/ring.rbf"
for r in $(seq 1 "$rounds"); do
  for side in ref new; do
    lib=$ref
    [ "$side" = new ] && lib=$build/lib
    echo "$r $side $(run "$lib" run "$work/ring.rbf" | sed -n 's/^java_blocks_per_second_median=//p')"
  done
done | awk -v rounds="$rounds" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { v[$1, $2] = $3 }
  END {
    for (i = 1; i <= rounds; i++) { r[i] = v[i, "ref"]; n[i] = v[i, "new"]; q[i] = v[i, "new"] / v[i, "ref"] }
    printf "reference %d blocks/s, this build %d blocks/s, median ratio %.3f over %d rounds\n",
      median(r, rounds), median(n, rounds), median(q, rounds), rounds
  }'
