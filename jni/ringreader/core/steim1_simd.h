// The vector kernel of the Steim-1 decoder, included once per instruction set
// by steim1_ssse3.cpp (-mssse3), steim1_avx2.cpp (-mavx2) and
// steim1_avx512.cpp (-mavx512bw), which differ in what __AVX2__ and
// __AVX512BW__ say. Frames whose data words all hold 8-bit differences (most
// frames of quiet ground) are decoded by vector multiply-adds; any other frame
// by the scalar word decoding, which is the faster one there. Everything here
// has internal linkage and uses nothing but intrinsics, memcpy and
// steim1_words.h, so no code compiled for a wider instruction set can stand
// in for a shared inline function of the baseline build.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "steim1_words.h"

namespace rbf {
namespace {

// Byte weights whose dot product with a word's four bytes, in lane k, is the
// sum of its differences 0..k.
inline __m128i prefixWeights() { return _mm_setr_epi8(1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1); }

// Prefix sums of a word of four 8-bit differences (lane k: differences 0..k)
// by two multiply-adds: bytes times 0/1 weights summed in pairs, then the
// pairs summed per lane.
inline __m128i prefixOfByteWord(uint32_t w) {
  const __m128i word = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(w)), 0);
  return _mm_madd_epi16(_mm_maddubs_epi16(prefixWeights(), word), _mm_set1_epi16(1));
}

inline void store4(int32_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// One word of 8-bit differences at the running value in all lanes of *run.
inline int32_t* byteWord(const uint8_t* frame, unsigned j, int32_t* out, __m128i* run) {
  const __m128i p = prefixOfByteWord(wordOf(frame, j));
  store4(out, _mm_add_epi32(p, *run));
  *run = _mm_add_epi32(*run, _mm_shuffle_epi32(p, 0xFF));
  return out + 4;
}

#ifdef __AVX2__
// Two words of 8-bit differences at once, eight lanes: each word's prefix
// sums, the first word's total added to the second's lanes, the running value
// to all, and the last lane moves it on.
inline int32_t* byteWordPair(const uint8_t* frame, unsigned j, int32_t* out, __m256i* run) {
  const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + 4 * j));
  const __m256i words =
      _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  const __m256i weights = _mm256_broadcastsi128_si256(prefixWeights());
  __m256i p = _mm256_madd_epi16(_mm256_maddubs_epi16(weights, words), _mm256_set1_epi16(1));
  const __m256i firstTotal = _mm256_permutevar8x32_epi32(p, _mm256_set1_epi32(3));
  p = _mm256_add_epi32(p, _mm256_blend_epi32(_mm256_setzero_si256(), firstTotal, 0xF0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(p, *run));
  *run = _mm256_add_epi32(*run, _mm256_permutevar8x32_epi32(p, _mm256_set1_epi32(7)));
  return out + 8;
}

// Words j..15 of a frame of 8-bit differences, two at a time and then the
// last one, the running value in every lane of run; leaves it in *running.
inline int32_t* bytePairsFrom(const uint8_t* frame, unsigned j, int32_t* out, __m256i run, uint32_t* running) {
#pragma GCC unroll 7
  for (; j + 1 <= kDataWords; j += 2) out = byteWordPair(frame, j, out, &run);
  __m128i run4 = _mm256_castsi256_si128(run);
  if (j == kDataWords) out = byteWord(frame, j, out, &run4);
  *running = static_cast<uint32_t>(_mm_cvtsi128_si32(run4));
  return out;
}
#endif

#if defined(__AVX512BW__)
// Four words of 8-bit differences at once, sixteen lanes (one 128-bit lane
// per word): each word's prefix sums, then a scan over the four lanes that
// carries each word's total into the words behind it (two shifts by whole
// lanes), the running value to all, and the last lane moves it on. The
// running value's chain is one add per four words; every permute is off it.
inline int32_t* byteWordQuad(const uint8_t* frame, unsigned j, int32_t* out, __m512i* run) {
  const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 4 * j));
  const __m512i words = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                                 _mm512_castsi128_si512(four));
  const __m512i weights = _mm512_broadcast_i32x4(prefixWeights());
  const __m512i zero = _mm512_setzero_si512();
  __m512i p = _mm512_madd_epi16(_mm512_maddubs_epi16(weights, words), _mm512_set1_epi16(1));
  p = _mm512_add_epi32(p, _mm512_alignr_epi32(_mm512_shuffle_epi32(p, _MM_PERM_DDDD), zero, 12));
  p = _mm512_add_epi32(p, _mm512_alignr_epi32(_mm512_shuffle_epi32(p, _MM_PERM_DDDD), zero, 8));
  _mm512_storeu_si512(out, _mm512_add_epi32(p, *run));
  *run = _mm512_add_epi32(*run, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), p));
  return out + 16;
}

// Words first..15 of a frame of 8-bit differences: four at a time, then the
// two and the one that are left.
inline int32_t* byteFrame(const uint8_t* frame, unsigned first, int32_t* out, uint32_t* running) {
  __m512i run = _mm512_set1_epi32(static_cast<int>(*running));
  unsigned j = first;
#pragma GCC unroll 3
  for (; j + 3 <= kDataWords; j += 4) out = byteWordQuad(frame, j, out, &run);
  return bytePairsFrom(frame, j, out, _mm512_castsi512_si256(run), running);
}
#elif defined(__AVX2__)
// Words first..15 of a frame of 8-bit differences, two at a time.
inline int32_t* byteFrame(const uint8_t* frame, unsigned first, int32_t* out, uint32_t* running) {
  return bytePairsFrom(frame, first, out, _mm256_set1_epi32(static_cast<int>(*running)), running);
}
#else
// Words first..15 of a frame of 8-bit differences, one at a time.
inline int32_t* byteFrame(const uint8_t* frame, unsigned first, int32_t* out, uint32_t* running) {
  __m128i run = _mm_set1_epi32(static_cast<int>(*running));
#pragma GCC unroll 15
  for (unsigned j = first; j <= kDataWords; ++j) out = byteWord(frame, j, out, &run);
  *running = static_cast<uint32_t>(_mm_cvtsi128_si32(run));
  return out;
}
#endif

// True when every data word first..15 of a frame holds 8-bit differences.
inline bool allBytes(uint32_t codes, unsigned first) {
  const uint32_t mask = 0x3FFFFFFFu >> (2 * (first - 1));  // codes of words first..15
  return (codes & mask) == (0x15555555u & mask);
}

inline int32_t* vectorFrames(const uint8_t* frames, unsigned count, unsigned first, int32_t* out, uint32_t* running) {
  uint32_t r = *running;
  for (unsigned f = 0; f < count; ++f, first = 1) {
    const uint8_t* frame = frames + 64 * f;
    if (allBytes(wordOf(frame, 0), first)) {
      out = byteFrame(frame, first, out, &r);
    } else if (first == 1) {
      out = fastWords<1>(frame, out, r);
    } else {
      out = fastWords<kSkipWord + 1>(frame, out, r);
    }
  }
  *running = r;
  return out;
}

}  // namespace
}  // namespace rbf
