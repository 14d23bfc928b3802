#include "steim1.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "le.h"
#include "steim1_encoder.h"
#include "steim1_kernels.h"
#include "steim1_words.h"

namespace rbf {
namespace {

// Differences of one data word, in order; returns how many (0 to 4).
inline unsigned differencesOf(uint32_t word, unsigned code, uint32_t d[4]) {
  switch (code) {
    case 1:
      for (unsigned k = 0; k < 4; ++k) d[k] = byteDiff(word, k);
      return 4;
    case 2:
      for (unsigned k = 0; k < 2; ++k) d[k] = halfDiff(word, k);
      return 2;
    case 3:
      d[0] = word;
      return 1;
    default:
      return 0;
  }
}

// The careful path, one difference at a time with a check of the limit before
// each, over data words first..15 of a frame: frame 1's constants and its
// skipped word, and any frame that might reach the limit. The first
// difference of word skipWord (the one from the sample before the block) is
// not applied.
struct CarefulDecoder {
  int32_t* out;
  size_t limit;
  size_t produced;
  uint32_t running;

  bool full() const { return produced == limit; }
  size_t room() const { return limit - produced; }

  void words(const uint8_t* frame, unsigned first, unsigned last, unsigned skipWord) {
    const uint32_t codes = wordOf(frame, 0);
    for (unsigned j = first; j <= last; ++j) {
      uint32_t d[4];
      const unsigned n = differencesOf(wordOf(frame, j), codeOf(codes, j), d);
      for (unsigned k = 0; k < n; ++k) {
        if (full()) return;
        if (!(j == skipWord && k == 0)) running += d[k];
        out[produced++] = static_cast<int32_t>(running);
      }
    }
  }
};

}  // namespace

int32_t* scalarFrames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running) {
  uint32_t r = *running;
  unsigned f = 0;
  if (first == kSkipWord + 1) out = fastWords<kSkipWord + 1>(frames, out, r), f = 1;
  for (; f < count; ++f) out = fastWords<1>(frames + f * FRAME_SIZE, out, r);
  *running = r;
  return out;
}

namespace {

constexpr size_t kFrameRoom = kDataWords * 4;

// The one walk over the frames: frame 1's constants (decoded by their codes
// like any word) and its skipped difference on the careful path, then runs
// of frames that cannot reach the limit through the kernel, and the careful
// path wherever a frame might. The running value starts at the first-sample
// constant, word 1 of frame 1.
void decodeWith(FrameKernel kernel, int32_t* out, size_t limit, const uint8_t* block) {
  const uint8_t* frames = block + XBLOCK_HEADER_SIZE;
  CarefulDecoder dec{out, limit, 0, wordOf(frames, 1)};
  dec.words(frames, 1, kSkipWord, kSkipWord);
  const auto run = [&](const uint8_t* from, unsigned n, unsigned first) {
    dec.produced = static_cast<size_t>(kernel(from, n, first, out + dec.produced, &dec.running) - out);
  };
  if (dec.room() >= kFrameRoom - kSkipWord * 4) {
    run(frames, 1, kSkipWord + 1);
  } else {
    dec.words(frames, kSkipWord + 1, kDataWords, 0);
  }
  for (unsigned f = 1; f < FRAME_COUNT && !dec.full();) {
    const unsigned fit = static_cast<unsigned>(std::min<size_t>(FRAME_COUNT - f, dec.room() / kFrameRoom));
    if (fit > 0) {
      run(frames + f * FRAME_SIZE, fit, 1);
      f += fit;
    } else {
      dec.words(frames + f * FRAME_SIZE, 1, kDataWords, 0);
      ++f;
    }
  }
  std::fill(out + dec.produced, out + dec.limit, 0);
}

uint16_t countOf(const uint8_t* block) { return LE_GET(block, XBlockHeader, usNumberOfSamples); }

FrameKernel kernelOf(Steim1Variant v) {
  switch (v) {
    case Steim1Variant::Scalar:
      break;
    case Steim1Variant::Ssse3:
      return ssse3Frames;
    case Steim1Variant::Avx2:
      return avx2Frames;
    case Steim1Variant::Avx512:
      return avx512Frames;
  }
  return scalarFrames;
}

}  // namespace

const char* variantName(Steim1Variant v) {
  switch (v) {
    case Steim1Variant::Scalar:
      break;
    case Steim1Variant::Ssse3:
      return "ssse3";
    case Steim1Variant::Avx2:
      return "avx2";
    case Steim1Variant::Avx512:
      return "avx512";
  }
  return "scalar";
}

