// Pointers and handles as the 32-bit values that Java ints, Y-file record
// slots and printer handles hold, and back. The one place that converts:
// values go through uint32_t and uintptr_t, so nothing sign-extends.
#pragma once
#include <cstdint>

static_assert(sizeof(void*) == 4, "32-bit values hold native addresses and handles");

namespace address32 {

template <class T>
inline uint32_t of(T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
// The pointer (or pointer-like handle type H, e.g. HANDLE, HDC) that a value holds.
template <class H>
inline H as(uint32_t v) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}

}  // namespace address32
