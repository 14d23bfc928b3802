#!/usr/bin/env bash
# Reader benchmarks: builds linux-i386, writes a 10 000-block ring buffer file
# through the Java fixtures, then runs the native benchmarks (Google Benchmark,
# repeated, medians: every decoder variant, libmseed, memcpy, file reads) and
# the Java loop through the real 32-bit JVM on that same file (the reader's
# path, libmseed's, the JNI floor and the ceiling under the API), and prints
# medians with min and max and their ratios, and which Steim-1 decoder the
# measurement at first use chose.
#
#   bench/run-reader.sh            # ROUNDS=3 REPS=10 by default
#   ROUNDS=5 REPS=15 bench/run-reader.sh
#   BENCH_CPU=7 bench/run-reader.sh   # pins the native benchmark and the JVM to CPU 7
#
# Each round runs the native benchmark and then the Java loop, so the two
# figures of a ratio are taken minutes apart at most; the table shows the
# median over the rounds of each figure and of each ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
reps=${REPS:-10}

cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 -j4 >/dev/null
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
      (select(.run_name == "BM_Decode/scalar") | "\($r) mix \(.blocks) \(.words8) \(.words16) \(.words32)")' \
    "$work/native.json" >>"$work/figures.txt"
  jq -r '"native: \(.context.steim1_decoder_chosen) (timing set, ns: \(.context.steim1_timing_set_ns))"' \
    "$work/native.json" >>"$work/chosen.txt"
  echo "round $r of $rounds: java ..." >&2
  "${pin[@]}" "${java[@]}" vostrel.bench.ReaderBench run "$ring" | tee "$work/java.$r.txt" |
    sed -n "s/^java_\([a-z]*\)_blocks_per_second_median=/$r Java_\1 /p" >>"$work/figures.txt"
  sed -n 's/^decoder chosen by measurement in the bench library: /Java bench library: /p' "$work/java.$r.txt" \
    >>"$work/chosen.txt"
done

