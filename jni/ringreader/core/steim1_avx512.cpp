// The AVX-512 kernel (this file is compiled with -mavx512bw).
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 intrinsics start from deliberately undefined vectors, which
// its -Wmaybe-uninitialized takes for a fault once they are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "steim1_kernels.h"
#include "steim1_simd.h"

namespace rbf {

// Callers on 32-bit Windows may hand over a stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) int32_t* avx512Frames(const uint8_t* frames, unsigned count, unsigned first,
                                                               int32_t* out, uint32_t* running) {
  return vectorFrames(frames, count, first, out, running);
}

}  // namespace rbf
