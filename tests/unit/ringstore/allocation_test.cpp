// Every allocation of the ring store failing in turn: this executable
// replaces the process's operator new (failing_allocations.h; the store's
// library takes it too), so that once armed the k-th allocation from then
// on throws std::bad_alloc. A session of calls through the C interface,
// with k from the first allocation to past the last, must never let an
// exception out (a JNI caller's VM would abort), report RS_NO_MEMORY where
// an allocation failed, and leave a file that reopens with packets exactly
// as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "packets.h"
#include "ringstore.h"

using namespace rstest;

namespace {

constexpr uint32_t kPackets = 80;  // a ring of 64: it wraps, writes its seal table and group writes

// The packets of a session, made before it: nothing but the store's calls
// allocates while one runs.
struct Packets {
  std::vector<std::vector<uint8_t>> bytes;
  Packets() {
    for (uint32_t stamp = 1; stamp <= kPackets + 2; ++stamp) bytes.push_back(packet(stamp));
    bytes[kPackets] = packet(kPackets + 1, kBaseTime + 10.0 * (kPackets - 30));  // late
  }
  const uint8_t* of(uint32_t stamp) const { return bytes[stamp - 1].data(); }
};

// The statuses of one session: writing (with a late packet), finding, a
// reload and a close; a reopen that reads, finds and adds; a follower.
void session(const std::string& path, const Packets& p, std::vector<RsStatus>& s) {
  s.clear();  // reserved by the caller: pushing allocates nothing
  RsRing* r = nullptr;
  s.push_back(rsCreateRingBuffer(path.c_str(), 64, 0, 2, 2, &r, RS_CREATE_WRAP | RS_CREATE_REPLACE));
  s.push_back(rsSetAppendBuffer(r, 4, 0));
  for (uint32_t stamp = 1; stamp <= kPackets; ++stamp) s.push_back(rsAddPacket(r, p.of(stamp)));
  s.push_back(rsInsertPacket(r, p.of(kPackets + 1), 0));
  s.push_back(rsFlushAppendBuffer(r));
  s.push_back(rsFlushInsertBuffer(r));
  uint8_t b[RS_PACKET_SIZE];
  const uint32_t middle = kBaseTime + 10 * (kPackets - 20);
  s.push_back(rsFindFirstPacket(r, b, middle, middle + 100));
  s.push_back(rsReadInfo(r));
  s.push_back(rsCloseRingBuffer(r));
  r = nullptr;
  s.push_back(rsOpenRingBuffer(path.c_str(), &r, 0));
  s.push_back(rsFindFirstPacket(r, b, middle, middle + 100));
  s.push_back(rsReadNextPacket(r, b));
  s.push_back(rsAddPacket(r, p.of(kPackets + 2)));
  RsFollower* f = nullptr;
  s.push_back(rsFollowRingBuffer(path.c_str(), &f));
  uint32_t oldest = 0, newest = 0;
  s.push_back(rsFollowerRefresh(f, &oldest, &newest));
  s.push_back(rsFollowerRead(f, newest, b));
  RsRecovery recovery{};
  s.push_back(rsFollowerGetRecovery(f, &recovery));
  rsFollowerClose(f);
  s.push_back(rsCloseRingBuffer(r));
}

}  // namespace

TEST(AllocationFailure, EveryAllocationFailingInTurnEndsItsCallWithAStatus) {
  const std::string path = freshPath("allocation");
  const Packets packets;
  std::vector<RsStatus> statuses;
  statuses.reserve(2 * kPackets);
  failalloc::arm(std::numeric_limits<long>::max());  // counts only
  session(path, packets, statuses);
  const long needed = failalloc::disarm();
  for (const RsStatus s : statuses) ASSERT_EQ(s, RS_OK) << "the session without failures";
  ASSERT_GT(needed, 0);
  const std::set<RsStatus> allowed = {RS_OK, RS_NO_MEMORY, RS_BAD_HANDLE, RS_NOT_FOUND, RS_IO_ERROR, RS_BAD_ARGUMENT};
  int runsReportingIt = 0;
  for (long k = 0; k <= needed; ++k) {
    std::remove(path.c_str());  // each session starts without the file
    failalloc::arm(k);
    try {
      session(path, packets, statuses);
    } catch (...) {
      failalloc::disarm();
      FAIL() << "an exception left the ring store at allocation " << k << " of " << needed;
    }
    const bool failed = failalloc::disarm() > k;  // the armed allocation happened
    bool noMemory = false;
    for (const RsStatus s : statuses) {
      EXPECT_TRUE(allowed.count(s) == 1) << "status " << s << " at allocation " << k;
      noMemory = noMemory || s == RS_NO_MEMORY;
    }
    runsReportingIt += failed && noMemory;
    // Whatever the session left reopens, holding packets as written, in order.
    RsRing* r = nullptr;
    const RsStatus opened = rsOpenRingBuffer(path.c_str(), &r, 0);
    ASSERT_TRUE(opened == RS_OK || opened == RS_NOT_FOUND) << "reopen gives " << opened << " after allocation " << k;
    if (opened != RS_OK) continue;
    uint8_t b[RS_PACKET_SIZE];
    uint32_t last = 0;
    for (uint32_t n = rsGetPacketCount(r); n > 0; --n) {
      ASSERT_EQ(rsReadNextPacket(r, b), RS_OK) << "after allocation " << k;
      const uint32_t stamp = stampOf(b);
      ASSERT_TRUE(stamp >= 1 && stamp <= kPackets + 2) << "after allocation " << k;
      EXPECT_EQ(packets.bytes[stamp - 1], std::vector<uint8_t>(b, b + RS_PACKET_SIZE)) << "after allocation " << k;
      EXPECT_TRUE(stamp > last || stamp == kPackets + 1) << "packet " << stamp << " after " << last;
      last = stamp == kPackets + 1 ? last : stamp;
    }
    EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  }
  // Most failing allocations are the store's own, reported as such (some
  // are caught where they cost nothing but a smaller read-ahead).
  EXPECT_GT(runsReportingIt, needed / 2) << "of " << needed;
}
