// Damaged ring buffer files: the store refuses them with a status, or opens
// what is still consistent, and never reads past the end of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "le.h"
#include "packets.h"
#include "rbf_layout.h"
#include "rbf_reader.h"
#include "ringstore.h"

using namespace rstest;

namespace {

constexpr uint32_t kCapacity = 20;
// The commit records of page 0: four of 96 bytes, at 2560, 2688, 3072 and 3200.
constexpr uint32_t kRecordsStart = 2560, kRecordsEnd = 3200 + 96;
const uint32_t kDataOffset = rbf::dataOffsetFor(kCapacity - 1);

void overwrite(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A ring of 20 slots holding packets 1 to 10, closed.
std::string tenPackets() {
  const std::string path = freshPath("damaged");
  RsRing* r = nullptr;
  EXPECT_EQ(rsCreateRingBuffer(path.c_str(), kCapacity, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
  for (uint32_t s = 1; s <= 10; ++s) EXPECT_EQ(rsAddPacket(r, packet(s).data()), RS_OK);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return path;
}

// Status of opening, and the newest sequence when it opened.
std::pair<RsStatus, uint32_t> reopen(const std::string& path) {
  RsRing* r = nullptr;
  const RsStatus s = rsOpenRingBuffer(path.c_str(), &r, 0);
  if (s != RS_OK) return {s, 0};
  const uint32_t newest = r->newestSequence;
  // Whatever opened reads back what was stored.
  std::vector<uint8_t> b(RS_PACKET_SIZE);
  uint32_t expect = newest - rsGetPacketCount(r) + 1;
  while (rsReadNextPacket(r, b.data()) == RS_OK) EXPECT_EQ(b, packet(expect++));
  EXPECT_EQ(expect, newest + 1);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return {s, newest};
}

// What opening found: the record taken, what it cut and why.
RsRecovery recoveryOf(const std::string& path) {
  RsRing* r = nullptr;
  RsRecovery got{};
  EXPECT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK);
  EXPECT_EQ(rsGetRecovery(r, &got), RS_OK);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return got;
}

// Offset of the commit record with the largest transaction number, the one a
// reopen starts from (the number at byte 8 of each).
uint64_t newestCommitRecord(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> page(4096);
  f.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
  uint64_t newest = 0, at = 0;
  for (uint32_t record : {2560u, 2688u, 3072u, 3200u}) {
    const uint64_t txn = le::load<uint64_t>(&page[record + 8]);
    EXPECT_TRUE(txn == 0 || txn != newest) << "two commit records with one transaction number";
    if (txn > newest) newest = txn, at = record;
  }
  return at;
}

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
    EXPECT_EQ(reopen(path).first, RS_CORRUPT) << d.what;
  }
}

// Sector 0 (the reader's file header and the identity) garbled, as a power
// loss during a commit's write of the header may leave it: the commit
// records repeat the identity, and the reopen writes both again.
TEST(DamagedRing, AGarbledFirstSectorOpensFromTheCommitRecords) {
  for (uint32_t seed : {11u, 12u}) {
    const std::string path = tenPackets();
    overwrite(path, 0, seed == 11 ? noise(512, seed) : std::vector<uint8_t>(512, 0xFF));
    const RsRecovery found = recoveryOf(path);
    EXPECT_EQ(found.identityRebuilt, 1u) << seed;
    EXPECT_EQ(found.reasons, 0u) << seed;
    EXPECT_EQ(reopen(path), (std::pair<RsStatus, uint32_t>{RS_OK, 10})) << seed;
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
// every packet, and the reader accepts the file after the reopen.
TEST(DamagedRing, AnyOneGarbledSectorOfPageZeroKeepsEveryPacket) {
  for (uint32_t sector = 0; sector < 8; ++sector)
    for (int pattern = 0; pattern < 3; ++pattern) {
      const std::string path = tenPackets();
      overwrite(path, sector * 512,
                pattern == 0 ? noise(512, 20 + sector) : std::vector<uint8_t>(512, pattern == 1 ? 0x00 : 0xFF));
      EXPECT_EQ(reopen(path), (std::pair<RsStatus, uint32_t>{RS_OK, 10})) << "sector " << sector << ", " << pattern;
      rbf::ReaderState* s = nullptr;
      ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok) << "sector " << sector;
      EXPECT_EQ(s->ulHeadIndex, 9u);
      rbf::closeReader(s);
    }
}

TEST(DamagedRing, CutShortIsRefused) {
  for (uint64_t size : {uint64_t{0}, uint64_t{3000}, uint64_t{8191}, uint64_t{kDataOffset} + 5 * RS_PACKET_SIZE}) {
    const std::string path = tenPackets();
    std::filesystem::resize_file(path, size);
    EXPECT_EQ(reopen(path).first, RS_CORRUPT) << size;
  }
  const std::string junk = freshPath("junk");
  std::ofstream(junk, std::ios::binary).write(reinterpret_cast<const char*>(noise(100000, 4).data()), 100000);
  EXPECT_EQ(reopen(junk).first, RS_CORRUPT);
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
    uint32_t reasons;  // RS_CUT_*
    uint32_t cutNewest;
  };
  // Every ring of ten packets is committed the same way, so one of them shows
  // which record is the newest in all of them.
  const uint64_t newestCommit = newestCommitRecord(tenPackets());
  const std::vector<Case> cases = {
      {"torn newest commit record", newestCommit + 40, noise(8, 6), 10, 0, 0},
      {"newest packet not the one committed", uint64_t{kDataOffset} + 9 * RS_PACKET_SIZE + 100, noise(16, 5), 9,
       RS_CUT_NEWEST_DAMAGED, 1},
  };
  for (const Case& c : cases) {
    const std::string path = tenPackets();
    overwrite(path, c.offset, c.bytes);
    const RsRecovery found = recoveryOf(path);
    EXPECT_EQ(found.reasons, c.reasons) << c.what;
    EXPECT_EQ(found.cutNewest, c.cutNewest) << c.what;
    EXPECT_EQ(found.cutOldest, 0u) << c.what;
    EXPECT_EQ(reopen(path), (std::pair<RsStatus, uint32_t>{RS_OK, c.newest})) << c.what;
  }
}

TEST(DamagedRing, AGarbledInfoRecordIsRebuiltForTheReader) {
  const std::string path = tenPackets();
  overwrite(path, rbf::RINGBUFFINFO_OFFSET, noise(rbf::INFO_RECORD_SIZE, 7));
  EXPECT_EQ(reopen(path), (std::pair<RsStatus, uint32_t>{RS_OK, 10}));
  rbf::ReaderState* s = nullptr;
  ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
  EXPECT_EQ(s->ulHeadIndex, 9u);
  EXPECT_EQ(s->ulTailIndex, 0u);
  rbf::closeReader(s);
}

TEST(DamagedRing, AStaleEntryInTheMiddleCutsTheOlderPackets) {
  const std::string path = tenPackets();
  overwrite(path, 4096 + 4 * 8, noise(8, 8));  // entry of packet 5
  RsRing* r = nullptr;
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK);
  EXPECT_EQ(rsGetPacketCount(r), 5u);  // packets 6 to 10
  EXPECT_EQ(r->oldestEntry, 5u);
  RsRecovery found{};
  ASSERT_EQ(rsGetRecovery(r, &found), RS_OK);
  EXPECT_EQ(found.reasons, RS_CUT_STALE_ENTRY);
  EXPECT_EQ(found.cutOldest, 5u);
  EXPECT_EQ(found.cutNewest, 0u);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
}
