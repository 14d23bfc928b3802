// The Steim-1 decoder over realistic blocks, against memcpy of the same
// samples into the same buffer: memcpy is the bound on writing decoded
// int32 samples, so their ratio says how close the decoder comes to it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "realistic_blocks.h"
#include "steim1.h"

namespace {

using benchdata::Block;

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

void BM_Decode(benchmark::State& state) {
  const std::vector<Block>& in = blocks();
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (const Block& b : in) {
      benchmark::DoNotOptimize(rbf::decodeXBlock(out, b.data()));
      benchmark::ClobberMemory();
    }
  }
  reportSamples(state);
  const benchdata::CodeMix mix = benchdata::codeMix(in);
  state.counters["words8"] = mix.bytes;
  state.counters["words16"] = mix.halves;
  state.counters["words32"] = mix.words;
}
BENCHMARK(BM_Decode);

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

}  // namespace
