#!/usr/bin/env bash
# Inspector benchmarks: builds linux-i386 and runs bench_inspector (Google
# Benchmark) in rounds of repetitions, then prints the medians over the rounds
# with the ratios of figures taken in the same round.
#
#   bench/run-inspector.sh                # ROUNDS=3 REPS=10 by default
#   BENCH_CPU=7 bench/run-inspector.sh    # pinned to one CPU
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
reps=${REPS:-10}

cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 --target bench_inspector >/dev/null
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds ..." >&2
  "${pin[@]}" build/linux-i386/bin/bench_inspector --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/round.$r.json" --benchmark_out_format=json >/dev/null 2>&1
done

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "medians over $rounds rounds of $reps repetitions each (min to max of the rounds in brackets)"
# Per round: each benchmark's median rows/s; then medians over the rounds of
# each figure and of each ratio of two figures of the same round.
jq -rs '
  def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
  def spread: "(\(min / 1e6 * 100 | round / 100) to \(max / 1e6 * 100 | round / 100))";
  def fmt(n): (n * 100 | round / 100 | tostring);
  [.[] | [.benchmarks[] | select(.aggregate_name == "median") | {key: .run_name, value: .items_per_second}]
       | from_entries] as $rounds
  | def fig(name): [$rounds[][name]];
    def ratio(a; b): [$rounds[] | .[a] / .[b]] | median;
  "CSV rows (index,sample,epoch,utc,value) of realistic blocks",
  "  row writer, blocks decoded beforehand        \(fmt(fig("BM_CsvWriter") | median / 1e6)) M rows/s \(fig("BM_CsvWriter") | spread)",
  "  reference: fprintf per row, as before        \(fmt(fig("BM_CsvFprintfPerRow") | median / 1e6)) M rows/s \(fig("BM_CsvFprintfPerRow") | spread)",
  "  reference: plain integer formatter           \(fmt(fig("BM_CsvIntegerRows") | median / 1e6)) M rows/s \(fig("BM_CsvIntegerRows") | spread)",
  "  writer / integer formatter                   \(fmt(ratio("BM_CsvWriter"; "BM_CsvIntegerRows"))) x",
  "  writer / fprintf per row                     \(fmt(ratio("BM_CsvWriter"; "BM_CsvFprintfPerRow"))) x",
  "Whole commands on a 2000-block file from the page cache (stdout on /dev/null)",
  "  export-csv FILE -                            \(fmt(fig("BM_ExportCsvCommand") | median / 1e6)) M rows/s \(fig("BM_ExportCsvCommand") | spread)",
  "  check FILE (read and decode, no text)        \(fmt(fig("BM_CheckCommand") | median / 1e6)) M rows/s \(fig("BM_CheckCommand") | spread)",
  "  time of export-csv / time of check           \(fmt(ratio("BM_CheckCommand"; "BM_ExportCsvCommand"))) x",
  "  export-csv, window holding nothing / check   \(fmt(ratio("BM_ExportCsvEmptyWindow"; "BM_CheckCommand"))) x faster",
  "miniSEED of the same file (Steim-1, 4096-byte records, stdout on /dev/null)",
  "  mseed FILE -                                 \(fmt(fig("BM_MseedCommand") | median / 1e6)) M samples/s \(fig("BM_MseedCommand") | spread)",
  "  reference: msr_pack of the decoded samples   \(fmt(fig("BM_MsrPackReference") | median / 1e6)) M samples/s \(fig("BM_MsrPackReference") | spread)",
  "  time of mseed / time of msr_pack             \(fmt(ratio("BM_MsrPackReference"; "BM_MseedCommand"))) x"
' "$work"/round.*.json
