// The Steim-1 encoder of the reader core: what it packs, the fast decoder
// and the reference decoder give back, for the format's edge cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "le.h"
#include "steim1.h"
#include "steim1_encoder.h"
#include "steim1_reference.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Encoded {
  std::vector<uint8_t> block = std::vector<uint8_t>(rbf::XBLOCK_SIZE, 0);
  size_t count = 0;
};

Encoded encode(const std::vector<int32_t>& samples, int32_t previous) {
  Encoded e;
  e.count = rbf::encodeSteim1(samples.data(), samples.size(), previous, e.block.data() + rbf::XBLOCK_HEADER_SIZE);
  LE_SET(e.block.data(), rbf::XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(e.count));
  return e;
}

// Samples whose differences (from `first`) are `diffs`, in wrapping arithmetic.
std::vector<int32_t> fromDifferences(int32_t first, const std::vector<int64_t>& diffs) {
  std::vector<int32_t> s{first};
  for (int64_t d : diffs) s.push_back(static_cast<int32_t>(static_cast<uint32_t>(s.back()) + static_cast<uint32_t>(d)));
  return s;
}

std::vector<int32_t> repeated(const std::vector<int64_t>& pattern, size_t times) {
  std::vector<int64_t> d;
  for (size_t i = 0; i < times; ++i) d.insert(d.end(), pattern.begin(), pattern.end());
  return fromDifferences(7, d);
}

TEST(Steim1Encoder, DecodesToWhatWasEncodedAtTheEdgesOfEachSize) {
  struct Case {
    const char* name;
    std::vector<int32_t> samples;
    int32_t previous;
    size_t expected;  // how many fit: the block's capacity for that kind of differences
  };
  std::mt19937 rng(9);
  std::vector<int32_t> noise(5000);
  for (int32_t& v : noise) v = static_cast<int32_t>(rng());
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"one sample", {42}, 42, 1},
      // 13 data words in frame 1, 15 in each of the other 62: 943 words.
      {"8-bit limits", repeated({-128, 127, 0, -1}, 1000), 7, 943 * 4},
      {"16-bit limits", repeated({-32768, 32767, -129, 128}, 1000), 7, 943 * 2},
      {"32-bit limits", repeated({32768, -32769}, 1000), 7, 943},
      {"wrapping extremes", std::vector<int32_t>{kMin, kMax, kMin, kMax, 0, kMin}, 0, 6},
      {"random words", noise, 0, 943},
      // A first difference that needs 32 bits costs one word of its own.
      {"far previous", repeated({1, 1, 1, 1}, 1000), kMin, 942 * 4 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.samples, c.previous);
    EXPECT_EQ(e.count, std::min(c.expected, c.samples.size()));
    const std::vector<int32_t> want(c.samples.begin(), c.samples.begin() + static_cast<long>(e.count));
    EXPECT_EQ(testsupport::referenceDecode(e.block.data(), rbf::kSampleCapacity), want);
    int32_t out[rbf::kSampleCapacity];
    ASSERT_EQ(rbf::decodeXBlock(out, e.block.data()), e.count);
    EXPECT_EQ(std::vector<int32_t>(out, out + e.count), want);
    if (e.count > 0) {
      const uint8_t* frame1 = e.block.data() + rbf::XBLOCK_HEADER_SIZE;
      EXPECT_EQ(static_cast<int32_t>(le::load<uint32_t>(frame1 + 4)), want.front());
      EXPECT_EQ(static_cast<int32_t>(le::load<uint32_t>(frame1 + 8)), want.back());
    }
  }
}

// The frames are all written: what a buffer held before never shows through.
TEST(Steim1Encoder, WritesEveryFrameByte) {
  std::vector<uint8_t> frames(rbf::kFramesBytes, 0xA5);
  const std::vector<int32_t> few{1, 2, 3};
  ASSERT_EQ(rbf::encodeSteim1(few.data(), few.size(), 1, frames.data()), 3u);
  size_t dirty = 0;
  for (size_t i = 64; i < frames.size(); ++i) dirty += frames[i] != 0;
  EXPECT_EQ(dirty, 0u);
}

}  // namespace
