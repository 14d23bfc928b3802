// Damaged ring buffer files: the store refuses them with a status, or opens
// what is still consistent, and never reads past the end of the file. Every
// case checks the rule the open names for what it cut (RsRecovery), and that
// a follower's read-only analysis of the same file said the same before,
// leaving the file's bytes as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <vector>

#include "le.h"
#include "packets.h"
#include "rbf_layout.h"
#include "rbf_reader.h"
#include "ringstore.h"

using namespace rstest;

// Found by argument-dependent lookup (RsRecovery is in the global namespace).
static bool operator==(const RsRecovery& a, const RsRecovery& b) {
  return a.record == b.record && a.records == b.records && a.recordsValid == b.recordsValid &&
         a.newerSkipped == b.newerSkipped && a.cutNewest == b.cutNewest && a.cutOldest == b.cutOldest &&
         a.reasons == b.reasons && a.entriesRebuilt == b.entriesRebuilt && a.identityRebuilt == b.identityRebuilt;
}

static std::ostream& operator<<(std::ostream& o, const RsRecovery& r) {
  return o << "record " << r.record << " of " << r.records << " (" << r.recordsValid << " valid, " << r.newerSkipped
           << " skipped), cut " << r.cutNewest << " newest, " << r.cutOldest << " oldest, reasons " << r.reasons
           << ", " << r.entriesRebuilt << " entries rebuilt, identity rebuilt " << r.identityRebuilt;
}

namespace {

constexpr uint32_t kCapacity = 20;
// The commit records of page 0: four of 96 bytes, at 2560, 2688, 3072 and 3200.
constexpr uint32_t kRecordsStart = 2560, kRecordsEnd = 3200 + 96;
const uint32_t kDataOffset = rbf::dataOffsetFor(kCapacity - 1);

// A ring of 20 slots holding packets 1 to 10, closed.
std::string tenPackets() {
  const std::string path = freshPath("damaged");
  RsRing* r = nullptr;
  EXPECT_EQ(rsCreateRingBuffer(path.c_str(), kCapacity, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= 10; ++s) EXPECT_EQ(rsAddPacket(r, packet(s).data()), RS_OK);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return path;
}

// What a follower's read-only analysis says an open for writing would find.
struct Analysis {
  RsStatus status = RS_OK;
  RsRecovery found{};
};

Analysis analyse(const std::string& path) {
  Analysis a;
  RsFollower* f = nullptr;
  a.status = rsFollowRingBuffer(path.c_str(), &f);
  if (a.status != RS_OK) return a;
  a.status = rsFollowerGetRecovery(f, &a.found);
  rsFollowerClose(f);
  return a;
}

// What opening for writing did: its status, the newest sequence and the
// packets it kept, and what it found (rsGetRecovery).
struct Reopened {
  RsStatus status = RS_OK;
  uint32_t newest = 0, count = 0;
  RsRecovery found{};
};

// Opens the file for writing, after its read-only analysis, which must leave
// every byte as it was and tell what the open then finds.
Reopened reopen(const std::string& path) {
  const std::vector<uint8_t> before = fileBytes(path);
  const Analysis analysis = analyse(path);
  EXPECT_TRUE(fileBytes(path) == before) << "the read-only analysis changed the file";
  Reopened o;
  RsRing* r = nullptr;
  o.status = rsOpenRingBuffer(path.c_str(), &r, 0);
  EXPECT_EQ(analysis.status, o.status) << "the analysis and the open disagree on the status";
  if (o.status != RS_OK) return o;
  o.newest = r->newestSequence;
  o.count = rsGetPacketCount(r);
  EXPECT_EQ(rsGetRecovery(r, &o.found), RS_OK);
  EXPECT_EQ(analysis.found, o.found) << "the analysis and the open disagree";
  // Whatever opened reads back what was stored.
  std::vector<uint8_t> b(RS_PACKET_SIZE);
  uint32_t expect = o.newest - o.count + 1;
  while (rsReadNextPacket(r, b.data()) == RS_OK) EXPECT_EQ(b, packet(expect++));
  EXPECT_EQ(expect, o.newest + 1);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return o;
}

// A copy of a ring of `capacity` slots as a writer killed after adding
// packets 1 to `packets`, with a flush after `flushed` of them, leaves it:
// what was written is in the file, the newest commit not the last write.
std::string leftByAKill(uint32_t capacity, uint32_t packets, uint32_t flushed) {
  const std::string path = freshPath("writing"), copy = freshPath("killed");
  RsRing* r = nullptr;
  EXPECT_EQ(rsCreateRingBuffer(path.c_str(), static_cast<int32_t>(capacity), 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= packets; ++s) {
    EXPECT_EQ(rsAddPacket(r, packet(s).data()), RS_OK);
    if (s == flushed) {
      EXPECT_EQ(rsFlushAppendBuffer(r), RS_OK);
    }
  }
  std::filesystem::copy_file(path, copy);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return copy;
}

constexpr uint32_t kRecordOffsets[4] = {2560, 2688, 3072, 3200};

// The commit records (0 to 3) ever written, by their transaction numbers
// (at byte 8 of each; 0 in a record never written), newest first: a reopen
// starts from the first.
std::vector<int> recordsNewestFirst(const std::string& path) {
  const std::vector<uint8_t> page = fileBytes(path);
  const auto txn = [&](int r) { return le::load<uint64_t>(&page[kRecordOffsets[r] + 8]); };
  std::vector<int> order;
  for (int r = 0; r < 4; ++r)
    if (txn(r) != 0) order.push_back(r);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return txn(a) > txn(b); });
  EXPECT_GE(order.size(), 2u);
  if (order.size() >= 2) {
    EXPECT_NE(txn(order[0]), txn(order[1])) << "two commit records with one transaction number";
  }
  return order;
}

// Offset of the commit record a reopen starts from.
uint64_t newestCommitRecord(const std::string& path) { return kRecordOffsets[recordsNewestFirst(path)[0]]; }

}  // namespace