bool variantRuns(Steim1Variant v) {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();  // may run before the constructors that would do it
  switch (v) {
    case Steim1Variant::Scalar:
      return true;
    case Steim1Variant::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case Steim1Variant::Avx2:
      return __builtin_cpu_supports("avx2");  // also asks that the OS saves AVX state
    case Steim1Variant::Avx512:
      return __builtin_cpu_supports("avx512bw");  // and the AVX-512 state
  }
  return false;
#else
  return v == Steim1Variant::Scalar;
#endif
}

Steim1Variant fastestOf(const VariantTimes& t) {
  Steim1Variant best = Steim1Variant::Scalar;
  for (Steim1Variant v : kSteim1Variants)
    if (variantRuns(v) && t.of(v) < t.of(best)) best = v;  // a tie keeps the simpler one
  return best;
}

namespace {

// The timing set: blocks of quiet ground (8-bit differences only) and one of
// a strong event (16- and 32-bit differences too), about the mix of a day of
// real data, encoded as the acquisition side does, made afresh for each timing.
std::vector<std::vector<uint8_t>> timingBlocks() {
  std::vector<std::vector<uint8_t>> out;
  uint32_t seed = 12345;
  const auto next = [&seed](int32_t spread) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * spread + 1)) - spread;
  };
  for (const int32_t spread : {40, 40, 40, 60000}) {
    std::vector<int32_t> samples(kSampleCapacity);  // more than the frames hold
    int32_t value = 0;
    for (int32_t& x : samples) x = value += next(spread);
    std::vector<uint8_t> block(XBLOCK_SIZE, 0);
    const size_t n = encodeSteim1(samples.data(), samples.size(), 0, block.data() + XBLOCK_HEADER_SIZE);
    LE_SET(block.data(), XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(n));
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace

VariantTimes timeVariants() {
  constexpr int kRounds = 5;  // the best of these, rounds interleaved, after one warm-up round
  const std::vector<std::vector<uint8_t>> blocks = timingBlocks();
  std::vector<int32_t> out(kSampleCapacity);
  VariantTimes t;
  for (int round = -1; round < kRounds; ++round) {
    for (Steim1Variant v : kSteim1Variants) {
      if (!variantRuns(v)) continue;
      const auto start = std::chrono::steady_clock::now();
      for (const auto& b : blocks) decodeXBlockWith(v, out.data(), b.data());
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      double& best = t.ns[static_cast<size_t>(v)];
      if (round >= 0 && took.count() < best) best = took.count();
    }
  }
  return t;
}

Steim1Variant chooseVariant(const char* forced) {
  if (forced == nullptr || *forced == '\0') return fastestOf(timeVariants());
  for (Steim1Variant v : kSteim1Variants)
    if (std::strcmp(forced, variantName(v)) == 0 && variantRuns(v)) return v;
  return Steim1Variant::Scalar;
}

Steim1Variant activeVariant() {
  // Chosen once per process, by the first caller; a function-local static
  // is initialised once even when threads race to it, and is only read after.
  static const Steim1Variant chosen = chooseVariant(std::getenv(kSteim1VariantVariable));
  return chosen;
}

FrameCensus censusOf(const uint8_t block[XBLOCK_SIZE], uint16_t count) {
  static constexpr unsigned kPerCode[4] = {0, 4, 2, 1};
  FrameCensus c;
  const uint8_t* frames = block + XBLOCK_HEADER_SIZE;
  c.firstConstant = static_cast<int32_t>(wordOf(frames, 1));
  c.lastConstant = static_cast<int32_t>(wordOf(frames, 2));
  for (unsigned f = 0; f < FRAME_COUNT; ++f) {
    const uint32_t codes = wordOf(frames + f * FRAME_SIZE, 0);
    for (unsigned j = 1; j <= kDataWords; ++j) {
      const unsigned code = codeOf(codes, j);
      if (code == 0) continue;
      if (f == 0 && j <= 2) c.constantsCoded = true;
      if (c.differences >= count) ++c.wordsPastCount;
      c.differences += kPerCode[code];
    }
  }
  return c;
}

uint16_t decodeXBlockWith(Steim1Variant v, int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]) {
  const uint16_t count = countOf(block);
  decodeWith(kernelOf(v), out, usableSamples(count), block);
  return count;
}

uint16_t decodeXBlock(int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]) {
  return decodeXBlockWith(activeVariant(), out, block);
}

void decodeSamples(int32_t* out, size_t n, const uint8_t block[XBLOCK_SIZE]) {
  decodeWith(kernelOf(activeVariant()), out, std::min(n, kSampleCapacity), block);
}

}  // namespace rbf
