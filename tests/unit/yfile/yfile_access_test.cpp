// The peer's accessors on records that Java cannot easily make: no record at
// all, records lacking a section, records in memory that may not be written;
// and the allocator's own record of the blocks it handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "basert.h"
#include "record_bytes.h"
#include "ringstore.h"
#include "yfile_access.h"

using namespace yfiletest;
namespace fields = yfile::fields;

namespace {

std::string text(const void* record, const yfile::Field& f) {
  char out[yfile::kMaxTextWidth + 1];
  std::memset(out, 'x', sizeof out);
  yfile::getText(record, f, out);
  return out;
}

// A default record with the section of `slot` taken out (and freed).
void* withoutSection(unsigned slot) {
  void* record = yfile::newDefaultRecord();
  baseFree(const_cast<uint8_t*>(slotAt(record, slot)));
  yfile::setSection(record, slot, nullptr);
  return record;
}

const yfile::Field kTextFields[] = {
    fields::kStationName, fields::kStationId, fields::kOrientation,      fields::kNetworkId, fields::kComments,
    fields::kSensorType,  fields::kFormat,    fields::kSensitivityUnits, fields::kCalUnits,  fields::kResponseFile};
const yfile::Field kFloatFields[] = {
    fields::kSensitivity, fields::kSensitivityFreq, fields::kLatitude, fields::kLongitude,
    fields::kElevation,   fields::kDepth,           fields::kAzimuth,  fields::kDip};

}  // namespace

TEST(Accessors, NoRecordReadsEmptyAndZeroAndIgnoresWrites) {
  for (const auto& f : kTextFields) {
    EXPECT_EQ(text(nullptr, f), "");
    yfile::setText(nullptr, f, "value");
  }
  for (const auto& f : kFloatFields) {
    EXPECT_EQ(yfile::getFloat(nullptr, f), 0.0);
    yfile::setFloat(nullptr, f, 1.0);
  }
  yfile::setStationName(nullptr, "KRUC");
  yfile::setOrientation(nullptr, "HHZ");
}

TEST(Accessors, AMissingSectionReadsEmptyAndZeroAndOtherSectionsStillWork) {
  for (unsigned slot : {4u, 5u, 6u, 7u}) {
    void* record = withoutSection(slot);
    ReleaseAtEnd release{record};
    for (const auto& f : kTextFields) {
      yfile::setText(record, f, "ab");  // fits the narrowest field (3 bytes)
      EXPECT_EQ(text(record, f), f.slot == slot ? "" : "ab") << "slot " << slot;
    }
    yfile::setStationName(record, "KRUC");
    yfile::setOrientation(record, "HHZ");
    for (const auto& f : kFloatFields) {
      yfile::setFloat(record, f, 2.5);
      EXPECT_EQ(yfile::getFloat(record, f), f.slot == slot ? 0.0 : 2.5) << "slot " << slot;
    }
    EXPECT_EQ(slotAt(record, slot), nullptr) << "nothing is added to a record";
  }
}

TEST(Accessors, ANullValueWritesNothing) {
  void* record = yfile::newDefaultRecord();
  ReleaseAtEnd release{record};
  yfile::setStationName(record, "ABC");
  for (const auto& f : kTextFields) {
    const std::string before = text(record, f);
    yfile::setText(record, f, nullptr);
    EXPECT_EQ(text(record, f), before);
  }
  yfile::setStationName(record, nullptr);
  yfile::setOrientation(record, nullptr);
  EXPECT_EQ(text(record, fields::kStationId), "ABC       ");
  EXPECT_EQ(text(record, fields::kStationName), "ABC");
}

TEST(Accessors, BoundedCopyClearsTheWholeFieldBehindTheText) {
  void* record = yfile::newDefaultRecord();
  ReleaseAtEnd release{record};
  yfile::setText(record, fields::kComments, std::string(40, 'c').c_str());
  yfile::setText(record, fields::kComments, "short");
  const uint8_t* info = slotAt(record, 4);
  EXPECT_EQ(bytesAt(info, 130, 6), std::string("short\0", 6));
  EXPECT_TRUE(allAre(info, 136, 31 - 6, 0));
  EXPECT_EQ(info[161], 0) << "the next field is untouched";
}

TEST(LiveRecords, ARecordInMemoryThatMayNotBeWrittenIsLiveButNotWritable) {
  RecordPages pages;
  ASSERT_NE(pages.record(), nullptr);
  EXPECT_TRUE(yfile::isLiveRecord(pages.record()));
  EXPECT_TRUE(yfile::isWritableRecord(pages.record()));
  const struct {
    unsigned readOnlyPage;
    const char* holds;
  } cases[] = {{0, "top level and most sections"}, {1, "station info section"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holds);
    ASSERT_TRUE(pages.protect(c.readOnlyPage, false));
    EXPECT_TRUE(yfile::isLiveRecord(pages.record()));
    EXPECT_FALSE(yfile::isWritableRecord(pages.record()));
    ASSERT_TRUE(pages.protect(c.readOnlyPage, true));
    EXPECT_TRUE(yfile::isWritableRecord(pages.record()));
  }
}

