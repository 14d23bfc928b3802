// Steim-1 encoding of samples into an XBlock's 63 compression frames, the
// way the acquisition side writes them (little-endian words): the encoder of
// what decodeXBlock (steim1.h) decodes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rbf_layout.h"

namespace rbf {

constexpr size_t kFramesBytes = FRAME_COUNT * FRAME_SIZE;  // the frames behind the block header

// Encodes as many of samples[0..n) as fit into the 63 frames at `frames`
// (kFramesBytes, all written): each data word takes four 8-bit, two 16-bit
// or one 32-bit difference, whichever holds the next ones. `previous` is the
// sample before the block: the first difference is taken from it. Frame 1
// words 1 and 2 get the first and the last encoded sample. Returns the
// number of samples encoded (at most n, at most RS_MAX_SAMPLES_PER_PACKET).
size_t encodeSteim1(const int32_t* samples, size_t n, int32_t previous, uint8_t frames[kFramesBytes]);

}  // namespace rbf