TEST(DamagedRing, RefusedWhenNothingConsistentIsLeft) {
  struct Damage {
    const char* what;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Damage> cases = {
      {"identity and every commit record", 256, noise(kRecordsEnd - 256, 1)},
      {"every commit record", kRecordsStart, noise(kRecordsEnd - kRecordsStart, 2)},
      {"the whole index", 4096, noise(kCapacity * 8, 3)},
  };
  for (const Damage& d : cases) {
    const std::string path = tenPackets();
    overwrite(path, d.offset, d.bytes);
    EXPECT_EQ(reopen(path).status, RS_CORRUPT) << d.what;
  }
}

// Sector 0 (the reader's file header and the identity) garbled, as a power
// loss during a commit's write of the header may leave it: the commit
// records repeat the identity, and the reopen writes both again.
TEST(DamagedRing, AGarbledFirstSectorOpensFromTheCommitRecords) {
  for (uint32_t seed : {11u, 12u}) {
    const std::string path = tenPackets();
    overwrite(path, 0, seed == 11 ? noise(512, seed) : std::vector<uint8_t>(512, 0xFF));
    const Reopened o = reopen(path);
    EXPECT_EQ(o.status, RS_OK) << seed;
    EXPECT_EQ(o.newest, 10u) << seed;
    EXPECT_EQ(o.found.identityRebuilt, 1u) << seed;
    EXPECT_EQ(o.found.reasons, 0u) << seed;
    EXPECT_EQ(o.found.cutNewest + o.found.cutOldest, 0u) << seed;
    EXPECT_EQ(reopen(path).found.identityRebuilt, 0u) << "written again: " << seed;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> identity(8);
    f.seekg(256);
    f.read(identity.data(), 8);
    EXPECT_EQ(std::string(identity.data(), 8), "VRINGST1");
    rbf::ReaderState* s = nullptr;
    ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
    EXPECT_EQ(s->ulHeadIndex, 9u);
    rbf::closeReader(s);
  }
}

// Any one sector of page 0 garbled, as a power loss may leave the sector
// being written: random bytes, all zeros, all ones. The ring opens with
// every packet and nothing cut, from the newest record the sector left
// (sector 5 holds records 0 and 1, sector 6 records 2 and 3; a ring of ten
// packets has written three of them), and the reader accepts the file
// after the reopen.
TEST(DamagedRing, AnyOneGarbledSectorOfPageZeroKeepsEveryPacket) {
  const std::vector<int> byAge = recordsNewestFirst(tenPackets());  // the same in every ring of ten packets
  for (uint32_t sector = 0; sector < 8; ++sector)
    for (int pattern = 0; pattern < 3; ++pattern) {
      const std::string path = tenPackets();
      overwrite(path, sector * 512,
                pattern == 0 ? noise(512, 20 + sector) : std::vector<uint8_t>(512, pattern == 1 ? 0x00 : 0xFF));
      const Reopened o = reopen(path);
      const std::string what = "sector " + std::to_string(sector) + ", pattern " + std::to_string(pattern);
      EXPECT_EQ(o.status, RS_OK) << what;
      EXPECT_EQ(o.newest, 10u) << what;
      EXPECT_EQ(o.count, 10u) << what;
      const auto outside = [&](int r) { return 5u + r / 2 != sector; };
      EXPECT_EQ(o.found.record, *std::find_if(byAge.begin(), byAge.end(), outside)) << what;
      EXPECT_EQ(o.found.recordsValid, std::count_if(byAge.begin(), byAge.end(), outside)) << what;
      EXPECT_EQ(o.found.reasons, 0u) << what;
      EXPECT_EQ(o.found.cutNewest + o.found.cutOldest + o.found.newerSkipped, 0u) << what;
      EXPECT_EQ(o.found.identityRebuilt, sector == 0 ? 1u : 0u) << what;
      rbf::ReaderState* s = nullptr;
      ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok) << what;
      EXPECT_EQ(s->ulHeadIndex, 9u);
      rbf::closeReader(s);
    }
}