namespace {
// The top level and every section of a record, with their sizes.
std::vector<std::pair<const void*, int32_t>> blocksOf(const void* record) {
  std::vector<std::pair<const void*, int32_t>> out{{record, static_cast<int32_t>(yfile::kTopLevelSize)}};
  for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot)
    if (const uint8_t* s = yfile::sectionOf(record, slot)) out.emplace_back(s, yfile::sectionSize(slot));
  return out;
}
}  // namespace

TEST(BaseBlocks, TheAllocatorKnowsEveryBlockOfARecordUntilItIsReleased) {
  void* record = yfile::newDefaultRecord();
  ASSERT_NE(record, nullptr);
  const auto blocks = blocksOf(record);
  ASSERT_EQ(blocks.size(), 8u);
  for (const auto& [p, size] : blocks) EXPECT_EQ(baseBlockSize(p), size);
  EXPECT_EQ(baseBlockSize(static_cast<const uint8_t*>(record) + 4), -1) << "inside a block is no block";
  int onTheStack = 0;
  EXPECT_EQ(baseBlockSize(&onTheStack), -1);
  EXPECT_EQ(baseBlockSize(nullptr), -1);
  rsReleaseYFileHeader(record);
  // Each address may be handed out again by any allocation from here on.
  for (const auto& [p, size] : blocks) EXPECT_EQ(baseBlockSize(p), -1);
}

TEST(BaseBlocks, FreeingWhatTheAllocatorDoesNotHoldFreesNothing) {
  auto* block = static_cast<uint8_t*>(baseAlloc(64, __LINE__, __FILE__));
  ASSERT_NE(block, nullptr);
  int onTheStack = 0;
  baseFree(&onTheStack);  // glibc would abort on a free of these
  baseFree(block + 16);
  EXPECT_EQ(baseBlockSize(block), 64);
  std::memset(block, 0x5A, 64);  // still ours (valgrind and ASan watch this)
  baseFree(block);
  EXPECT_EQ(baseBlockSize(block), -1);
  baseFree(block);  // a second free of the same block frees nothing
}

// A block in use on one thread while another frees it (a setter against a
// dispose): dead at once, heap memory still until the last use ends, and
// from then on known as given back, so an address Java still holds is
// followed nowhere.
TEST(BaseBlocks, ABlockFreedInUseLastsUntilItsLastUseAndIsThenNobodysRecord) {
  auto* block = static_cast<uint8_t*>(baseAlloc(64, __LINE__, __FILE__));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(baseBlockUse(block), 64);
  ASSERT_EQ(baseBlockUse(block), 64);
  baseFree(block);
  EXPECT_EQ(baseBlockSize(block), -1) << "dead at once";
  EXPECT_EQ(baseBlockUse(block), BASE_FREED_BLOCK) << "no new use";
  baseBlockEndUse(block);
  std::memset(block, 0x5A, 64);  // still ours after the free and one end of use (valgrind and ASan watch this)
  baseBlockEndUse(block);        // the last use gives it back
  EXPECT_EQ(baseBlockUse(block), BASE_FREED_BLOCK);
  baseFree(block);  // nothing left to free
  int onTheStack = 0;
  EXPECT_EQ(baseBlockUse(&onTheStack), -1);
  EXPECT_EQ(baseBlockUse(nullptr), -1);
  baseBlockEndUse(&onTheStack);  // held by no use: nothing happens
}

// A block of the allocator is a part of a record only at that part's size
// and while it is live: neither a longer block nor a freed one holding a copy
// of a live record's top level (the slots of its live sections) is a record.
TEST(LiveRecords, TheAllocatorsBlocksArePartsOfARecordOnlyAtTheirPartsSizeAndWhileLive) {
  void* record = yfile::newDefaultRecord();
  ASSERT_NE(record, nullptr);
  ReleaseAtEnd release{record};
  EXPECT_TRUE(yfile::isWritableRecord(record));
  for (const uint32_t size : {yfile::kTopLevelSize + 8, yfile::kTopLevelSize}) {
    void* copy = baseAlloc(static_cast<int32_t>(size), __LINE__, __FILE__);
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, record, yfile::kTopLevelSize);
    EXPECT_EQ(yfile::isLiveRecord(copy), size == yfile::kTopLevelSize) << size;
    baseFree(copy);
    // Java may still hold it; the heap may hand it to anyone.
    EXPECT_FALSE(yfile::isLiveRecord(copy)) << "freed, " << size;
    EXPECT_FALSE(yfile::isWritableRecord(copy)) << "freed, " << size;
  }
}
