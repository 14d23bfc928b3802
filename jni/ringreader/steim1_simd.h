// The vector kernel of the Steim-1 decoder, included once per instruction set
// by steim1_ssse3.cpp (-mssse3) and steim1_avx2.cpp (-mavx2), which differ in
// what __AVX2__ says. Everything here has internal linkage and uses nothing
// but intrinsics and memcpy, so no code compiled for a wider instruction set
// can stand in for a shared inline function of the baseline build.
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace rbf {
namespace {

inline uint32_t frameWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);  // little-endian host
  return v;
}
inline __m128i constant(const int8_t (&bytes)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}
inline void store4(int32_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// Per code (0 to 3): a byte shuffle that puts difference k of a word at the
// top of lane k, the arithmetic shift that brings it down sign-extended, how
// many differences the word holds, and a shuffle that broadcasts the lane of
// the last one.
constexpr int8_t kSpread[4][16] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3},
    {-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};
constexpr int kShift[4] = {0, 24, 16, 0};
constexpr unsigned kDifferences[4] = {0, 4, 2, 1};
constexpr int8_t kLastLane[4][16] = {
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
    {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15},
    {4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7},
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
};
// Byte weights whose dot product with a word's four bytes, lane k, is the
// sum of its differences 0..k.
constexpr int8_t kPrefixWeights[16] = {1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1};

// A word in all four lanes.
inline __m128i broadcast(uint32_t w) {
#ifdef __AVX2__
  return _mm_set1_epi32(static_cast<int>(w));  // one load-and-broadcast
#else
  return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(w)), 0);
#endif
}

// Prefix sums of a data word of any code: lane k is the sum of its
// differences 0..k (lanes behind the last difference hold garbage).
inline __m128i prefixOfWord(uint32_t w, unsigned code) {
  __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(w)), constant(kSpread[code]));
#ifdef __AVX2__
  v = _mm_srav_epi32(v, _mm_set1_epi32(kShift[code]));
#else
  v = _mm_sra_epi32(v, _mm_cvtsi32_si128(kShift[code]));
#endif
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}

// Prefix sums of a word of four 8-bit differences, by two multiply-adds:
// bytes times 0/1 weights summed in pairs, then the pairs summed per lane.
inline __m128i prefixOfByteWord(uint32_t w) {
  const __m128i pairs = _mm_maddubs_epi16(constant(kPrefixWeights), broadcast(w));
  return _mm_madd_epi16(pairs, _mm_set1_epi16(1));
}

// True when every data word first..15 of a frame holds 8-bit differences,
// as in most frames of quiet ground.
inline bool allBytes(uint32_t codes, unsigned first) {
  const uint32_t mask = 0x3FFFFFFFu >> (2 * (first - 1));  // codes of words first..15
  return (codes & mask) == (0x15555555u & mask);
}

// The running value sits in all four lanes of `run`; each word's prefix sums
// plus it are its samples, and the word's total moves it on.
inline int32_t* vectorFrames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out,
                             uint32_t* running) {
  __m128i run = _mm_set1_epi32(static_cast<int>(*running));
  for (unsigned f = 0; f < count; ++f, first = 1) {
    const uint8_t* frame = frames + 64 * f;
    const uint32_t codes = frameWord(frame);
    if (allBytes(codes, first)) {
#pragma GCC unroll 15
      for (unsigned j = first; j <= 15; ++j) {
        const __m128i p = prefixOfByteWord(frameWord(frame + 4 * j));
        store4(out, _mm_add_epi32(p, run));
        out += 4;
        run = _mm_add_epi32(run, _mm_shuffle_epi32(p, 0xFF));
      }
    } else {
#pragma GCC unroll 15
      for (unsigned j = first; j <= 15; ++j) {
        const unsigned code = (codes >> (30 - 2 * j)) & 3u;
        const __m128i p = prefixOfWord(frameWord(frame + 4 * j), code);
        store4(out, _mm_add_epi32(p, run));
        out += kDifferences[code];
        run = _mm_add_epi32(run, _mm_shuffle_epi8(p, constant(kLastLane[code])));
      }
    }
  }
  *running = static_cast<uint32_t>(_mm_cvtsi128_si32(run));
  return out;
}

}  // namespace
}  // namespace rbf