TEST(DamagedRing, CutShortIsRefused) {
  for (uint64_t size : {uint64_t{0}, uint64_t{3000}, uint64_t{8191}, uint64_t{kDataOffset} + 5 * RS_PACKET_SIZE}) {
    const std::string path = tenPackets();
    std::filesystem::resize_file(path, size);
    EXPECT_EQ(reopen(path).status, RS_CORRUPT) << size;
  }
  const std::string junk = freshPath("junk");
  std::ofstream(junk, std::ios::binary).write(reinterpret_cast<const char*>(noise(100000, 4).data()), 100000);
  EXPECT_EQ(reopen(junk).status, RS_CORRUPT);
}

TEST(DamagedRing, FallsBackToTheOlderCommitWhenTheNewestFails) {
  // A torn newest commit record: the record before holds (close's last
  // commit only marked the ring as closed, so nothing is lost). A newest
  // packet that is not the one committed: one packet fewer.
  struct Case {
    const char* what;
    uint64_t offset;
    std::vector<uint8_t> bytes;
    uint32_t newest;
    int age;             // of the record taken: 0 the newest, 1 the one before
    uint32_t recordsLost;  // of those written
    uint32_t reasons;    // RS_CUT_*
    uint32_t cutNewest;
  };
  // Every ring of ten packets is committed the same way, so one of them shows
  // which record is the newest in all of them.
  const std::vector<int> byAge = recordsNewestFirst(tenPackets());
  const uint64_t newestCommit = kRecordOffsets[byAge[0]];
  const std::vector<Case> cases = {
      {"torn newest commit record", newestCommit + 40, noise(8, 6), 10, 1, 1, 0, 0},
      {"newest packet not the one committed", uint64_t{kDataOffset} + 9 * RS_PACKET_SIZE + 100, noise(16, 5), 9, 0, 0,
       RS_CUT_NEWEST_DAMAGED, 1},
  };
  for (const Case& c : cases) {
    const std::string path = tenPackets();
    overwrite(path, c.offset, c.bytes);
    const Reopened o = reopen(path);
    EXPECT_EQ(o.status, RS_OK) << c.what;
    EXPECT_EQ(o.newest, c.newest) << c.what;
    EXPECT_EQ(o.found.record, byAge[c.age]) << c.what;
    EXPECT_EQ(o.found.recordsValid, byAge.size() - c.recordsLost) << c.what;
    EXPECT_EQ(o.found.reasons, c.reasons) << c.what;
    EXPECT_EQ(o.found.cutNewest, c.cutNewest) << c.what;
    EXPECT_EQ(o.found.cutOldest, 0u) << c.what;
  }
}

TEST(DamagedRing, AGarbledInfoRecordIsRebuiltForTheReader) {
  const std::string path = tenPackets();
  overwrite(path, rbf::RINGBUFFINFO_OFFSET, noise(rbf::INFO_RECORD_SIZE, 7));
  const Reopened o = reopen(path);
  EXPECT_EQ(o.status, RS_OK);
  EXPECT_EQ(o.newest, 10u);
  EXPECT_EQ(o.found.reasons, 0u);  // the reader's view only: nothing cut
  EXPECT_EQ(o.found.cutNewest + o.found.cutOldest, 0u);
  rbf::ReaderState* s = nullptr;
  ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
  EXPECT_EQ(s->ulHeadIndex, 9u);
  EXPECT_EQ(s->ulTailIndex, 0u);
  rbf::closeReader(s);
}

