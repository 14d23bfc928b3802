// Both builders of a Y-file header record, checked byte by byte at the
// offsets of the record's layout (written out here as numbers).
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "le.h"
#include "rbf_layout.h"
#include "record_bytes.h"
#include "ring_file.h"
#include "yfile_access.h"
#include "yfile_from_rbf.h"

using namespace yfiletest;
using rbf::FileHeader;

namespace {

using Builder = void* (*)(yfile::Allocator);

void* fromRingFile(yfile::Allocator alloc) {
  testsupport::RingFile file;
  return rbf::yFileHeaderFromRbf(file.header(), alloc);
}

// What every builder writes the same way.
void expectCommonSections(const void* record) {
  for (unsigned s : {0u, 1u, 2u, 3u, 11u, 12u}) EXPECT_EQ(slotAt(record, s), nullptr) << "slot " << s;
  const uint8_t* params = slotAt(record, 6);
  EXPECT_TRUE(allAre(params, 16, 16, 0)) << "reserved values 16..31";
  EXPECT_EQ(u32At(params, 44), 0u);
  EXPECT_TRUE(allAre(params, 96, 27, ' '));
  EXPECT_EQ(params[123], 'U');
  const uint8_t* id = slotAt(record, 10);
  EXPECT_TRUE(allAre(id, 16, 32, 0));
  EXPECT_EQ(bytesAt(id, 48, 6), std::string("YFILE\0", 6));
  EXPECT_EQ(bytesAt(id, 56, 4), std::string("5.0\0", 4));
  EXPECT_TRUE(allAre(slotAt(record, 8), 0, 32, 0));
  EXPECT_TRUE(allAre(slotAt(record, 9), 0, 32, 0));
  EXPECT_TRUE(allAre(slotAt(record, 7), 0, 8, 0));
}

}  // namespace

TEST(RbfBuilder, WritesEveryFieldOfTheFileHeaderAtItsOffset) {
  testsupport::RingFile file;  // CZ, KRUC 00 HHZ, STS2, STS-2, counts/(m/s), 100 sps
  RecordingAllocator::reset();
  void* record = rbf::yFileHeaderFromRbf(file.header(), RecordingAllocator::alloc);
  ReleaseAtEnd release{record};
  ASSERT_NE(record, nullptr);
  expectCommonSections(record);

  const uint8_t* info = slotAt(record, 4);
  EXPECT_EQ(bytesAt(info, 8, 10), std::string("KRUC\0"
                                              "00HHZ",
                                              10));
  EXPECT_EQ(bytesAt(info, 18, 5), std::string("CZ\0\0\0", 5));
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 69), "No site name");
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 130), "No comment");
  EXPECT_STREQ(reinterpret_cast<const char*>(info + 161), "STS-2");
  EXPECT_EQ(bytesAt(info, 212, 2), std::string("X\0", 2));

  const uint8_t* location = slotAt(record, 5);
  EXPECT_EQ(floatAt(location, 8), 49.0619f);
  EXPECT_EQ(floatAt(location, 12), 16.3919f);
  EXPECT_EQ(floatAt(location, 16), 341.0f);
  EXPECT_TRUE(allAre(location, 20, 12, 0)) << "depth, azimuth, dip";

  const uint8_t* params = slotAt(record, 6);
  EXPECT_EQ(floatAt(params, 32), 1.5e9f);
  EXPECT_EQ(floatAt(params, 36), 1.0f);
  EXPECT_EQ(floatAt(params, 40), 100.0f);
  EXPECT_STREQ(reinterpret_cast<const char*>(params + 48), "counts/(m/s)");
  EXPECT_STREQ(reinterpret_cast<const char*>(params + 72), "Unknown");

  const uint8_t* response = slotAt(record, 7);
  EXPECT_EQ(bytesAt(response, 8, 9), std::string("STS2.rsp\0", 9));
  EXPECT_TRUE(allAre(response, 17, 268 - 17, 0));
}

TEST(RbfBuilder, CopiesFloatsBitForBit) {
  testsupport::RingFile file;
  const uint32_t nan = 0x7FC01234u, negZero = 0x80000000u, tiny = 0x00000001u;
  le::store<uint32_t>(file.header() + 33, nan);
  le::store<uint32_t>(file.header() + 37, negZero);
  le::store<uint32_t>(file.header() + 41, tiny);
  le::store<uint32_t>(file.header() + 76, nan);
  void* record = rbf::yFileHeaderFromRbf(file.header());
  ReleaseAtEnd release{record};
  EXPECT_EQ(u32At(slotAt(record, 5), 8), nan);
  EXPECT_EQ(u32At(slotAt(record, 5), 12), negZero);
  EXPECT_EQ(u32At(slotAt(record, 5), 16), tiny);
  EXPECT_EQ(u32At(slotAt(record, 6), 32), nan);
}

