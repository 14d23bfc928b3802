// Decoding of XBlock frames: the worked example, the edge cases of the
// format, and blocks that lie about their contents.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "le.h"
#include "ring_file.h"
#include "seismogram.h"
#include "steim1.h"
#include "steim1_codes.h"
#include "steim1_reference.h"

using rbf::decodeXBlock;
using rbf::kSampleCapacity;

namespace {

// A block built word by word: frame f (1-based), word j, code and value.
class HandBlock {
 public:
  HandBlock() : bytes_(rbf::XBLOCK_SIZE, 0) {}
  HandBlock& count(uint16_t n) {
    LE_SET(bytes_.data(), rbf::XBlockHeader, usNumberOfSamples, n);
    return *this;
  }
  HandBlock& word(unsigned f, unsigned j, unsigned code, uint32_t value) {
    uint8_t* frame = bytes_.data() + 64 * f;
    le::store<uint32_t>(frame, le::load<uint32_t>(frame) | code << (30 - 2 * j));
    le::store<uint32_t>(frame + 4 * j, value);
    return *this;
  }
  HandBlock& bytesWord(unsigned f, unsigned j, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return word(f, j, 1, a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24);
  }
  HandBlock& first(int32_t v) { return word(1, 1, 0, static_cast<uint32_t>(v)); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<int32_t> decode(const HandBlock& b) {
  std::vector<int32_t> out(kSampleCapacity, 0x5A5A5A5A);
  const size_t n = rbf::usableSamples(decodeXBlock(out.data(), b.data()));
  out.resize(n);
  return out;
}

// Constant 100; word 3: bytes 5, 254, 3, 0; word 4: half-words 16, -16.
HandBlock workedExample(uint16_t n) {
  HandBlock b;
  b.count(n).first(100).bytesWord(1, 3, 5, 254, 3, 0).word(1, 4, 2, 16 | 0xFFF0u << 16);
  return b;
}

}  // namespace

TEST(Steim1, WorkedExample) {
  EXPECT_EQ(decode(workedExample(6)), (std::vector<int32_t>{100, 98, 101, 101, 117, 101}));
  EXPECT_EQ(decode(workedExample(3)), (std::vector<int32_t>{100, 98, 101}));
}

TEST(Steim1, EdgeCasesOfTheFormat) {
  // Count 1: the first-sample constant alone.
  EXPECT_EQ(decode(workedExample(1)), std::vector<int32_t>{100});
  // Word 3 of frame 1 empty: nothing is skipped, word 4's first difference applies.
  EXPECT_EQ(decode(HandBlock().count(4).first(10).bytesWord(1, 4, 1, 2, 3, 4)), (std::vector<int32_t>{11, 13, 16, 20}));
  // Signed differences: byte 255 and half-word 65535 are -1.
  EXPECT_EQ(decode(HandBlock().count(4).first(0).bytesWord(1, 3, 9, 255, 255, 255)),
            (std::vector<int32_t>{0, -1, -2, -3}));
  EXPECT_EQ(decode(HandBlock().count(3).first(0).word(1, 3, 2, 7u | 0xFFFFu << 16).word(1, 4, 2, 0xFFFFu)),
            (std::vector<int32_t>{0, -1, -2}));
  // The running value wraps in two's complement.
  EXPECT_EQ(decode(HandBlock().count(2).first(2147483647).word(1, 3, 3, 5).word(1, 4, 3, 1)),
            (std::vector<int32_t>{2147483647, INT32_MIN}));
  // Frames 2 to 63 are all applied: a difference in word 15 of frame 63.
  EXPECT_EQ(decode(HandBlock().count(2).first(7).word(1, 3, 3, 0).word(63, 15, 3, 3)), (std::vector<int32_t>{7, 10}));
  // The last-sample constant is never looked at.
  EXPECT_EQ(decode(HandBlock().count(2).first(1).word(1, 2, 0, 999).word(1, 3, 2, 0x00050000)),
            (std::vector<int32_t>{1, 6}));
}

TEST(Steim1, CountZeroGivesNothing) {
  int32_t out[kSampleCapacity];
  EXPECT_EQ(decodeXBlock(out, HandBlock().count(0).first(5).word(1, 3, 3, 0).data()), 0);
}

TEST(Steim1, SamplesNoDifferenceWroteAreZero) {
  const auto s = decode(HandBlock().count(10).first(50).bytesWord(1, 3, 0, 1, 1, 1));
  EXPECT_EQ(s, (std::vector<int32_t>{50, 51, 52, 53, 0, 0, 0, 0, 0, 0}));
}

// Counts above the buffer and frame-1 constants with data codes must never
// write past 3776 samples; the result is the first 3776.
TEST(Steim1, HostileBlocksStayInsideTheBuffer) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> block(rbf::XBLOCK_SIZE);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    for (unsigned f = 1; f <= 63; ++f) block[64 * f + 3] |= 0x3F;  // many byte-difference codes
    std::vector<int32_t> out(kSampleCapacity + 64, 0x11111111);
    const uint16_t n = decodeXBlock(out.data(), block.data());
    EXPECT_EQ(n, LE_GET(block.data(), rbf::XBlockHeader, usNumberOfSamples));
    for (size_t i = kSampleCapacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x11111111) << "wrote past the buffer";
    const auto expected = testsupport::referenceDecode(block.data(), kSampleCapacity);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "round " << round;
  }
  // All 945 words of byte differences (3780 of them, the constant words
  // included) and the largest count: only word 3's first one is skipped.
  HandBlock all;
  all.count(65535).first(0);
  for (unsigned f = 1; f <= 63; ++f)
    for (unsigned j = 1; j <= 15; ++j) all.bytesWord(f, j, 1, 1, 1, 1);
  const auto s = decode(all);
  ASSERT_EQ(s.size(), kSampleCapacity);
  EXPECT_EQ(s.back(), static_cast<int32_t>(le::load<uint32_t>(all.data() + 68) + kSampleCapacity - 1));
}

