// The store's CRC-32 against its definition (bit by bit), for every way of
// computing it: every length around the folding steps, unaligned starts and
// running CRCs carried on from earlier bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "store_format.h"

namespace {

uint32_t bitwise(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(Crc32, BothWaysAgreeWithTheDefinition) {
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(RS_PACKET_SIZE + 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  using ringstore::CrcWay;
  std::vector<CrcWay> ways;
  for (const CrcWay way : ringstore::kCrcWays)
    if (ringstore::crc32Runs(way)) ways.push_back(way);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255u, 256u, 257u, 383u, 384u, 400u, 511u, 512u, 528u, 575u, 576u, 767u, 768u, 1023u, 1024u, 1040u,
                   4095u, 4096u})
    lengths.push_back(n);
  for (CrcWay way : ways)
    for (size_t n : lengths)
      for (size_t offset : {0u, 1u, 5u, 12u}) {
        const uint32_t start = n % 3 == 0 ? 0u : static_cast<uint32_t>(rng());
        EXPECT_EQ(ringstore::crc32ContinueWith(way, start, bytes.data() + offset, n),
                  bitwise(start, bytes.data() + offset, n))
            << "way " << static_cast<int>(way) << ", length " << n << ", offset " << offset;
      }
  EXPECT_EQ(ringstore::crc32("123456789", 9), 0xCBF43926u);  // the check value of CRC-32
}

}  // namespace
