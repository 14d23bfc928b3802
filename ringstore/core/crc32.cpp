#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

__attribute__((target("pclmul,sse4.1"))) uint32_t reduceLane(__m128i x1, const uint8_t* p, size_t n);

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
  return reduceLane(x1, p, n);
}

// One lane folded on over the n bytes left (a multiple of 16), then reduced.
__attribute__((target("pclmul,sse4.1"))) uint32_t reduceLane(__m128i x1, const uint8_t* p, size_t n) {
  const __m128i k = _mm_set_epi64x(static_cast<long long>(kFold1[1]), static_cast<long long>(kFold1[0]));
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

// The same with 256-bit registers (VPCLMULQDQ): eight lanes in four
// registers, each multiplied forward by 128 bytes, then folded lane by lane
// as above. n >= 128, a multiple of 16. The entry aligns the stack for the
// 256-bit spills that a 32-bit caller's stack does not promise.
constexpr uint64_t kFold8[2] = {0x1e88ef372ull, 0x14a7fe880ull};  // by 1024 bits

#define RINGSTORE_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
RINGSTORE_WIDE __m256i foldInto(__m256i acc, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00), _mm256_clmulepi64_epi128(acc, k, 0x11)), next);
}

RINGSTORE_WIDE __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

RINGSTORE_WIDE __attribute__((force_align_arg_pointer)) uint32_t foldWideClmul(uint32_t c, const uint8_t* p, size_t n) {
  __m256i x[4] = {_mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c)))),
                  load256(p + 32), load256(p + 64), load256(p + 96)};
  p += 128;
  n -= 128;
  const __m256i k8 = _mm256_set_epi64x(static_cast<long long>(kFold8[1]), static_cast<long long>(kFold8[0]),
                                       static_cast<long long>(kFold8[1]), static_cast<long long>(kFold8[0]));
  for (; n >= 128; n -= 128, p += 128)
    for (int i = 0; i < 4; ++i) x[i] = foldInto(x[i], k8, load256(p + 32 * i));
  const __m128i k = _mm_set_epi64x(static_cast<long long>(kFold1[1]), static_cast<long long>(kFold1[0]));
  __m128i x1 = _mm256_castsi256_si128(x[0]);
  x1 = foldInto(x1, k, _mm256_extracti128_si256(x[0], 1));
  for (int i = 1; i < 4; ++i) {
    x1 = foldInto(x1, k, _mm256_castsi256_si128(x[i]));
    x1 = foldInto(x1, k, _mm256_extracti128_si256(x[i], 1));
  }
  return reduceLane(x1, p, n);
}

// The same with 512-bit registers (AVX-512): sixteen lanes in four
// registers, each multiplied forward by 256 bytes, the registers then folded
// into one by 64 bytes at a time and its four lanes into one as above.
// n >= 256, a multiple of 16. (32-bit code has eight vector registers: four
// sums, the constant and two products fit.)
constexpr uint64_t kFold16[2] = {0x11542778aull, 0x1322d1430ull};  // by 2048 bits

#define RINGSTORE_WIDEST __attribute__((target("avx512f,vpclmulqdq,avx2,pclmul,sse4.1")))
RINGSTORE_WIDEST __m512i foldInto(__m512i acc, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                   next, 0x96);  // the three XORed
}

RINGSTORE_WIDEST __m512i load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

RINGSTORE_WIDEST __m512i eachLane(const uint64_t (&k)[2]) {
  const auto lo = static_cast<long long>(k[0]), hi = static_cast<long long>(k[1]);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

RINGSTORE_WIDEST __attribute__((force_align_arg_pointer)) uint32_t foldWidestClmul(uint32_t c, const uint8_t* p,
                                                                                    size_t n) {
  __m512i x0 = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i x1 = load512(p + 64), x2 = load512(p + 128), x3 = load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k16 = eachLane(kFold16);
  for (; n >= 256; n -= 256, p += 256) {
    x0 = foldInto(x0, k16, load512(p));
    x1 = foldInto(x1, k16, load512(p + 64));
    x2 = foldInto(x2, k16, load512(p + 128));
    x3 = foldInto(x3, k16, load512(p + 192));
  }
  const __m512i k4 = eachLane(kFold4);
  x0 = foldInto(foldInto(foldInto(x0, k4, x1), k4, x2), k4, x3);
  for (; n >= 64; n -= 64, p += 64) x0 = foldInto(x0, k4, load512(p));
  const __m128i k = _mm_set_epi64x(static_cast<long long>(kFold1[1]), static_cast<long long>(kFold1[0]));
  // (The masked extract: GCC 12's plain one reads an undefined register.)
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, x0, 0);
  x = foldInto(x, k, _mm512_maskz_extracti32x4_epi32(0xF, x0, 1));
  x = foldInto(x, k, _mm512_maskz_extracti32x4_epi32(0xF, x0, 2));
  x = foldInto(x, k, _mm512_maskz_extracti32x4_epi32(0xF, x0, 3));
  return reduceLane(x, p, n);
}

