// The plain C++ of the ring buffer wrapper (no JVM needed).
#pragma once
#include <cstdint>

#include "ringstore.h"

namespace rbfbridge {

// A Y-file header record of the ring, filled by the store in a bare record
// from baseAlloc; null (and nothing left allocated) when either fails.
void* readYFileHeader(RsRing* ring);

// Whether a Java array of `length` elements holds what the store touches.
inline bool holds(int32_t length, uint32_t needed) { return length >= 0 && static_cast<uint32_t>(length) >= needed; }

}  // namespace rbfbridge
