// export-csv's and mseed's cost per row. In one run:
// - the row writer over blocks decoded beforehand, into /dev/null;
// - the references: a plain integer formatter of the same rows (every field
//   as integers through std::to_chars, the time as seconds and
//   microseconds, no UTC text), and the former formatting, one fprintf per
//   row with the epoch from "%.6f" and the UTC text from snprintf;
// - the mseed command on the ring file against libmseed's msr_pack of the
//   same samples (decoded beforehand) into records of the same kind;
// - the whole command (open, read, decode, format, write to standard output
//   on /dev/null) against check of the same file (read and decode alone),
//   and the command with a window that holds no sample of the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "mseed_api.h"
#include "csv.h"
#include "realistic_blocks.h"
#include "utc.h"

namespace {

using inspector::DecodedBlock;

constexpr size_t kFileBlocks = 2000;  // about 8 MB, some 6 million rows

// Blocks of a few hours, decoded once.
struct Decoded {
  std::vector<std::unique_ptr<DecodedBlock>> blocks;
  int64_t rows = 0;
};

const Decoded& decoded() {
  static const Decoded d = [] {
    Decoded r;
    uint32_t index = 0;
    for (const benchdata::Block& raw : benchdata::realisticBlocks(3, 3600.0, 300)) {
      auto b = std::make_unique<DecodedBlock>();
      b->index = index++;
      std::copy(raw.begin(), raw.end(), b->raw);
      b->header = inspector::parseBlockHeader(b->raw);
      rbf::decodeXBlock(b->samples, b->raw);
      b->usable = rbf::usableSamples(b->header.count);
      r.rows += static_cast<int64_t>(b->usable);
      r.blocks.push_back(std::move(b));
    }
    return r;
  }();
  return d;
}

std::FILE* devNull() {
  static std::FILE* f = std::fopen("/dev/null", "wb");
  return f;
}

void reportRows(benchmark::State& state, int64_t rowsPerIteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rowsPerIteration);
}

void BM_CsvWriter(benchmark::State& state) {
  const Decoded& d = decoded();
  inspector::CsvWriter writer(devNull());
  const inspector::TimeWindow all;
  for (auto _ : state)
    for (const auto& b : d.blocks) benchmark::DoNotOptimize(writer.block(*b, b->header.rate, all));
  reportRows(state, d.rows);
}
BENCHMARK(BM_CsvWriter)->Unit(benchmark::kMillisecond);

// A plain integer formatter of the same rows: index, sample, seconds and
// microseconds, value through std::to_chars into a buffer, one fwrite per
// block; the time stepped by whole microseconds (the rate here is 100 Hz).
void BM_CsvIntegerRows(benchmark::State& state) {
  const Decoded& d = decoded();
  std::FILE* out = devNull();
  std::vector<char> buffer(rbf::kSampleCapacity * 80);
  for (auto _ : state)
    for (const auto& b : d.blocks) {
      const auto periodUs = static_cast<int64_t>(1e6 / b->header.rate);
      int64_t us = std::llround(b->header.startTime * 1e6);
      char* at = buffer.data();
      for (size_t k = 0; k < b->usable; ++k, us += periodUs) {
        at = std::to_chars(at, at + 12, b->index).ptr;
        *at++ = ',';
        at = std::to_chars(at, at + 12, k).ptr;
        *at++ = ',';
        at = std::to_chars(at, at + 24, us / 1000000).ptr;
        *at++ = ',';
        at = std::to_chars(at, at + 12, static_cast<uint32_t>(us % 1000000)).ptr;
        *at++ = ',';
        at = std::to_chars(at, at + 12, b->samples[k]).ptr;
        *at++ = '\n';
      }
      std::fwrite(buffer.data(), 1, static_cast<size_t>(at - buffer.data()), out);
    }
  reportRows(state, d.rows);
}
BENCHMARK(BM_CsvIntegerRows)->Unit(benchmark::kMillisecond);

// How rows were written before: the time in a double, printed per row.
void BM_CsvFprintfPerRow(benchmark::State& state) {
  const Decoded& d = decoded();
  std::FILE* out = devNull();
  for (auto _ : state)
    for (const auto& b : d.blocks) {
      const double rate = b->header.rate;
      for (size_t k = 0; k < b->usable; ++k) {
        const double t = b->header.startTime + static_cast<double>(k) / rate;
        const int64_t us = std::llround(t * 1e6);
        std::fprintf(out, "%u,%zu,%.6f,%s,%d\n", b->index, k, t, inspector::utcMicros(us).c_str(), b->samples[k]);
      }
    }
  reportRows(state, d.rows);
}
BENCHMARK(BM_CsvFprintfPerRow)->Unit(benchmark::kMillisecond);