TEST(RbfBuilder, ResponseFileIsTheNameUpToItsFirstNulThenRsp) {
  const struct {
    const char name[4];
    const char* expected;
  } cases[] = {
      {{'S', 'T', 'S', '2'}, "STS2.rsp"}, {{'A', 'B', 0, 0}, "AB.rsp"}, {{0, 0, 0, 0}, ".rsp"},
      {{'A', 0, 'B', 'C'}, "A.rsp"},  // bytes behind the first NUL do not count
      {{'a', 'b', 'c', 0}, "abc.rsp"},
  };
  for (const auto& c : cases) {
    testsupport::RingFile file;
    std::memcpy(file.header() + 64, c.name, 4);
    void* record = rbf::yFileHeaderFromRbf(file.header());
    ReleaseAtEnd release{record};
    const uint8_t* response = slotAt(record, 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(response + 8), c.expected);
    EXPECT_TRUE(allAre(response, 8 + std::strlen(c.expected), 260 - std::strlen(c.expected), 0)) << c.expected;
  }
}

TEST(RbfBuilder, SampleRateIsRateOverDivisorRoundedToFloat) {
  const struct {
    uint16_t rate, divisor;
    double expected;
  } cases[] = {
      {40, 0, 40.0},       {1, 10, 0.10000000149011612},
      {65535, 0, 65535.0}, {20, 3, static_cast<float>(20.0 / 3.0)},
      {65535, 65535, 1.0}, {0, 0, 0.0},
  };
  for (const auto& c : cases) {
    testsupport::RingFile file;
    le::store<uint16_t>(file.header() + 52, c.rate);
    le::store<uint16_t>(file.header() + 54, c.divisor);
    void* record = rbf::yFileHeaderFromRbf(file.header());
    ReleaseAtEnd release{record};
    EXPECT_EQ(static_cast<double>(floatAt(slotAt(record, 6), 40)), c.expected) << c.rate << "/" << c.divisor;
  }
}

TEST(RbfBuilder, TextsOfTheFileHeaderAreCutAtTwentyBytes) {
  testsupport::RingFile file;
  std::memcpy(file.header() + 80, "ABCDEFGHIJKLMNOPQRSTUVWXY", 26);  // 25 bytes and a NUL
  std::memcpy(file.header() + 108, "units-of-20-bytes-xx", 20);      // no NUL before ulStartTime
  le::store<uint32_t>(file.header() + 128, 0x41414141u);
  void* record = rbf::yFileHeaderFromRbf(file.header());
  ReleaseAtEnd release{record};
  EXPECT_EQ(bytesAt(slotAt(record, 4), 161, 21), std::string("ABCDEFGHIJKLMNOPQRST\0", 21));
  EXPECT_EQ(bytesAt(slotAt(record, 6), 48, 21), std::string("units-of-20-bytes-xx\0", 21));
}

TEST(RbfBuilder, StationIdKeepsTheNulsOfAShortStationCode) {
  testsupport::RingFile file;
  std::memcpy(file.header() + 17, "KR\0\0\0", 5);
  std::memcpy(file.header() + 13, "ABCD", 4);  // a network ID filling its 4 bytes
  void* record = rbf::yFileHeaderFromRbf(file.header());
  ReleaseAtEnd release{record};
  EXPECT_EQ(bytesAt(slotAt(record, 4), 8, 15), std::string("KR\0\0\0"
                                                           "00HHZ"
                                                           "ABCD\0",
                                                           15));
}

