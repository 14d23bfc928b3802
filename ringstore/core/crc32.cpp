#include <array>

#include "le.h"
#include "store_format.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define RINGSTORE_CRC_CLMUL 1
#endif

namespace ringstore {

namespace {
// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), eight bytes per step:
// table[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;
constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr Tables kTables = makeTables();

// The register form (not inverted) of the CRC over n bytes.
uint32_t foldTables(uint32_t c, const uint8_t* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  if (n >= 4) {  // a seal or a sequence's half: four lookups side by side, not a chain of four
    const uint32_t w = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    c = kTables[3][w & 0xFF] ^ kTables[2][(w >> 8) & 0xFF] ^ kTables[1][(w >> 16) & 0xFF] ^ kTables[0][w >> 24];
    p += 4;
    n -= 4;
  }
  for (; n > 0; --n, ++p) c = kTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef RINGSTORE_CRC_CLMUL
// Folding by carry-less multiplication (PCLMULQDQ): four 16-byte lanes are
// each multiplied forward by 64 bytes and summed with the next 64 bytes,
// then folded into one lane and reduced to 32 bits (Barrett). n >= 64, a
// multiple of 16. The constants are powers of x modulo the polynomial (bit
// reflected) for folding by 512 and by 128 bits and from 64 bits to 32, then
// the polynomial and its Barrett quotient.
constexpr uint64_t kFold4[2] = {0x154442bd4ull, 0x1c6e41596ull};
constexpr uint64_t kFold1[2] = {0x1751997d0ull, 0x0ccaa009eull};
constexpr uint64_t kFold64 = 0x163cd6124ull;
constexpr uint64_t kBarrett[2] = {0x1db710641ull, 0x1f7011641ull};

__attribute__((target("pclmul,sse4.1"))) __m128i foldInto(__m128i acc, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t foldClmul(uint32_t c, const uint8_t* p, size_t n) {
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_set_epi64x(static_cast<long long>(kFold4[1]), static_cast<long long>(kFold4[0]));
  for (; n >= 64; n -= 64, p += 64) {
    x1 = foldInto(x1, k, load(p));
    x2 = foldInto(x2, k, load(p + 16));
    x3 = foldInto(x3, k, load(p + 32));
    x4 = foldInto(x4, k, load(p + 48));
  }
  k = _mm_set_epi64x(static_cast<long long>(kFold1[1]), static_cast<long long>(kFold1[0]));
  x1 = foldInto(x1, k, x2);
  x1 = foldInto(x1, k, x3);
  x1 = foldInto(x1, k, x4);
  for (; n >= 16; n -= 16, p += 16) x1 = foldInto(x1, k, load(p));
  // 128 bits to 64, then 64 to 32 by Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k64, 0x00));
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(kBarrett[1]), static_cast<long long>(kBarrett[0]));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool cpuHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
const bool kHasClmul = cpuHasClmul();
#else
constexpr bool kHasClmul = false;
#endif
}  // namespace

uint32_t crc32(const void* data, size_t n) { return crc32Continue(0, data, n); }

uint32_t sealOf(uint32_t packetCrc, uint64_t sequence) {
  uint8_t seq[8];
  for (int i = 0; i < 8; ++i) seq[i] = static_cast<uint8_t>(sequence >> (8 * i));
  return crc32Continue(packetCrc, seq, sizeof seq);
}

uint32_t sealOf(const uint8_t* packet, uint64_t sequence) { return sealOf(crc32(packet, RS_PACKET_SIZE), sequence); }

uint32_t crcWithSeal(uint32_t crc, uint32_t seal) {
  uint8_t bytes[kSealSize];
  le::store<uint32_t>(bytes, seal);
  return crc32Continue(crc, bytes, sizeof bytes);
}

bool crc32Accelerated() { return kHasClmul; }

uint32_t crc32ContinueWith(bool accelerated, uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
#ifdef RINGSTORE_CRC_CLMUL
  if (accelerated && n >= 64) {
    const size_t wide = n & ~size_t{15};
    c = foldClmul(c, p, wide);
    p += wide;
    n -= wide;
  }
#else
  (void)accelerated;
#endif
  return foldTables(c, p, n) ^ 0xFFFFFFFFu;
}

uint32_t crc32Continue(uint32_t crc, const void* data, size_t n) { return crc32ContinueWith(kHasClmul, crc, data, n); }

}  // namespace ringstore
