// The SSSE3 kernel (this file is compiled with -mssse3).
#include "steim1_kernels.h"
#include "steim1_simd.h"

namespace rbf {

// Callers on 32-bit Windows may hand over a stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) int32_t* ssse3Frames(const uint8_t* frames, unsigned count, unsigned first,
                                                              int32_t* out, uint32_t* running) {
  return vectorFrames(frames, count, first, out, running);
}

}  // namespace rbf
