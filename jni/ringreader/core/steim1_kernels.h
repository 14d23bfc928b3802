// The hot loop of each Steim-1 decoder variant, behind the one frame walk of
// steim1.cpp (limit checks, frame 1's constants, zero filling), which only
// hands a kernel frames whose every difference fits before the limit.
#pragma once
#include <cstdint>

namespace rbf {

// Decodes data words `first`..15 of frames[0] (first is 1 or 4) and words
// 1..15 of the count - 1 frames behind it, adding each difference to
// *running and writing each running value; returns the new output position.
// The caller has room for 4 samples per data word.
using FrameKernel = int32_t* (*)(const uint8_t* frames, unsigned count, unsigned first, int32_t* out,
                                 uint32_t* running);

int32_t* scalarFrames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running);
// Compiled with their own instruction set flags (steim1_ssse3.cpp,
// steim1_avx2.cpp, steim1_avx512.cpp); only called when the CPU runs them.
int32_t* ssse3Frames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running);
int32_t* avx2Frames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running);
int32_t* avx512Frames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running);

}  // namespace rbf