TEST(DamagedRing, AStaleEntryInTheMiddleCutsTheOlderPackets) {
  const std::string path = tenPackets();
  overwrite(path, 4096 + 4 * 8, noise(8, 8));  // entry of packet 5
  const Reopened o = reopen(path);
  EXPECT_EQ(o.status, RS_OK);
  EXPECT_EQ(o.count, 5u);  // packets 6 to 10
  EXPECT_EQ(o.newest, 10u);
  EXPECT_EQ(o.found.reasons, RS_CUT_STALE_ENTRY);
  EXPECT_EQ(o.found.cutOldest, 5u);
  EXPECT_EQ(o.found.cutNewest, 0u);
  RsRing* r = nullptr;
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK);
  EXPECT_EQ(r->oldestEntry, 5u);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
}

// Each rule that cuts packets, on a file that calls for it alone: the open
// names it, cuts the packets it names at the end it names, and keeps the
// rest; the read-only analysis said so before (reopen).
TEST(DamagedRing, EachCutNamesItsRule) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
    uint32_t newest, count;
    uint32_t reasons;  // RS_CUT_*
    uint32_t cutNewest, cutOldest, newerSkipped;
  };
  const std::vector<Case> cases = {
      // Packets 6 to 10 written after the flush, packet 8 torn: the five unsynced go.
      {"an unsynced packet torn",
       [] {
         const std::string path = leftByAKill(kCapacity, 10, 5);
         overwrite(path, uint64_t{kDataOffset} + 7 * RS_PACKET_SIZE + 200, noise(64, 30));
         return path;
       },
       5, 5, RS_CUT_UNSYNCED_TORN, 5, 0, 0},
      // 25 packets in 20 slots, the newest record garbled: the record before
      // names packets 5 to 24, and packet 25 took the slot of packet 5.
      {"the oldest slot taken after the record taken",
       [] {
         const std::string path = leftByAKill(kCapacity, 25, 0);
         overwrite(path, newestCommitRecord(path), noise(96, 31));
         return path;
       },
       24, 19, RS_CUT_SLOTS_TAKEN, 0, 1, 0},
      {"the newest packet damaged", [] {
         const std::string path = tenPackets();
         overwrite(path, uint64_t{kDataOffset} + 9 * RS_PACKET_SIZE + 300, noise(16, 32));
         return path;
       },
       9, 9, RS_CUT_NEWEST_DAMAGED, 1, 0, 0},
      {"a stale entry of a synced packet",
       [] {
         const std::string path = tenPackets();
         overwrite(path, 4096 + 2 * 8, noise(8, 33));  // entry of packet 3
         return path;
       },
       10, 7, RS_CUT_STALE_ENTRY, 0, 3, 0},
      // The entry of packet 10 garbled empties the runs of close's record and
      // of the add's before it: the record of the add of packet 9 holds.
      {"the newest entry garbled",
       [] {
         const std::string path = tenPackets();
         overwrite(path, 4096 + 9 * 8, noise(8, 34));
         return path;
       },
       9, 9, RS_CUT_OLDER_RECORD, 0, 0, 2},
  };
  for (const Case& c : cases) {
    const Reopened o = reopen(c.make());
    ASSERT_EQ(o.status, RS_OK) << c.what;
    EXPECT_EQ(o.newest, c.newest) << c.what;
    EXPECT_EQ(o.count, c.count) << c.what;
    EXPECT_EQ(o.found.reasons, c.reasons) << c.what << ": " << o.found;
    EXPECT_EQ(o.found.cutNewest, c.cutNewest) << c.what;
    EXPECT_EQ(o.found.cutOldest, c.cutOldest) << c.what;
    EXPECT_EQ(o.found.newerSkipped, c.newerSkipped) << c.what;
  }
}

// The analysis refuses what the follower API refuses of any call.
TEST(DamagedRing, RecoveryAnalysisArguments) {
  RsRecovery found{};
  EXPECT_EQ(rsFollowerGetRecovery(nullptr, &found), RS_BAD_ARGUMENT);
  RsFollower* f = nullptr;
  ASSERT_EQ(rsFollowRingBuffer(tenPackets().c_str(), &f), RS_OK);
  EXPECT_EQ(rsFollowerGetRecovery(f, nullptr), RS_BAD_ARGUMENT);
  ASSERT_EQ(rsFollowerGetRecovery(f, &found), RS_OK);
  EXPECT_EQ(found.records, 4u);
  EXPECT_EQ(found.reasons, 0u);
  rsFollowerClose(f);
}