bool cpuRuns(CrcWay way) {
  __builtin_cpu_init();
  const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  const bool wide = clmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  return way == CrcWay::Tables || (way == CrcWay::Clmul && clmul) || (way == CrcWay::WideClmul && wide) ||
         (way == CrcWay::WidestClmul && wide && __builtin_cpu_supports("avx512f"));
}
#else
bool cpuRuns(CrcWay way) { return way == CrcWay::Tables; }
#endif

// The fastest way on a packet's bytes, of those the CPU runs: measured, as
// an instruction set alone does not say it (a CPU may split 256-bit work).
CrcWay fastestWay() {
  uint8_t packet[RS_PACKET_SIZE];  // no allocation: a CRC never fails
  std::memset(packet, 0x5A, sizeof packet);
  CrcWay best = CrcWay::Tables;
  double bestTime = 0;
  for (const CrcWay way : kCrcWays) {
    if (!cpuRuns(way)) continue;
    double fastest = 1e30;
    uint32_t sink = 0;
    for (int round = 0; round < 8; ++round) {  // about 15 us in all, once
      const auto start = std::chrono::steady_clock::now();
      sink ^= crc32ContinueWith(way, sink, packet, sizeof packet);
      fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    packet[0] = static_cast<uint8_t>(sink);  // so that no sum goes unused
    if (way == CrcWay::Tables || fastest < bestTime) {
      best = way;
      bestTime = fastest;
    }
  }
  return best;
}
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

bool crc32Runs(CrcWay way) { return cpuRuns(way); }

// VOSTREL_CRC_WAY (tables, clmul, wide, widest) forces a way the CPU runs,
// for a benchmark of one against another; chosen once per process.
CrcWay crc32ChosenWay() {
  static const CrcWay chosen = [] {
    const char* forced = std::getenv("VOSTREL_CRC_WAY");
    const char* const names[] = {"tables", "clmul", "wide", "widest"};
    static_assert(std::size(names) == std::size(kCrcWays));
    for (const CrcWay way : kCrcWays)
      if (forced != nullptr && std::strcmp(forced, names[static_cast<int>(way)]) == 0 && cpuRuns(way)) return way;
    return fastestWay();
  }();
  return chosen;
}

uint32_t crc32ContinueWith(CrcWay way, uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
#ifdef RINGSTORE_CRC_CLMUL
  const size_t folded = n & ~size_t{15};
  if (way == CrcWay::WidestClmul && n >= 256)
    c = foldWidestClmul(c, p, folded);
  else if (way == CrcWay::WideClmul && n >= 256)
    c = foldWideClmul(c, p, folded);
  else if (way != CrcWay::Tables && n >= 64)
    c = foldClmul(c, p, folded);
  if (way != CrcWay::Tables && n >= 64) {
    p += folded;
    n -= folded;
  }
#else
  (void)way;
#endif
  return foldTables(c, p, n) ^ 0xFFFFFFFFu;
}

// Below 64 bytes every way is the tables' (a seal, a sequence): no choice to look up.
uint32_t crc32Continue(uint32_t crc, const void* data, size_t n) {
  if (n < 64) return foldTables(crc ^ 0xFFFFFFFFu, static_cast<const uint8_t*>(data), n) ^ 0xFFFFFFFFu;
  return crc32ContinueWith(crc32ChosenWay(), crc, data, n);
}

}  // namespace ringstore
