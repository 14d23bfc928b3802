// The optimised Steim-1 decoder against the plain reference decoder, over
// real encoded blocks, randomly damaged ones and blocks of random words whose
// counts end anywhere in a frame, where the decoder changes between its hot
// and its careful path: the same samples, the same count, the same zeros, and
// nothing written past the samples the count allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "le.h"
#include "ring_file.h"
#include "seismogram.h"
#include "steim1.h"
#include "steim1_reference.h"

namespace {

using Block = std::vector<uint8_t>;
constexpr int32_t kCanary = 0x5A5A5A5A;
constexpr size_t kGuard = 64;

void setCount(Block& b, uint16_t n) { LE_SET(b.data(), rbf::XBlockHeader, usNumberOfSamples, n); }
uint16_t countOf(const Block& b) { return LE_GET(b.data(), rbf::XBlockHeader, usNumberOfSamples); }

// Decodes into a buffer with a guard behind it and compares with the reference.
::testing::AssertionResult sameAsReference(const Block& block) {
  const std::vector<int32_t> want = testsupport::referenceDecode(block.data(), rbf::kSampleCapacity);
  std::vector<int32_t> out(rbf::kSampleCapacity + kGuard, kCanary);
  const uint16_t count = rbf::decodeXBlock(out.data(), block.data());
  if (count != countOf(block)) return ::testing::AssertionFailure() << "count " << count << " want " << countOf(block);
  const size_t n = want.size();
  const auto diff = std::mismatch(want.begin(), want.end(), out.begin());
  if (diff.first != want.end()) {
    const size_t at = static_cast<size_t>(diff.first - want.begin());
    return ::testing::AssertionFailure() << "count " << count << ": sample " << at << " is " << *diff.second
                                         << ", want " << *diff.first;
  }
  const auto written =
      std::find_if(out.begin() + static_cast<ptrdiff_t>(n), out.end(), [](int32_t v) { return v != kCanary; });
  if (written != out.end())
    return ::testing::AssertionFailure() << "count " << count << ": wrote past sample " << n << " at "
                                         << (written - out.begin());
  return ::testing::AssertionSuccess();
}

// Blocks of a seismogram with an event, so all three difference sizes occur.
std::vector<Block> encodedBlocks() {
  testsupport::SeismogramSpec spec;
  spec.seconds = 300;
  spec.pArrival = 60;
  spec.sArrival = 75;
  const std::vector<int32_t> s = testsupport::makeSeismogram(spec);
  std::vector<Block> out;
  for (size_t done = 0; done < s.size();) {
    const int32_t previous = done == 0 ? s[0] : s[done - 1];
    testsupport::XBlockBytes b = testsupport::makeXBlock(s.data() + done, s.size() - done, previous, 0.0, 100.0);
    out.push_back(std::move(b.bytes));
    done += b.samples;
  }
  return out;
}

// Counts that sit on the decoder's boundaries, besides random ones.
uint16_t interestingCount(std::mt19937& rng) {
  static const uint16_t edges[] = {0,  1,  2,   3,   4,    5,    47,   48,   49,   52,   53,   59,
                                   60, 61, 112, 113, 3771, 3772, 3773, 3775, 3776, 3777, 3780, 65535};
  switch (rng() % 3) {
    case 0:
      return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1:
      return static_cast<uint16_t>(rng() % 3781);
    default:
      return static_cast<uint16_t>(rng());
  }
}

TEST(Steim1Reference, RealBlocksWithOtherCounts) {
  std::mt19937 rng(7);
  for (const Block& encoded : encodedBlocks()) {
    Block b = encoded;
    const uint16_t own = countOf(b);
    for (uint16_t n : {uint16_t(own - 1), uint16_t(own + 1), uint16_t(own + 61), interestingCount(rng),
                       interestingCount(rng), interestingCount(rng)}) {
      setCount(b, n);
      ASSERT_TRUE(sameAsReference(b)) << "own count " << own;
    }
  }
}

// Damage a real block: flip codes (also of frame 1's constant words), data
// words and bits 31-30 of code words.
TEST(Steim1Reference, DamagedRealBlocks) {
  std::mt19937 rng(11);
  const std::vector<Block> blocks = encodedBlocks();
  for (int round = 0; round < 3000; ++round) {
    Block b = blocks[rng() % blocks.size()];
    const int damages = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < damages; ++k) {
      const size_t frame = rng() % 4 == 0 ? 1 : 1 + rng() % 63;
      uint8_t* f = b.data() + 64 * frame;
      switch (rng() % 3) {
        case 0:
          le::store<uint32_t>(f, static_cast<uint32_t>(rng()));
          break;  // code word
        case 1:
          le::store<uint32_t>(f + 4 * (1 + rng() % 15), static_cast<uint32_t>(rng()));
          break;  // data
        default:
          le::store<uint32_t>(f, le::load<uint32_t>(f) | (static_cast<uint32_t>(rng()) & 0xF000000Fu));
      }
    }
    if (rng() % 2) setCount(b, interestingCount(rng));
    ASSERT_TRUE(sameAsReference(b)) << "round " << round;
  }
}

// Random bytes behind a random header count: codes, widths and overflows of
// every kind, including wraps of the running value.
TEST(Steim1Reference, RandomBlocks) {
  std::mt19937 rng(2024);
  Block b(rbf::XBLOCK_SIZE);
  for (int round = 0; round < 20000; ++round) {
    // Mostly one code for a block (as real data has), sometimes any code.
    const uint32_t codeBias = rng() % 5;
    for (size_t i = 0; i < b.size(); i += 4) le::store<uint32_t>(b.data() + i, static_cast<uint32_t>(rng()));
    for (size_t f = 1; f <= 63 && codeBias < 4; ++f) {
      uint32_t codes = 0;
      for (unsigned j = 1; j < 16; ++j) codes |= (rng() % 4 == 0 ? rng() % 4 : codeBias) << (30 - 2 * j);
      le::store<uint32_t>(b.data() + 64 * f, codes);
    }
    setCount(b, interestingCount(rng));
    ASSERT_TRUE(sameAsReference(b)) << "round " << round;
  }
}

}  // namespace
