// The newest sequence a follower reports: it never goes back while the
// writer only appends (a writer process beside it on a real file, and a
// record read torn), and every packet it delivers is the one written under
// its sequence number; it goes back when the ring is made anew or a reopen
// cut packets. POSIX: fork, and files that others write while the writer
// holds them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

#include "packets.h"
#include "rbf_layout.h"
#include "ringstore.h"

using namespace rstest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWriterTime = std::chrono::milliseconds(1500);
constexpr uint32_t kCapacity = 16;

// The child: appends packets 1, 2, ... without syncs until its time is up.
[[noreturn]] void appendFor(const std::string& path) {
  RsRing* r = nullptr;
  if (rsOpenRingBuffer(path.c_str(), &r, 0) != RS_OK) _exit(3);
  const auto end = Clock::now() + kWriterTime;
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t s = 0; s < 1024; ++s) packets.push_back(packet(s));
  for (uint32_t s = 1; Clock::now() < end; ++s) {
    std::vector<uint8_t> p = s < packets.size() ? packets[s] : packet(s);
    if (rsAddPacket(r, p.data()) != RS_OK) _exit(4);
  }
  _exit(rsCloseRingBuffer(r) == RS_OK ? 0 : 5);
}

TEST(FollowerBesideAWriterProcess, NewestNeverGoesBackAndEveryPacketIsTheOneWritten) {
  const std::string path = freshPath("follow-process");
  {
    OpenRing w;
    ASSERT_EQ(rsCreateRingBuffer(path.c_str(), kCapacity, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
    ASSERT_EQ(w.close(), RS_OK);
  }
  RsFollower* f = nullptr;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f), RS_OK);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) appendFor(path);

  std::mt19937 rng(7);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  uint64_t refreshes = 0, delivered = 0;
  uint32_t highest = 0, wentBack = 0, wrong = 0, lowestAfterHigh = UINT32_MAX;
  int status = 0;
  const auto limit = Clock::now() + kWriterTime * 4;
  while (waitpid(writer, &status, WNOHANG) == 0 && Clock::now() < limit) {
    uint32_t oldest = 0, newest = 0;
    if (rsFollowerRefresh(f, &oldest, &newest) != RS_OK) continue;
    ++refreshes;
    if (newest < highest) {
      ++wentBack;
      lowestAfterHigh = std::min(lowestAfterHigh, newest);
    }
    highest = std::max(highest, newest);
    // Mostly refreshes, which race with the writer's commits; every 8th time
    // the newest packet and one picked at random from the rest.
    if (newest == 0 || refreshes % 8 != 0) continue;
    for (uint32_t s : {newest, std::uniform_int_distribution<uint32_t>(oldest, newest)(rng)}) {
      if (rsFollowerRead(f, s, got.data()) != RS_OK) continue;
      ++delivered;
      if (got != packet(s)) ++wrong;
    }
  }
  rsFollowerClose(f);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
  EXPECT_EQ(wentBack, 0u) << "of " << refreshes << " refreshes, down to " << lowestAfterHigh;
  EXPECT_EQ(wrong, 0u) << "of " << delivered << " packets delivered";
  EXPECT_GT(highest, 1000u) << "the writer hardly wrote";
  EXPECT_GT(delivered, 1000u);
  std::printf("%llu refreshes, %llu packets delivered, newest %u\n", static_cast<unsigned long long>(refreshes),
              static_cast<unsigned long long>(delivered), highest);
}

// Offset of the commit record with the largest transaction number (byte 8
// of each of the four records).
uint64_t newestRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> page(4096);
  in.read(page.data(), static_cast<std::streamsize>(page.size()));
  uint64_t best = 0, at = 0;
  for (uint32_t record : {2560u, 2688u, 3072u, 3200u}) {
    uint64_t txn = 0;
    for (int i = 7; i >= 0; --i) txn = txn << 8 | static_cast<uint8_t>(page[record + 8 + i]);
    if (txn > best) best = txn, at = record;
  }
  return at;
}

void garble(const std::string& path, uint64_t offset, size_t n) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::vector<char> junk(n, '\x33');
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(junk.data(), static_cast<std::streamsize>(n));
}

uint32_t newestSeen(RsFollower* f) {
  uint32_t oldest = 0, newest = 0;
  EXPECT_EQ(rsFollowerRefresh(f, &oldest, &newest), RS_OK);
  return newest;
}

TEST(FollowerNewest, ARecordReadTornIsNotTakenAsTheOlderState) {
  const std::string path = freshPath("follow-torn");
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= 11; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  RsFollower* f = nullptr;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f), RS_OK);
  EXPECT_EQ(newestSeen(f), 11u);
  // The newest record as a read in the middle of its write sees it: the
  // records left hold older commits of the same ring.
  garble(path, newestRecord(path) + 20, 40);
  EXPECT_EQ(newestSeen(f), 11u);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  ASSERT_EQ(rsFollowerRead(f, 11, got.data()), RS_OK);
  EXPECT_EQ(got, packet(11));
  ASSERT_EQ(rsAddPacket(w.ring, packet(12).data()), RS_OK);
  EXPECT_EQ(newestSeen(f), 12u);
  rsFollowerClose(f);
}

TEST(FollowerNewest, GoesBackWhenTheRingIsMadeAnewOrAReopenCutsPackets) {
  const std::string path = freshPath("follow-anew");
  OpenRing w;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= 6; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  ASSERT_EQ(w.close(), RS_OK);
  RsFollower* f = nullptr;
  ASSERT_EQ(rsFollowRingBuffer(path.c_str(), &f), RS_OK);
  EXPECT_EQ(newestSeen(f), 6u);
  // The newest packet damaged: the writer's reopen cuts it.
  garble(path, rbf::dataOffsetFor(7) + 5 * RS_PACKET_SIZE + 1000, 16);
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &w.ring, 0), RS_OK);
  EXPECT_EQ(w.ring->newestSequence, 5u);
  EXPECT_EQ(newestSeen(f), 5u);
  ASSERT_EQ(w.close(), RS_OK);
  // Made anew at the same path.
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &w.ring, RS_CREATE_WRAP | RS_CREATE_REPLACE), RS_OK);
  for (uint32_t s = 1; s <= 2; ++s) ASSERT_EQ(rsAddPacket(w.ring, packet(s).data()), RS_OK);
  EXPECT_EQ(newestSeen(f), 2u);
  std::vector<uint8_t> got(RS_PACKET_SIZE);
  ASSERT_EQ(rsFollowerRead(f, 2, got.data()), RS_OK);
  EXPECT_EQ(got, packet(2));
  rsFollowerClose(f);
}

}  // namespace
