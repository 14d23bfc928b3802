// Every decoder variant this CPU runs against the reference decoder, through
// decodeXBlockWith (so one run covers them all, whatever decodeXBlock uses):
// real blocks at every count, hostile blocks (counts beyond what the frames
// hold or above the buffer, data codes on frame 1's constants), into a buffer
// exactly as long as the count allows with a guard behind it. And the choice
// of the variant: forced by name, the scalar one for a name the CPU does not
// run, otherwise the fastest by measurement; the forced one really in use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "le.h"
#include "ring_file.h"
#include "seismogram.h"
#include "steim1.h"
#include "steim1_reference.h"

namespace {

using Block = std::vector<uint8_t>;
using rbf::Steim1Variant;

std::vector<Steim1Variant> runnableVariants() {
  std::vector<Steim1Variant> out;
  for (Steim1Variant v : rbf::kSteim1Variants)
    if (rbf::variantRuns(v)) out.push_back(v);
  return out;
}

::testing::AssertionResult variantMatchesReference(Steim1Variant v, const Block& block) {
  constexpr int32_t kCanary = 0x3C3C3C3C;
  constexpr size_t kGuard = 16;
  const std::vector<int32_t> want = testsupport::referenceDecode(block.data(), rbf::kSampleCapacity);
  std::vector<int32_t> out(want.size() + kGuard, kCanary);
  const uint16_t count = rbf::decodeXBlockWith(v, out.data(), block.data());
  const auto fail = [&] { return ::testing::AssertionFailure() << rbf::variantName(v) << ", count " << count << ": "; };
  if (count != LE_GET(block.data(), rbf::XBlockHeader, usNumberOfSamples)) return fail() << "wrong count";
  for (size_t i = 0; i < want.size(); ++i)
    if (out[i] != want[i]) return fail() << "sample " << i << " is " << out[i] << ", want " << want[i];
  for (size_t i = want.size(); i < out.size(); ++i)
    if (out[i] != kCanary) return fail() << "wrote behind the last sample, at " << i;
  return ::testing::AssertionSuccess();
}

void setCount(Block& b, uint16_t n) { LE_SET(b.data(), rbf::XBlockHeader, usNumberOfSamples, n); }

Block realBlock(size_t which) {
  testsupport::SeismogramSpec spec;
  spec.seconds = 200;
  spec.pArrival = 40;
  spec.sArrival = 50;
  const std::vector<int32_t> s = testsupport::makeSeismogram(spec);
  size_t done = 0;
  for (size_t i = 0;; ++i) {
    testsupport::XBlockBytes b = testsupport::makeXBlock(s.data() + done, s.size() - done, s[done], 0.0, 100.0);
    if (i == which || b.samples == s.size() - done) return b.bytes;
    done += b.samples;
  }
}

}  // namespace

TEST(Steim1Variants, TheScalarOneAlwaysRunsAndAvx2ImpliesSsse3) {
  EXPECT_TRUE(rbf::variantRuns(Steim1Variant::Scalar));
  if (rbf::variantRuns(Steim1Variant::Avx2)) {
    EXPECT_TRUE(rbf::variantRuns(Steim1Variant::Ssse3));
  }
  if (rbf::variantRuns(Steim1Variant::Avx512)) {
    EXPECT_TRUE(rbf::variantRuns(Steim1Variant::Avx2)) << "the AVX-512 kernel uses AVX2 for a frame's last words";
  }
}

TEST(Steim1Variants, ChoiceFollowsTheForcedNameAndTheCpu) {
  for (const char* none : {static_cast<const char*>(nullptr), ""})
    EXPECT_TRUE(rbf::variantRuns(rbf::chooseVariant(none))) << "chosen by measurement, among those that run";
  for (const char* unknown : {"avx512f", "SSSE3", "scalar ", "x"})
    EXPECT_EQ(rbf::chooseVariant(unknown), Steim1Variant::Scalar);
  for (Steim1Variant v : rbf::kSteim1Variants)
    EXPECT_EQ(rbf::chooseVariant(rbf::variantName(v)), rbf::variantRuns(v) ? v : Steim1Variant::Scalar)
        << rbf::variantName(v);
}

