// Following a ring beside its writer: the follower opens while the writer
// holds the file, sees what is committed, and never delivers a packet that
// is not whole: not one damaged in the file, not the newest one torn, and
// not one the writer overwrites while it is read.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "packets.h"
#include "rbf_layout.h"
#include "ringstore.h"

using namespace rstest;

namespace {

struct Follower {
  RsFollower* f = nullptr;
  ~Follower() { rsFollowerClose(f); }
};

void overwrite(const std::string& path, uint64_t offset, size_t n) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::vector<char> junk(n, '\x5a');
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(junk.data(), static_cast<std::streamsize>(n));
}

TEST(RingFollower, FollowsBesideTheWriterAndReadsWhatIsCommitted) {
  const std::string path = freshPath("follow");
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
  Follower f;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f.f), RS_OK);  // the writer holds its lock meanwhile
  uint32_t oldest = 9, newest = 9;
  ASSERT_EQ(rsFollowerRefresh(f.f, &oldest, &newest), RS_OK);
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(newest, 0u);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  EXPECT_EQ(rsFollowerRead(f.f, 1, got.data()), RS_NOT_FOUND);

  for (uint32_t s = 1; s <= 11; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  ASSERT_EQ(rsFollowerRefresh(f.f, &oldest, &newest), RS_OK);
  EXPECT_EQ(oldest, 4u);  // eight slots: 1 to 3 are gone
  EXPECT_EQ(newest, 11u);
  for (uint32_t s = 1; s <= 12; ++s) {
    const RsStatus st = rsFollowerRead(f.f, s, got.data());
    if (s < 4 || s > 11) {
      EXPECT_EQ(st, RS_NOT_FOUND) << s;
    } else {
      ASSERT_EQ(st, RS_OK) << s;
      EXPECT_EQ(got, packet(s)) << s;
      uint32_t t = 0;
      ASSERT_EQ(rsFollowerIndexTime(f.f, s, &t), RS_OK);
      EXPECT_EQ(t, kBaseTime + s * kSecondsPerPacket);
    }
  }
  EXPECT_EQ(rsFollowRingBuffer((path + ".none").c_str(), &f.f), RS_NOT_FOUND);
}

TEST(RingFollower, RefusesPacketsThatDoNotCheck) {
  const std::string path = freshPath("follow-damaged");
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, 0), RS_OK);
  for (uint32_t s = 1; s <= 5; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  ASSERT_EQ(w.close(), RS_OK);  // on Windows the writer lets nobody else write
  Follower f;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f.f), RS_OK);
  const uint64_t data = rbf::dataOffsetFor(7);
  // The header of packet 2 (its sample count), and the frames of the newest one (its CRC).
  overwrite(path, data + 1 * RS_PACKET_SIZE + 30, 2);
  overwrite(path, data + 4 * RS_PACKET_SIZE + 2000, 16);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  EXPECT_EQ(rsFollowerRead(f.f, 2, got.data()), RS_CORRUPT);
  EXPECT_EQ(rsFollowerRead(f.f, 5, got.data()), RS_CORRUPT);
  ASSERT_EQ(rsFollowerRead(f.f, 3, got.data()), RS_OK);
  EXPECT_EQ(got, packet(3));
  // A page 0 that checks nowhere (identity and every commit record): no view at all.
  overwrite(path, 256, 3296 - 256);
  uint32_t oldest = 0, newest = 0;
  EXPECT_EQ(rsFollowerRefresh(f.f, &oldest, &newest), RS_CORRUPT);
  Follower g;
  EXPECT_EQ(rsFollowRingBuffer(path.c_str(), &g.f), RS_CORRUPT);
}

#if !defined(_WIN32)  // the file is damaged while its writer holds it
// Packets whose index entries and seals the writer has not written yet (it
// writes them in groups) are checked by the commit's CRC of their seals: a
// damaged one is refused, though its header and entry say nothing.
TEST(RingFollower, ChecksPacketsNotYetIndexedByTheCommitsCrcOfTheirSeals) {
  const std::string path = freshPath("follow-unindexed");
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= 5; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  Follower f;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f.f), RS_OK);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  for (uint32_t s = 1; s <= 5; ++s) {
    ASSERT_EQ(rsFollowerRead(f.f, s, got.data()), RS_OK) << s;
    EXPECT_EQ(got, packet(s)) << s;
    uint32_t t = 0;
    ASSERT_EQ(rsFollowerIndexTime(f.f, s, &t), RS_OK) << s;
    EXPECT_EQ(t, kBaseTime + s * kSecondsPerPacket) << s;
  }
  // The frames of packet 2 (not its header, not the newest packet).
  overwrite(path, rbf::dataOffsetFor(7) + 1 * RS_PACKET_SIZE + 2000, 16);
  EXPECT_EQ(rsFollowerRead(f.f, 2, got.data()), RS_CORRUPT);
  ASSERT_EQ(rsFollowerRead(f.f, 3, got.data()), RS_OK);  // its seal checked before
  EXPECT_EQ(got, packet(3));
  ASSERT_EQ(rsAddPacket(w.ring, packet(6).data()), RS_OK);
  uint32_t oldest = 0, newest = 0;
  ASSERT_EQ(rsFollowerRefresh(f.f, &oldest, &newest), RS_OK);
  EXPECT_EQ(newest, 6u);
  ASSERT_EQ(rsFollowerRead(f.f, 6, got.data()), RS_OK);
  EXPECT_EQ(got, packet(6));
  EXPECT_EQ(rsFollowerRead(f.f, 2, got.data()), RS_CORRUPT);
  // A follower that never saw packet 2 whole can vouch for none of them.
  Follower g;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &g.f), RS_OK);
  EXPECT_EQ(rsFollowerRead(g.f, 3, got.data()), RS_CORRUPT);
}
#endif

// A writer laps a small ring as fast as it can while the follower reads: a
// packet it delivers is always exactly the packet of that sequence number.
TEST(RingFollower, NeverDeliversAPacketOverwrittenWhileRead) {
  const std::string path = freshPath("follow-race");
  constexpr uint32_t kPackets = 6000;
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t s = 0; s <= kPackets; ++s) packets.push_back(packet(s));
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 3, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
  Follower f;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f.f), RS_OK);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t s = 1; s <= kPackets; ++s) rsAddPacket(w.ring, packets[s].data());
    done = true;
  });
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  uint32_t delivered = 0, wrong = 0, lost = 0;
  while (!done) {
    uint32_t oldest = 0, newest = 0;
    if (rsFollowerRefresh(f.f, &oldest, &newest) != RS_OK || oldest == 0) continue;
    // The oldest slot is the next one the writer overwrites.
    for (uint32_t s = oldest; s <= newest; ++s) {
      const RsStatus st = rsFollowerRead(f.f, s, got.data());
      if (st == RS_OK) {
        ++delivered;
        if (got != packets[s]) ++wrong;
      } else {
        ++lost;
      }
    }
  }
  writer.join();
  EXPECT_EQ(wrong, 0u) << delivered << " delivered, " << lost << " refused";
  EXPECT_GT(delivered, 100u);
}

}  // namespace
