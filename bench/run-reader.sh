#!/usr/bin/env bash
# Reader benchmarks: builds linux-i386, writes a 10 000-block ring buffer file
# through the Java fixtures, then runs the native benchmarks (Google Benchmark,
# repeated, medians) and the Java loop through the real 32-bit JVM on that same
# file, and prints medians with their ratios.
#
#   bench/run-reader.sh            # ROUNDS=3 REPS=10 by default
#   ROUNDS=5 REPS=15 bench/run-reader.sh
#   BENCH_CPU=7 bench/run-reader.sh   # pins the native benchmark to one CPU
#
# Each round runs the native benchmark and then the Java loop, so the two
# figures of a ratio are taken minutes apart at most; the table shows the
# median over the rounds of each figure and of each ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
reps=${REPS:-10}

cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 >/dev/null
build=build/linux-i386
jdk=$(sed -n 's/^VOSTREL_JDK_HOME:[A-Z]*=//p' "$build/CMakeCache.txt")
java=("$jdk/bin/java" -Xmx1g -Djava.library.path="$build/lib" -cp "$build/java/classes")
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ring=$work/ring.rbf
echo "writing a 10 000-block ring buffer file ..." >&2
"${java[@]}" vostrel.bench.ReaderBench write "$ring"

for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds: native ..." >&2
  VOSTREL_BENCH_RING=$ring "${pin[@]}" "$build/bin/bench_reader" \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/native.json" --benchmark_out_format=json >/dev/null 2>&1
  # One "round name value" line per median; the block mix of the decoder set.
  jq -r --arg r "$r" '.benchmarks[] | select(.aggregate_name == "median") |
      "\($r) \(.run_name) \(.items_per_second)",
      (select(.run_name == "BM_Decode") | "\($r) mix \(.blocks) \(.words8) \(.words16) \(.words32)")' \
    "$work/native.json" >>"$work/figures.txt"
  echo "round $r of $rounds: java ..." >&2
  "${java[@]}" vostrel.bench.ReaderBench run "$ring" | tee "$work/java.$r.txt" |
    sed -n "s/^java_blocks_per_second_median=/$r Java /p" >>"$work/figures.txt"
done

{
  echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "medians over $rounds rounds of $reps repetitions each (Java: 5 warm-up and 15 measured passes per round)"
  awk -v rounds="$rounds" '
    function median(key,   n, i, j, v, t) {
      n = 0
      for (i = 1; i <= rounds; i++) if ((key, i) in val) v[++n] = val[key, i]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      if (n == 0) return -1
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $2 == "mix" { nblk = $3; mix8 = $4; mix16 = $5; mix32 = $6; next }
    { val[$2, $1] = $3 }
    END {
      for (i = 1; i <= rounds; i++) {
        if (("BM_MemcpySamples", i) in val) val["r_memcpy", i] = val["BM_Decode", i] / val["BM_MemcpySamples", i]
        if (("BM_MemcpySamplesToMemory", i) in val) val["r_memory", i] = val["BM_Decode", i] / val["BM_MemcpySamplesToMemory", i]
        if (("BM_ReaderExtractDecode", i) in val) val["r_file", i] = val["BM_PreadDecode", i] / val["BM_ReaderExtractDecode", i]
        if (("Java", i) in val) val["r_java", i] = val["BM_ReaderExtractDecode", i] / val["Java", i]
      }
      M = 1e6
      printf "\nSteim-1 decoder over %d realistic blocks (data words: %.0f%% 8-bit, %.0f%% 16-bit, %.0f%% 32-bit)\n", nblk, 100 * mix8, 100 * mix16, 100 * mix32
      printf "  %-42s %10.0f M samples/s\n", "decoder, all blocks", median("BM_Decode") / M
      printf "  %-42s %10.0f M samples/s\n", "decoder, quiet blocks (8-bit only)", median("BM_DecodeQuiet") / M
      printf "  %-42s %10.0f M samples/s\n", "decoder, event blocks (with 32-bit)", median("BM_DecodeEvent") / M
      printf "  %-42s %10.0f M samples/s   decoder/memcpy %.2f (aim >= 0.5)\n", "memcpy, same samples, same buffer", median("BM_MemcpySamples") / M, median("r_memcpy")
      printf "  %-42s %10.0f M samples/s   decoder/memcpy %.2f\n", "memcpy, same samples, into memory", median("BM_MemcpySamplesToMemory") / M, median("r_memory")
      printf "\nEvery block of a 10 000-block file from the page cache\n"
      printf "  %-42s %10.0f blocks/s\n", "reader: extractXBlock core + decode", median("BM_ReaderExtractDecode")
      printf "  %-42s %10.0f blocks/s   reader time / this %.2f (aim <= 2)\n", "pread of 4096 bytes + decode", median("BM_PreadDecode"), median("r_file")
      printf "  %-42s %10.0f blocks/s\n", "pread alone", median("BM_Pread")
      printf "  %-42s %10.0f blocks/s\n", "decode alone (blocks in memory)", median("BM_DecodeFileBlocks")
      printf "\nThrough the 32-bit JVM, same file\n"
      printf "  %-42s %10.0f blocks/s   Java time / native %.2f (aim <= 2)\n", "extractXBlock + getSamplesOfThisXBlock", median("Java"), median("r_java")
    }' "$work/figures.txt"
}
