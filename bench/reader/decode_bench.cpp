// The Steim-1 decoder over realistic blocks, each variant, against memcpy of
// the same samples and against libmseed's msr_unpack of the same frames:
// memcpy bounds the writing of decoded int32 samples, so the ratio says how
// close the decoder comes to it. memcpy runs twice: into the decoder's own
// buffer (in cache) and into memory beyond the caches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "le.h"
#include "mseed_records.h"
#include "realistic_blocks.h"
#include "steim1.h"

namespace {

using benchdata::Block;
using rbf::Steim1Variant;

// Twenty minutes with one event: about 120 000 samples in a few dozen blocks,
// compressed and decoded both small enough to stay in the core's caches.
const std::vector<Block>& blocks() {
  static const std::vector<Block> b = benchdata::realisticBlocks(1, 1200.0);
  return b;
}

struct Decoded {
  std::vector<std::vector<int32_t>> samples;  // per block
  int64_t total = 0;
};

const Decoded& decoded() {
  static const Decoded d = [] {
    Decoded r;
    int32_t out[rbf::kSampleCapacity];
    for (const Block& b : blocks()) {
      const size_t n = rbf::usableSamples(rbf::decodeXBlock(out, b.data()));
      r.samples.emplace_back(out, out + n);
      r.total += static_cast<int64_t>(n);
    }
    return r;
  }();
  return d;
}

void reportSamples(benchmark::State& state) {
  const int64_t samples = static_cast<int64_t>(state.iterations()) * decoded().total;
  state.SetItemsProcessed(samples);
  state.SetBytesProcessed(samples * static_cast<int64_t>(sizeof(int32_t)));
  state.counters["blocks"] = static_cast<double>(blocks().size());
}

void decodeAll(benchmark::State& state, Steim1Variant v, const std::vector<Block>& in) {
  if (!rbf::variantRuns(v)) {
    state.SkipWithError("this CPU does not run the variant");
    return;
  }
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (const Block& b : in) {
      benchmark::DoNotOptimize(rbf::decodeXBlockWith(v, out, b.data()));
      benchmark::ClobberMemory();
    }
  }
  const benchdata::CodeMix mix = benchdata::codeMix(in);
  state.counters["words8"] = mix.bytes;
  state.counters["words16"] = mix.halves;
  state.counters["words32"] = mix.words;
}

void BM_Decode(benchmark::State& state, Steim1Variant v) {
  decodeAll(state, v, blocks());
  reportSamples(state);
}
// Which variant decodeXBlock took in this process, and the times it went by;
// in the JSON output's context.
const bool kChoiceReported = [] {
  const rbf::VariantTimes t = rbf::timeVariants();
  std::string times;
  for (Steim1Variant v : rbf::kSteim1Variants)
    times += std::string(times.empty() ? "" : " ") + rbf::variantName(v) + "=" + std::to_string(std::lround(t.of(v)));
  benchmark::AddCustomContext("steim1_decoder_chosen", rbf::variantName(rbf::activeVariant()));
  benchmark::AddCustomContext("steim1_timing_set_ns", times);
  return true;
}();

// The measurement behind the choice: every variant over the built-in timing set.
void BM_ChooseVariant(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rbf::chooseVariant(nullptr));
}
BENCHMARK(BM_ChooseVariant)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Decode, scalar, Steim1Variant::Scalar);
BENCHMARK_CAPTURE(BM_Decode, ssse3, Steim1Variant::Ssse3);
BENCHMARK_CAPTURE(BM_Decode, avx2, Steim1Variant::Avx2);
BENCHMARK_CAPTURE(BM_Decode, avx512, Steim1Variant::Avx512);

// The same decoder on the quiet blocks alone (8-bit differences only) and on
// the blocks of the event (every block with a 32-bit difference).
std::vector<Block> blocksWhere(bool (*keep)(const benchdata::CodeMix&)) {
  std::vector<Block> out;
  for (const Block& b : blocks())
    if (keep(benchdata::codeMix({b}))) out.push_back(b);
  return out;
}

