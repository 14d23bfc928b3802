// The scalar Steim-1 word decoding, shared by the scalar decoder and the
// vector kernels (for frames with 16- and 32-bit differences, where it is the
// faster one). Internal linkage, and nothing but plain C++ and memcpy: each
// file that includes it gets its own copy compiled for its own instruction
// set, so no wider code can stand in for the baseline's.
#pragma once
#include <cstdint>
#include <cstring>

#include "le.h"

namespace rbf {
namespace {

constexpr unsigned kDataWords = 15;  // words 1 to 15 of a frame
constexpr unsigned kSkipWord = 3;    // frame 1's word whose first difference is skipped

// Word j of a frame (little-endian).
inline uint32_t wordOf(const uint8_t* frame, unsigned j) {
  static_assert(le::kHostIsLittleEndian, "a copy of the bytes is the little-endian load");
  uint32_t w;
  std::memcpy(&w, frame + 4 * j, sizeof w);
  return w;
}
inline unsigned codeOf(uint32_t codeWord, unsigned j) { return (codeWord >> (30 - 2 * j)) & 3u; }

// Differences as unsigned values, so that adding them wraps as defined.
inline uint32_t byteDiff(uint32_t word, unsigned k) {
  return static_cast<uint32_t>(static_cast<int8_t>(word >> (8 * k)));
}
inline uint32_t halfDiff(uint32_t word, unsigned k) {
  return static_cast<uint32_t>(static_cast<int16_t>(word >> (16 * k)));
}

// The hot path: data words First..15 of a frame that cannot reach the limit,
// so no check per difference. Fully unrolled, so each code is a constant
// shift of the code word. The running value and the output position live in
// locals, which the stores through `out` cannot alias; partial sums keep one
// add per word on the running value's chain. Returns the new position.
template <unsigned First>
inline int32_t* fastWords(const uint8_t* frame, int32_t* out, uint32_t& running) {
  const uint32_t codes = wordOf(frame, 0);
  uint32_t r = running;
#pragma GCC unroll 15
  for (unsigned j = First; j <= kDataWords; ++j) {
    const uint32_t w = wordOf(frame, j);
    const unsigned code = codeOf(codes, j);
    if (code == 1) {  // the common case first: quiet ground gives 8-bit differences
      const uint32_t s1 = byteDiff(w, 0) + byteDiff(w, 1);
      const uint32_t s2 = s1 + byteDiff(w, 2);
      const uint32_t s3 = s2 + byteDiff(w, 3);
      out[0] = static_cast<int32_t>(r + byteDiff(w, 0));
      out[1] = static_cast<int32_t>(r + s1);
      out[2] = static_cast<int32_t>(r + s2);
      out[3] = static_cast<int32_t>(r += s3);
      out += 4;
    } else if (code == 2) {
      out[0] = static_cast<int32_t>(r + halfDiff(w, 0));
      out[1] = static_cast<int32_t>(r += halfDiff(w, 0) + halfDiff(w, 1));
      out += 2;
    } else if (code == 3) {
      *out++ = static_cast<int32_t>(r += w);
    }
  }
  running = r;
  return out;
}

}  // namespace
}  // namespace rbf