{
  echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "pinned: ${BENCH_CPU:-no} ($(taskset -pc $$ | sed 's/.*: //') for this shell)"
  echo "median (min to max) over $rounds rounds; native: each round's median of $reps repetitions,"
  echo "Java: each round's median of 15 measured passes per path after 5 warm-up passes, all paths alternating"
  echo "Steim-1 decoder chosen by measurement, per round:"
  sed 's/^/  /' "$work/chosen.txt"
  awk -v rounds="$rounds" '
    function sorted(key, v,   n, i, j, t) {
      n = 0
      for (i = 1; i <= rounds; i++) if ((key, i) in val) v[++n] = val[key, i]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n
    }
    function median(key,   v, n) {
      n = sorted(key, v)
      if (n == 0) return -1
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    # "median (min to max)" of a figure divided by `scale`, or of a ratio.
    function range(key, scale, fmt,   v, n) {
      n = sorted(key, v)
      if (n == 0) return "(not measured)"
      return sprintf(fmt " (" fmt " to " fmt ")", median(key) / scale, v[1] / scale, v[n] / scale)
    }
    function ratio(name, a, b,   i) {
      for (i = 1; i <= rounds; i++) if (((a, i) in val) && ((b, i) in val)) val[name, i] = val[a, i] / val[b, i]
    }
    function row(label, key, unit, scale) { printf "  %-46s %s %s\n", label, range(key, scale, "%.0f"), unit }
    function rrow(label, key, aim) { printf "  %-46s %s%s\n", label, range(key, 1, "%.2f"), aim }
    $2 == "mix" { nblk = $3; mix8 = $4; mix16 = $5; mix32 = $6; next }
    { val[$2, $1] = $3 }
    END {
      nv = split("scalar ssse3 avx2 avx512", variants, " ")
      for (k = 1; k <= nv; k++) {
        v = variants[k]
        ratio("vs_scalar_" v, "BM_Decode/" v, "BM_Decode/scalar")
        ratio("vs_l1_" v, "BM_Decode/" v, "BM_MemcpySamples")
        ratio("vs_memory_" v, "BM_Decode/" v, "BM_MemcpySamplesToMemory")
        ratio("vs_mseed_" v, "BM_Decode/" v, "BM_LibmseedUnpack")
      }
      ratio("r_file", "BM_PreadDecode", "BM_ReaderExtractDecode")
      ratio("r_java_mseed", "Java_real", "Java_libmseed")
      ratio("r_java_floor", "Java_real", "Java_floor")
      ratio("r_java_native", "Java_real", "BM_ReaderExtractDecode")
      ratio("r_critical", "Java_critical", "Java_copy")
      ratio("r_java_mseed_native", "Java_real", "BM_LibmseedUnpackFile")
      ratio("r_java_ceiling", "Java_real", "Java_ceiling")
      ratio("r_extract_pread", "Java_extract", "Java_pread")
      M = 1e6
      printf "\nSteim-1 decoder over %d realistic blocks (data words: %.0f%% 8-bit, %.0f%% 16-bit, %.0f%% 32-bit), M samples/s\n", nblk, 100 * mix8, 100 * mix16, 100 * mix32
      for (k = 1; k <= nv; k++) {
        v = variants[k]
        row(v ", all blocks", "BM_Decode/" v, "", M)
        row(v ", quiet blocks (8-bit only)", "BM_DecodeQuiet/" v, "", M)
        row(v ", event blocks (with 32-bit)", "BM_DecodeEvent/" v, "", M)
      }
      row("libmseed msr_unpack, same frames", "BM_LibmseedUnpack", "", M)
      row("memcpy of the samples into L1", "BM_MemcpySamples", "", M)
      row("memcpy of the samples beyond the caches", "BM_MemcpySamplesToMemory", "", M)
      printf "\nRatios of the decoder, all blocks\n"
      for (k = 1; k <= nv; k++) {
        v = variants[k]
        aim = v == "avx2" ? "   (aim >= 1.6)" : v == "ssse3" ? "   (aim >= 1.1)" : ""
        rrow(v " / scalar", "vs_scalar_" v, aim)
        rrow(v " / libmseed", "vs_mseed_" v, "")
        rrow(v " / memcpy into L1", "vs_l1_" v, "")
        rrow(v " / memcpy beyond the caches", "vs_memory_" v, v == "avx2" ? "   (aim >= 0.85)" : "")
      }
      printf "\nEvery block of a 10 000-block file from the page cache, blocks/s\n"
      row("reader: readXBlock + decodeXBlock", "BM_ReaderExtractDecode", "", 1)
      row("pread of 4096 bytes + decodeXBlock", "BM_PreadDecode", "", 1)
      row("pread alone", "BM_Pread", "", 1)
      row("decodeXBlock alone (blocks in memory)", "BM_DecodeFileBlocks", "", 1)
      row("libmseed msr_unpack of the same blocks as records", "BM_LibmseedUnpackFile", "", 1)
      rrow("reader time / (pread + decode) time", "r_file", "")
      printf "\nThrough the 32-bit JVM, same file, same loop, blocks/s\n"
      row("extractXBlock + getSamplesOfThisXBlock", "Java_real", "", 1)
      row("extractXBlock + libmseed into a new int[]", "Java_libmseed", "", 1)
      row("extractXBlock + JNI floor (ready buffer)", "Java_floor", "", 1)
      row("extractXBlock alone", "Java_extract", "", 1)
      row("extract + decode, stack buffer + copy", "Java_copy", "", 1)
      row("extract + decode into the array (critical)", "Java_critical", "", 1)
      row("bare pread of the block (bench library)", "Java_pread", "", 1)
      row("handle field lookup + bare pread (bench library)", "Java_lookup", "", 1)
      row("ceiling: bare pread + fastest decode into a new int[]", "Java_ceiling", "", 1)
      rrow("real path / native msr_unpack of the same blocks", "r_java_mseed_native", "   (aim >= 2.0)")
      rrow("real path / ceiling under the API", "r_java_ceiling", "   (aim >= 0.8)")
      rrow("real path / libmseed path in the JVM", "r_java_mseed", "")
      rrow("extractXBlock / bare pread (speed)", "r_extract_pread", "")
      rrow("real path / JNI floor", "r_java_floor", "")
      rrow("real path / native reader", "r_java_native", "")
      rrow("critical / copy (bench library)", "r_critical", "")
    }' "$work/figures.txt"
}