// A ring file of realistic blocks in a temporary folder, removed at exit.
struct RingOnDisk {
  std::filesystem::path dir, file;
  int64_t rows = 0;
  RingOnDisk() {
    std::string d = (std::filesystem::temp_directory_path() / "vostrel-bench-XXXXXX").string();
    if (mkdtemp(d.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = d;
    file = dir / "ring.rbf";
    benchdata::writeRingFile(file.string(), kFileBlocks);
    int code = 0;
    auto ring = inspector::openRing(file.string(), &code);
    if (!ring) throw std::runtime_error("the benchmark's ring does not open");
    inspector::forEachBlock(
        *ring, inspector::Selection{ring->runs(), {}}, "", [&](const DecodedBlock& b) { rows += b.usable; },
        [](const inspector::IndexRun&) {});
  }
  ~RingOnDisk() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const RingOnDisk& ringOnDisk() {
  static const RingOnDisk r;
  return r;
}

// Runs a command with standard output on /dev/null.
void runQuietly(benchmark::State& state, int (*command)(const inspector::Args&), std::vector<std::string> positional,
                std::map<std::string, std::string> values = {}) {
  const RingOnDisk& ring = ringOnDisk();
  inspector::Args args;
  args.positional = std::move(positional);
  args.values = std::move(values);
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    if (command(args) != 0) state.SkipWithError("the command failed");
    std::fflush(stdout);
  }
  dup2(saved, 1);
  close(null);
  close(saved);
  reportRows(state, ring.rows);
}

void BM_ExportCsvCommand(benchmark::State& state) {
  runQuietly(state, inspector::runExportCsv, {ringOnDisk().file.string(), "-"});
}
BENCHMARK(BM_ExportCsvCommand)->Unit(benchmark::kMillisecond);

// A window that holds none of the ring's samples: the blocks are passed over
// by their header times (rows: those of the whole ring, for the ratio to check).
void BM_ExportCsvEmptyWindow(benchmark::State& state) {
  runQuietly(state, inspector::runExportCsv, {ringOnDisk().file.string(), "-"},
             {{"--start", "2001-01-01"}, {"--end", "2001-01-02"}});
}
BENCHMARK(BM_ExportCsvEmptyWindow)->Unit(benchmark::kMillisecond);

void BM_MseedCommand(benchmark::State& state) {
  runQuietly(state, inspector::runMseed, {ringOnDisk().file.string(), "-"});
}
BENCHMARK(BM_MseedCommand)->Unit(benchmark::kMillisecond);

// libmseed's msr_pack of the ring's samples, decoded beforehand, as one
// segment into Steim-1 records of 4096 bytes (the command's default), each
// written to /dev/null.
void BM_MsrPackReference(benchmark::State& state) {
  static const std::vector<int32_t> samples = [] {
    std::vector<int32_t> all;
    int code = 0;
    auto ring = inspector::openRing(ringOnDisk().file.string(), &code);
    inspector::forEachBlock(
        *ring, inspector::Selection{ring->runs(), {}}, "",
        [&](const DecodedBlock& b) { all.insert(all.end(), b.samples, b.samples + b.usable); },
        [](const inspector::IndexRun&) {});
    return all;
  }();
  const auto write = [](char* record, int length, void* file) {
    std::fwrite(record, 1, static_cast<size_t>(length), static_cast<std::FILE*>(file));
  };
  for (auto _ : state) {
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "XX");
    std::snprintf(msr->station, sizeof msr->station, "BENCH");
    std::snprintf(msr->channel, sizeof msr->channel, "HHZ");
    msr->dataquality = 'D';
    msr->reclen = 4096;
    msr->encoding = DE_STEIM1;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->samprate = 100;
    msr->starttime = 1700000000000000;
    msr->datasamples = const_cast<int32_t*>(samples.data());
    msr->numsamples = static_cast<int64_t>(samples.size());
    int64_t packed = 0;
    if (msr_pack(msr, write, devNull(), &packed, 1, 0) < 0 || packed != msr->numsamples)
      state.SkipWithError("msr_pack failed");
    msr->datasamples = nullptr;
    msr_free(&msr);
  }
  reportRows(state, static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_MsrPackReference)->Unit(benchmark::kMillisecond);

void BM_CheckCommand(benchmark::State& state) { runQuietly(state, inspector::runCheck, {ringOnDisk().file.string()}); }
BENCHMARK(BM_CheckCommand)->Unit(benchmark::kMillisecond);

}  // namespace
