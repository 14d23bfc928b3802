// The peer's accessors on records that Java cannot easily make: no record at
// all, and records lacking a section.
#include <gtest/gtest.h>

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "basert.h"
#include "record_bytes.h"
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

namespace {

// Two pages: a copy of a default record's top level and sections in the
// first, its station info section alone in the second, so each page can be
// made read-only on its own.
class RecordPages {
 public:
  static constexpr size_t kPage = 4096;
  RecordPages() {
#if defined(_WIN32)
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
    if (base_ == nullptr) return;
    ReleaseAtEnd original{yfile::newDefaultRecord()};
    std::memcpy(base_, original.record, yfile::kTopLevelSize);
    uint8_t* next = base_ + 64;
    for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot) {
      const uint8_t* section = yfile::sectionOf(original.record, slot);
      if (section == nullptr) continue;
      uint8_t* copy = slot == yfile::kStationInfo ? base_ + kPage : next;
      if (copy == next) next += yfile::sectionSize(slot);
      std::memcpy(copy, section, yfile::sectionSize(slot));
      yfile::setSection(base_, slot, copy);
    }
  }
  ~RecordPages() {
#if defined(_WIN32)
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_) munmap(base_, 2 * kPage);
#endif
  }
  RecordPages(const RecordPages&) = delete;
  RecordPages& operator=(const RecordPages&) = delete;

  void* record() const { return base_; }
  bool protect(unsigned page, bool writable) {
#if defined(_WIN32)
    DWORD old = 0;
    return VirtualProtect(base_ + page * kPage, kPage, writable ? PAGE_READWRITE : PAGE_READONLY, &old) != 0;
#else
    return mprotect(base_ + page * kPage, kPage, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
#endif
  }

 private:
  uint8_t* base_ = nullptr;
};

}  // namespace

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