void decodeSome(benchmark::State& state, Steim1Variant v, const std::vector<Block>& in) {
  decodeAll(state, v, in);
  int64_t samples = 0;
  for (const Block& b : in) samples += rbf::usableSamples(LE_GET(b.data(), rbf::XBlockHeader, usNumberOfSamples));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * samples);
  state.counters["blocks"] = static_cast<double>(in.size());
}

void BM_DecodeQuiet(benchmark::State& state, Steim1Variant v) {
  static const std::vector<Block> quiet = blocksWhere([](const benchdata::CodeMix& m) { return m.bytes == 1.0; });
  decodeSome(state, v, quiet);
}
BENCHMARK_CAPTURE(BM_DecodeQuiet, scalar, Steim1Variant::Scalar);
BENCHMARK_CAPTURE(BM_DecodeQuiet, ssse3, Steim1Variant::Ssse3);
BENCHMARK_CAPTURE(BM_DecodeQuiet, avx2, Steim1Variant::Avx2);
BENCHMARK_CAPTURE(BM_DecodeQuiet, avx512, Steim1Variant::Avx512);

void BM_DecodeEvent(benchmark::State& state, Steim1Variant v) {
  static const std::vector<Block> event = blocksWhere([](const benchdata::CodeMix& m) { return m.words > 0.0; });
  decodeSome(state, v, event);
}
BENCHMARK_CAPTURE(BM_DecodeEvent, scalar, Steim1Variant::Scalar);
BENCHMARK_CAPTURE(BM_DecodeEvent, ssse3, Steim1Variant::Ssse3);
BENCHMARK_CAPTURE(BM_DecodeEvent, avx2, Steim1Variant::Avx2);
BENCHMARK_CAPTURE(BM_DecodeEvent, avx512, Steim1Variant::Avx512);

// libmseed's msr_unpack of the same frames, packed as records beforehand;
// its samples are checked once against the decoder's.
void BM_LibmseedUnpack(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> records;
  for (const Block& b : blocks()) {
    records.emplace_back(benchdata::kRecordLength);
    benchdata::packRecord(b.data(), records.back().data());
  }
  MSRecord* msr = nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::vector<int32_t>& want = decoded().samples[i];
    if (benchdata::unpackRecord(records[i].data(), &msr) != static_cast<int64_t>(want.size()) ||
        std::memcmp(msr->datasamples, want.data(), want.size() * sizeof(int32_t)) != 0) {
      state.SkipWithError("libmseed decodes the frames differently");
      msr_free(&msr);
      return;
    }
  }
  for (auto _ : state) {
    for (std::vector<uint8_t>& r : records) {
      benchmark::DoNotOptimize(benchdata::unpackRecord(r.data(), &msr));
      benchmark::ClobberMemory();
    }
  }
  msr_free(&msr);
  reportSamples(state);
}
BENCHMARK(BM_LibmseedUnpack);

void BM_MemcpySamples(benchmark::State& state) {
  const Decoded& d = decoded();
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (const std::vector<int32_t>& s : d.samples) {
      std::memcpy(out, s.data(), s.size() * sizeof(int32_t));
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  reportSamples(state);
}
BENCHMARK(BM_MemcpySamples);

// The same copies into memory that is not in any cache: each block's samples
// land behind the previous block's in a buffer larger than the last-level
// cache, as they do when every block goes into a new Java array.
void BM_MemcpySamplesToMemory(benchmark::State& state) {
  const Decoded& d = decoded();
  std::vector<int32_t> memory(size_t{64} << 20 >> 2);
  int32_t* to = memory.data();
  int32_t* const end = memory.data() + memory.size() - rbf::kSampleCapacity;
  for (auto _ : state) {
    for (const std::vector<int32_t>& s : d.samples) {
      std::memcpy(to, s.data(), s.size() * sizeof(int32_t));
      benchmark::DoNotOptimize(to);
      benchmark::ClobberMemory();
      to += s.size();
      if (to > end) to = memory.data();
    }
  }
  reportSamples(state);
}
BENCHMARK(BM_MemcpySamplesToMemory);

}  // namespace
