// Damage in the part of the index that an open leaves unread: found by the
// first call that touches it, and cut as an open reading the whole index
// would have cut it (the rings here are large enough for an open to leave
// part of the index unread: more than some 4 200 slots' worth of packets
// beyond the ends it reads).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "le.h"
#include "packets.h"
#include "rbf_layout.h"
#include "rbf_reader.h"
#include "ringstore.h"

using namespace rstest;

namespace {

// Noise over the index entry of `slot`.
void garbleEntry(const std::string& path, uint32_t slot, uint32_t seed) {
  std::mt19937 rng(seed);
  char bytes[8];
  for (char& b : bytes) b = static_cast<char>(rng());
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(rbf::RINGBUFFINDEX_OFFSET + uint64_t{slot} * sizeof bytes));
  f.write(bytes, sizeof bytes);
}

// The sequences that an open reads back, oldest first, each packet compared
// with the one stored under its sequence.
std::vector<uint32_t> stampsReadBack(const std::string& path) {
  std::vector<uint32_t> got;
  RsRing* r = nullptr;
  if (rsOpenRingBuffer(path.c_str(), &r, 0) != RS_OK) return got;
  for (std::vector<uint8_t> b(RS_PACKET_SIZE); rsReadNextPacket(r, b.data()) == RS_OK;) {
    EXPECT_EQ(b, packet(stampOf(b.data())));
    got.push_back(stampOf(b.data()));
  }
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return got;
}

std::vector<uint32_t> sequences(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v(last - first + 1);
  std::iota(v.begin(), v.end(), first);
  return v;
}

}  // namespace

// A ring large enough that an open reads only the ends of its index: damage
// in the middle is found by the first call that touches its chunk of
// entries, which then cuts what an open reading the whole index would have
// cut, and serves no packet of the damaged stretch.
TEST(LazyIndex, AStaleEntryFoundAfterTheOpenCutsAsTheOpenWould) {
  constexpr uint32_t kSlots = 3000, kHeld = 2500, kDamaged = 1200;  // slot (and packet kDamaged + 1)
  const std::string clean = freshPath("lazy-damage");
  {
    RsRing* r = nullptr;
    ASSERT_EQ(rsCreateRingBuffer(clean.c_str(), kSlots, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
    for (uint32_t s = 1; s <= kHeld; ++s) ASSERT_EQ(rsAddPacket(r, packet(s).data()), RS_OK);
    ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);
  }
  const uint32_t t0 = rstest::kBaseTime;
  struct Case {
    const char* what;
    std::function<void(RsRing*)> touch;  // the first call after the open
  };
  std::vector<uint8_t> b(RS_PACKET_SIZE);
  const std::vector<Case> cases = {
      {"read by entry", [&](RsRing* r) { EXPECT_EQ(rsReadPacket(r, b.data(), kDamaged), RS_NOT_FOUND); }},
      {"index time",
       [&](RsRing* r) {
         uint32_t t = 0;
         EXPECT_EQ(rsGetIndexTime(r, kDamaged, &t), RS_NOT_FOUND);
       }},
      {"find in the damaged stretch",
       [&](RsRing* r) { EXPECT_EQ(rsFindFirstPacket(r, b.data(), t0 + 10 * 1100, t0 + 10 * 1100 + 5), RS_NOT_FOUND); }},
      {"find across it",
       [&](RsRing* r) {
         ASSERT_EQ(rsFindFirstPacket(r, b.data(), t0 + 10 * 1100, t0 + 10 * 1300), RS_OK);
         EXPECT_EQ(b, packet(kDamaged + 2));
       }},
      {"read on from the oldest",
       [&](RsRing* r) {
         // Packets before the damaged chunk come as they are, then the run
         // goes on from the oldest packet left.
         uint32_t expect = 1;
         while (rsReadNextPacket(r, b.data()) == RS_OK) {
           if (stampOf(b.data()) != expect) expect = kDamaged + 2;
           ASSERT_EQ(b, packet(expect)) << expect;
           ++expect;
         }
         EXPECT_EQ(expect, kHeld + 1);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = freshPath("lazy-damage-case");
    std::filesystem::copy_file(clean, path, std::filesystem::copy_options::overwrite_existing);
    garbleEntry(path, kDamaged, 9);
    RsRing* r = nullptr;
    ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK) << c.what;
    EXPECT_EQ(rsGetPacketCount(r), kHeld) << c.what << ": the open read the damaged entry";
    c.touch(r);
    EXPECT_EQ(rsGetPacketCount(r), kHeld - kDamaged - 1) << c.what;
    EXPECT_EQ(r->oldestEntry, kDamaged + 1) << c.what;
    RsRecovery found{};
    ASSERT_EQ(rsGetRecovery(r, &found), RS_OK);
    EXPECT_EQ(found.reasons, RS_CUT_STALE_ENTRY) << c.what;
    EXPECT_EQ(found.cutOldest, kDamaged + 1) << c.what;
    ASSERT_EQ(rsReadPacket(r, b.data(), static_cast<int32_t>(r->oldestEntry)), RS_OK);
    EXPECT_EQ(b, packet(kDamaged + 2)) << c.what;
    ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);
    // The close committed the cut: the reader and the next open see it.
    EXPECT_EQ(stampsReadBack(path), sequences(kDamaged + 2, kHeld)) << c.what;
    rbf::ReaderState* s = nullptr;
    ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
    EXPECT_EQ(s->ulTailIndex, kDamaged + 1) << c.what;
    rbf::closeReader(s);
  }
}

// The same damage found by adds that drop the oldest packets of a full ring
// into the damaged chunk: the cut makes room, and what is left, the file
// header's sample count with it, is what the reader sees after the close.
TEST(LazyIndex, AStaleEntryFoundByDroppingTheOldestCutsAsTheOpenWould) {
  constexpr uint32_t kSlots = 3000, kDamaged = 600;  // slot of packet 601, in the second chunk of entries
  const std::string path = freshPath("lazy-drop");
  RsRing* r = nullptr;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), kSlots, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= kSlots; ++s) ASSERT_EQ(rsAddPacket(r, packet(s).data()), RS_OK);
  ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);
  garbleEntry(path, kDamaged, 10);
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK);
  // Packets 1 to 512 go for the first adds; dropping packet 513 reads the
  // damaged chunk, which cuts packets 513 to 601.
  for (uint32_t s = kSlots + 1; s <= kSlots + 520; ++s) ASSERT_EQ(rsAddPacket(r, packet(s).data()), RS_OK) << s;
  EXPECT_EQ(rsGetPacketCount(r), kSlots + 520 - kDamaged - 1);
  RsRecovery found{};
  ASSERT_EQ(rsGetRecovery(r, &found), RS_OK);
  EXPECT_EQ(found.reasons, RS_CUT_STALE_ENTRY);
  EXPECT_EQ(found.cutOldest, kDamaged + 1 - 512);
  ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);
  EXPECT_EQ(stampsReadBack(path), sequences(kDamaged + 2, kSlots + 520));
  rbf::ReaderState* s = nullptr;
  ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
  EXPECT_EQ(s->ulTailIndex, kDamaged + 1);
  uint8_t header[rbf::FILE_HEADER_SIZE];
  ASSERT_TRUE(rbf::readFileHeader(s, header));
  uint32_t samples = 0;
  for (uint32_t seq = kDamaged + 2; seq <= kSlots + 520; ++seq) samples += samplesOf(packet(seq).data());
  EXPECT_EQ(LE_GET(header, rbf::FileHeader, ulSampleCount), samples);
  rbf::closeReader(s);
}
