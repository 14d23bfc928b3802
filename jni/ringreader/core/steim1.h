// Steim-1 decoding of an XBlock's 63 compression frames (little-endian words).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "rbf_layout.h"

namespace rbf {

// Room of the sample buffer: a well-formed block holds at most 3772 samples.
constexpr size_t kSampleCapacity = 3776;

// Number of samples the caller can take from out after decodeXBlock.
inline size_t usableSamples(uint16_t count) { return count < kSampleCapacity ? count : kSampleCapacity; }

// Decodes block into out and returns usNumberOfSamples of the header. Exactly
// out[0, usableSamples(count)) is written, whatever the frames say, so out may
// be just that long; samples that no difference reached are 0. The
// last-sample constant is never checked.
uint16_t decodeXBlock(int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]);

// What the compression frames of one XBlock carry, as the decoder walks their
// data words, for checking a block against its header (the decoder itself
// validates nothing).
struct FrameCensus {
  size_t differences = 0;       // differences of all data words
  size_t wordsPastCount = 0;    // data words that start after `count` differences
  bool constantsCoded = false;  // frame 1 words 1 or 2 (the constants) carry a data code
  int32_t firstConstant = 0;
  int32_t lastConstant = 0;
};
FrameCensus censusOf(const uint8_t block[XBLOCK_SIZE], uint16_t count);

// decodeXBlock for a caller that sized out from the header's count before:
// exactly min(n, kSampleCapacity) samples, whatever the count says now.
void decodeSamples(int32_t* out, size_t n, const uint8_t block[XBLOCK_SIZE]);

// The decoders behind decodeXBlock. All give the same samples for every
// block; the scalar one runs on every i686, the others need the instruction
// set they are named after.
enum class Steim1Variant : uint8_t { Scalar, Ssse3, Avx2, Avx512 };
constexpr Steim1Variant kSteim1Variants[] = {Steim1Variant::Scalar, Steim1Variant::Ssse3, Steim1Variant::Avx2,
                                             Steim1Variant::Avx512};

// "scalar", "ssse3", "avx2", "avx512" (AVX-512 with byte and word operations).
const char* variantName(Steim1Variant v);

// True when this CPU (and its operating system) runs variant v.
bool variantRuns(Steim1Variant v);

// Nanoseconds one decoding of a small built-in set of blocks took with each
// variant (the best of a few rounds); infinite for a variant the CPU does
// not run. About a hundred microseconds in all.
struct VariantTimes {
  VariantTimes() { std::fill(std::begin(ns), std::end(ns), HUGE_VAL); }  // every variant, however many
  double ns[std::size(kSteim1Variants)];
  double of(Steim1Variant v) const { return ns[static_cast<size_t>(v)]; }
};
VariantTimes timeVariants();

// The variant with the least time among those the CPU runs; the simpler one
// of two equal times. The widest instruction set is not always the fastest
// (a 256-bit permute on a CPU that splits it into halves).
Steim1Variant fastestOf(const VariantTimes& t);

// The variant decodeXBlock uses for a forced name: the named one when the CPU
// runs it, the scalar one for a name it does not run or does not know, and
// the fastest by measurement (fastestOf(timeVariants())) when forced is null
// or empty.
Steim1Variant chooseVariant(const char* forced);

// Environment variable that forces a variant by name, read once on first use.
constexpr const char* kSteim1VariantVariable = "VOSTREL_STEIM1_DECODER";

// The variant decodeXBlock uses in this process: chosen once, on first use,
// then fixed (the only state the decoder keeps between calls).
Steim1Variant activeVariant();

// decodeXBlock through a given variant, which the CPU must run.
uint16_t decodeXBlockWith(Steim1Variant v, int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]);

}  // namespace rbf
