#!/usr/bin/env bash
# Y-file setters and dispose through the real 32-bit JVM: builds linux-i386,
# runs vostrel.bench.YFileBench once per round (5 warm-up and 15 measured
# passes per mode, modes alternating), and prints medians over the rounds of
# each figure and of each ratio of two figures of the same round.
#
#   bench/run-yfile.sh               # ROUNDS=3 by default
#   BENCH_CPU=7 bench/run-yfile.sh   # the JVM pinned to CPU 7
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}

cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 -j4 --target acqbridge yfilebench java_classes >/dev/null
build=build/linux-i386
jdk=$(sed -n 's/^VOSTREL_JDK_HOME:[A-Z]*=//p' "$build/CMakeCache.txt")
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds ..." >&2
  "${pin[@]}" "$jdk/bin/java" -Djava.library.path="$build/lib" -cp "$build/java/classes" vostrel.bench.YFileBench |
    sed -n "s/^yfile_\([a-z_]*\)_ns_per_call_median=/$r \1 /p" >>"$work/figures.txt"
done

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "pinned: ${BENCH_CPU:-no}; median (min to max) over $rounds rounds, each the median of 15 passes"
awk -v rounds="$rounds" '
  function median(key,   v, n, i, j, t) {
    n = 0
    for (i = 1; i <= rounds; i++) if ((key, i) in val) v[++n] = val[key, i]
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    lo = v[1]; hi = v[n]
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function row(label, key, fmt, aim,   m) {
    m = median(key)
    printf "  %-58s " fmt " (" fmt " to " fmt ")%s\n", label, m, lo, hi, aim
  }
  function derive(name, a, b, op,   i) {
    for (i = 1; i <= rounds; i++)
      if (((a, i) in val) && ((b, i) in val)) val[name, i] = op == "-" ? val[a, i] - val[b, i] : val[a, i] / val[b, i]
  }
  { val[$2, $1] = $3 }
  END {
    derive("check", "setters", "unchecked", "-")
    derive("over_empty", "setters", "empty", "-")
    derive("vs_before", "setters", "readable_checked", "/")
    derive("vs_floor", "setters", "unchecked", "/")
    derive("dispose_check", "dispose", "release_unchecked", "-")
    n = split("empty|empty native call (bench library)|%.1f|;" \
      "setters|text setters of YFile (nine, 45 000 calls a pass)|%.1f|;" \
      "unchecked|the same without any check of the record (bench library)|%.1f|;" \
      "readable_checked|the same as before the writable check (bench library)|%.1f|;" \
      "float_setter|setLatitude|%.1f|;getter|getComments|%.1f|;dispose|dispose|%.1f|;" \
      "release_unchecked|the same release without any check (bench library)|%.1f|;" \
      "over_empty|text setter minus empty call, ns|%.1f|;" \
      "check|cost of the check in a text setter (minus unchecked), ns|%.1f|   (aim <= 1000);" \
      "dispose_check|cost of the check in dispose (minus unchecked), ns|%.1f|   (aim <= 1000);" \
      "vs_before|45 000 setter calls / the same before the writable check|%.3f|   (aim <= 1.0);" \
      "vs_floor|45 000 setter calls / the same without a check|%.2f|", rows, ";")
    for (i = 1; i <= n; i++) {
      split(rows[i], f, "|")
      if (f[1] == "empty") print "\nns per call"
      if (f[1] == "over_empty") print "\nper call, in the same round"
      row(f[2], f[1], f[3], f[4])
    }
  }' "$work/figures.txt"