// Realistic blocks from the encoder, with all three difference sizes, decode
// to exactly what was encoded, also when the count stops inside a word.
TEST(Steim1, RealBlocksRoundTrip) {
  testsupport::SeismogramSpec spec;
  spec.seconds = 300;
  const auto samples = testsupport::makeSeismogram(spec);
  testsupport::RingFile ring(4095);
  ring.appendSeismogram(samples, 1.7e9, spec.rate);
  testsupport::CodeCounts codes;
  size_t at = 0;
  for (size_t i = 0; i < ring.blockCount(); ++i) {
    const uint8_t* block = ring.block(i);
    const auto c = testsupport::codeCounts(block + 64);
    codes.bytes += c.bytes, codes.halves += c.halves, codes.words += c.words;
    int32_t out[kSampleCapacity];
    const size_t n = decodeXBlock(out, block);
    ASSERT_LE(n, 3772u);
    ASSERT_TRUE(std::equal(out, out + n, samples.begin() + static_cast<long>(at))) << "block " << i;
    at += n;
  }
  EXPECT_EQ(at, samples.size());
  EXPECT_GT(codes.bytes, 0u);
  EXPECT_GT(codes.halves, 0u);
  EXPECT_GT(codes.words, 0u);

  // A count cut short stops in the middle of a word.
  std::vector<uint8_t> block(ring.block(3), ring.block(3) + rbf::XBLOCK_SIZE);
  LE_SET(block.data(), rbf::XBlockHeader, usNumberOfSamples, uint16_t{1001});
  int32_t out[kSampleCapacity];
  ASSERT_EQ(decodeXBlock(out, block.data()), 1001);
  int32_t full[kSampleCapacity];
  decodeXBlock(full, ring.block(3));
  EXPECT_TRUE(std::equal(out, out + 1001, full));
}