TEST(DefaultBuilder, WritesTheDefaultsAtTheirOffsets) {
  RecordingAllocator::reset();
  void* record = yfile::newDefaultRecord(RecordingAllocator::alloc);
  ReleaseAtEnd release{record};
  ASSERT_NE(record, nullptr);
  expectCommonSections(record);

  const uint8_t* info = slotAt(record, 4);
  EXPECT_EQ(bytesAt(info, 8, 11), std::string(10, ' ') + '\0');
  for (size_t offset : {18u, 69u, 130u, 161u}) EXPECT_EQ(info[offset], 0) << "empty text at " << offset;
  EXPECT_EQ(bytesAt(info, 212, 2), std::string("X\0", 2));
  EXPECT_TRUE(allAre(slotAt(record, 5), 8, 24, 0)) << "all six location values 0";
  const uint8_t* params = slotAt(record, 6);
  EXPECT_TRUE(allAre(params, 32, 8, 0)) << "sensitivity and frequency 0";
  EXPECT_EQ(floatAt(params, 40), 100.0f);
  EXPECT_EQ(bytesAt(params, 48, 5), std::string("none\0", 5));
  EXPECT_EQ(bytesAt(params, 72, 5), std::string("none\0", 5));
  EXPECT_TRUE(allAre(slotAt(record, 7), 0, 268, 0)) << "whole response section zero";
}

TEST(Builders, AllocateEightBlocksOfTheirSizesInTheirOwnOrder) {
  const struct {
    const char* name;
    Builder build;
    std::vector<int32_t> sizes;
    std::vector<int> slots;  // -1: the top-level record
  } cases[] = {
      {"ring buffer file", fromRingFile, {52, 219, 32, 128, 268, 64, 32, 32}, {-1, 4, 5, 6, 7, 10, 9, 8}},
      {"defaults", yfile::newDefaultRecord, {52, 219, 32, 128, 64, 268, 32, 32}, {-1, 4, 5, 6, 10, 7, 9, 8}},
  };
  for (const auto& c : cases) {
    RecordingAllocator::reset();
    void* record = c.build(RecordingAllocator::alloc);
    ReleaseAtEnd release{record};
    ASSERT_EQ(RecordingAllocator::calls.size(), 8u) << c.name;
    EXPECT_EQ(RecordingAllocator::calls[0].block, record) << c.name;
    std::set<int32_t> lines;
    for (size_t i = 0; i < 8; ++i) {
      const AllocCall& call = RecordingAllocator::calls[i];
      EXPECT_EQ(call.size, c.sizes[i]) << c.name << " call " << i;
      if (i > 0) {
        EXPECT_EQ(RecordingAllocator::slotOf(record, call.block), c.slots[i]) << c.name << " call " << i;
      }
      EXPECT_FALSE(call.file.empty());
      lines.insert(call.line);
    }
    EXPECT_EQ(lines.size(), 8u) << c.name << ": every call passes its own source line";
  }
}

// The reader cannot free blocks (release belongs to the ring store), so a
// failed section leaves its slot null and the rest of the record complete.
TEST(RbfBuilder, AFailedSectionLeavesItsSlotNullAndTheRecordReleasable) {
  const int slotOfCall[] = {-1, 4, 5, 6, 7, 10, 9, 8};
  RecordingAllocator::reset(0);
  EXPECT_EQ(fromRingFile(RecordingAllocator::alloc), nullptr);
  EXPECT_EQ(RecordingAllocator::calls.size(), 1u) << "nothing allocated after the top-level record failed";
  for (int fail = 1; fail < 8; ++fail) {
    RecordingAllocator::reset(fail);
    void* record = fromRingFile(RecordingAllocator::alloc);
    ReleaseAtEnd release{record};
    ASSERT_NE(record, nullptr);
    for (unsigned slot = 4; slot <= 10; ++slot)
      EXPECT_EQ(slotAt(record, slot) == nullptr, static_cast<int>(slot) == slotOfCall[fail])
          << "failing call " << fail << ", slot " << slot;
    for (unsigned s : {0u, 1u, 2u, 3u, 11u, 12u}) EXPECT_EQ(slotAt(record, s), nullptr);
    // The sections that were had are filled as usual.
    if (const uint8_t* info = slotAt(record, 4)) {
      EXPECT_STREQ(reinterpret_cast<const char*>(info + 69), "No site name");
    }
    if (const uint8_t* identification = slotAt(record, 10)) {
      EXPECT_STREQ(reinterpret_cast<const char*>(identification + 48), "YFILE");
    }
  }
}

// The peer can release: any failed block gives no record and frees the rest
// (the leak check of this executable under valgrind sees them freed).
TEST(DefaultBuilder, AnyFailedBlockGivesNoRecordAndStopsAllocating) {
  for (int fail = 0; fail < 8; ++fail) {
    RecordingAllocator::reset(fail);
    EXPECT_EQ(yfile::newDefaultRecord(RecordingAllocator::alloc), nullptr) << "failing call " << fail;
    EXPECT_EQ(RecordingAllocator::calls.size(), static_cast<size_t>(fail + 1));
  }
}