// Without a forced name the measured times decide, not the width of the
// instruction set: on one CPU the AVX2 kernel ran at half the SSSE3 one.
TEST(Steim1Variants, TheFastestMeasuredVariantIsChosen) {
  const bool allRun = runnableVariants().size() == std::size(rbf::kSteim1Variants);
  const struct {
    double scalar, ssse3, avx2, avx512;
    Steim1Variant want;  // on a CPU that runs them all
  } cases[] = {
      {100, 50, 90, 95, Steim1Variant::Ssse3}, {100, 50, 40, 60, Steim1Variant::Avx2},
      {30, 50, 40, 35, Steim1Variant::Scalar}, {100, 50, 40, 30, Steim1Variant::Avx512},
      {50, 50, 50, 50, Steim1Variant::Scalar},  // a tie keeps the simpler one
      {100, 60, 60, 70, Steim1Variant::Ssse3},
  };
  for (const auto& c : cases) {
    rbf::VariantTimes t;
    t.ns[0] = c.scalar, t.ns[1] = c.ssse3, t.ns[2] = c.avx2, t.ns[3] = c.avx512;
    const Steim1Variant got = rbf::fastestOf(t);
    EXPECT_TRUE(rbf::variantRuns(got));
    if (allRun) {
      EXPECT_EQ(got, c.want) << c.scalar << " " << c.ssse3 << " " << c.avx2 << " " << c.avx512;
    }
  }
  const rbf::VariantTimes measured = rbf::timeVariants();
  double total = 0;
  for (Steim1Variant v : rbf::kSteim1Variants) {
    const double ns = measured.of(v);
    EXPECT_EQ(std::isfinite(ns), rbf::variantRuns(v)) << rbf::variantName(v);
    if (std::isfinite(ns)) total += ns;
  }
  EXPECT_GT(total, 0.0);
}

// The ctest runs that force a variant through the environment check here
// that decodeXBlock really uses it (and so that every other test of the run
// decodes through it).
TEST(Steim1Variants, TheForcedVariantIsTheOneInUse) {
  const char* forced = std::getenv(rbf::kSteim1VariantVariable);
  if (forced == nullptr || *forced == '\0') {
    // Unforced, the choice is by measured time, which a second measurement on
    // a loaded machine may tip the other way (fastestOf has its own test with
    // given times): the variant in use is one this CPU runs.
    EXPECT_TRUE(rbf::variantRuns(rbf::activeVariant())) << rbf::variantName(rbf::activeVariant());
    return;
  }
  EXPECT_EQ(rbf::activeVariant(), rbf::chooseVariant(forced));
  bool known = false;
  for (Steim1Variant v : rbf::kSteim1Variants) known = known || std::string(forced) == rbf::variantName(v);
  ASSERT_TRUE(known) << "the test run forces an unknown variant: " << forced;
  if (rbf::activeVariant() == Steim1Variant::Scalar && std::string(forced) != "scalar")
    GTEST_SKIP() << "this CPU does not run " << forced;
  EXPECT_STREQ(rbf::variantName(rbf::activeVariant()), forced);
}

// Every count from 0 to 3780 on a quiet block (all 8-bit), an event block and
// a coda block: the switch between the kernel and the careful path at every
// position of every frame.
TEST(Steim1Variants, RealBlocksAtEveryCount) {
  for (size_t which : {0u, 3u, 5u}) {
    Block b = realBlock(which);
    for (Steim1Variant v : runnableVariants()) {
      for (unsigned n = 0; n <= 3780; ++n) {
        setCount(b, static_cast<uint16_t>(n));
        ASSERT_TRUE(variantMatchesReference(v, b)) << "block " << which;
      }
    }
  }
}

// Random words under frame codes that favour one size per frame (so whole
// frames of 8-bit words take the vector kernels' own path), data codes on
// frame 1's constant words, and counts beyond the frames and the buffer.
TEST(Steim1Variants, HostileBlocks) {
  std::mt19937 rng(99);
  Block b(rbf::XBLOCK_SIZE);
  const uint16_t counts[] = {1, 2, 3, 4, 8, 9, 48, 49, 57, 60, 3771, 3772, 3776, 3777, 3780, 4000, 65535};
  for (int round = 0; round < 6000; ++round) {
    for (size_t i = 0; i < b.size(); i += 4) le::store<uint32_t>(b.data() + i, static_cast<uint32_t>(rng()));
    const uint32_t frameCode = rng() % 5;  // 4: leave the random codes
    for (size_t f = 1; f <= 63 && frameCode < 4; ++f) {
      uint32_t codes = static_cast<uint32_t>(rng()) & 0xC0000000u;  // unused bits set or not
      for (unsigned j = 1; j <= 15; ++j) codes |= (rng() % 8 == 0 ? rng() % 4 : frameCode) << (30 - 2 * j);
      le::store<uint32_t>(b.data() + 64 * f, codes);
    }
    setCount(b, rng() % 2 ? counts[rng() % (sizeof counts / sizeof counts[0])] : static_cast<uint16_t>(rng()));
    for (Steim1Variant v : runnableVariants()) ASSERT_TRUE(variantMatchesReference(v, b)) << "round " << round;
  }
}
