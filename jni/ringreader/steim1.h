// Steim-1 decoding of an XBlock's 63 compression frames (little-endian words).
#pragma once
#include <cstddef>
#include <cstdint>

#include "rbf_layout.h"

namespace rbf {

// Room of the sample buffer: a well-formed block holds at most 3772 samples.
constexpr size_t kSampleCapacity = 3776;

// Decodes block into out and returns usNumberOfSamples of the header. At most
// min(count, kSampleCapacity) samples are written, whatever the frames say;
// samples that no difference reached are 0. The last-sample constant is never
// checked.
uint16_t decodeXBlock(int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]);

// Number of samples the caller can take from out after decodeXBlock.
inline size_t usableSamples(uint16_t count) { return count < kSampleCapacity ? count : kSampleCapacity; }

}  // namespace rbf
