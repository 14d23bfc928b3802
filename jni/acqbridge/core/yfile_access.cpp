#include "yfile_access.h"

#include <cstring>
#include <limits>

#include "le.h"
#include "memory_probe.h"

namespace yfile {

namespace {
// Release wipes the mark, so a freed record that is still readable fails here.
bool markedLive(const void* record) {
  const uint8_t* id = sectionOf(record, kFileIdentification);
  return id != nullptr && std::memcmp(id + offsetof(FileIdentification, formatName), "YFILE", 6) == 0;
}
}  // namespace

// No section has the size of a top level, so a live block of baseAlloc of
// that size is the top level of a record, and its slots address sections.
constexpr bool noSectionSizedLikeATopLevel() {
  for (unsigned slot = 0; slot < kSlotCount; ++slot)
    if (sectionSize(slot) == kTopLevelSize) return false;
  return true;
}
static_assert(noSectionSizedLikeATopLevel());

// The top level and every section the record holds must be readable (the
// top level before its slots are read). A live block of baseAlloc is known
// to be heap memory this process may read and write, without asking the
// system, and is held from here; it must have the size its part of a record
// has (the builders allocate exactly that). A block of baseAlloc freed since
// is no part of any record. The other blocks are asked of the system,
// whether they may be written once for all of them.
RecordUse::RecordUse(void* record, Need need) {
  probe::Span foreign[kMaxBlocks];
  size_t foreignCount = 0;
  const auto readable = [&](const void* p, size_t n) {
    const int32_t size = baseBlockUse(p);
    if (size == BASE_FREED_BLOCK) return false;
    if (size >= 0) {
      held_.blocks[held_.count++] = p;
      return n == static_cast<size_t>(size);
    }
    if (!probe::readable(p, n)) return false;
    foreign[foreignCount++] = {p, n};
    return true;
  };
  if (!readable(record, kTopLevelSize)) return;
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    const uint8_t* section = sectionOf(record, slot);
    if (section == nullptr) continue;
    if (sectionSize(slot) == 0 || !readable(section, sectionSize(slot))) return;
  }
  if (!markedLive(record)) return;
  if (need == kWrite && !probe::writable(foreign, foreignCount)) return;
  record_ = record;
}

RecordUse::Held::~Held() {
  for (size_t i = 0; i < count; ++i) baseBlockEndUse(blocks[i]);
}

bool isLiveRecord(const void* record) {
  return RecordUse(const_cast<void*>(record), RecordUse::kRead).record() != nullptr;
}

bool isWritableRecord(const void* record) {
  return RecordUse(const_cast<void*>(record), RecordUse::kWrite).record() != nullptr;
}

// Doubles narrow to the nearest float, beyond the float range to an
// infinity, as IEEE arithmetic defines it.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

void getText(const void* record, const Field& field, char (&out)[kMaxTextWidth + 1]) {
  const uint8_t* p = fieldIn(record, field);
  const size_t n = p ? textLength(p, field.width) : 0;
  if (n) std::memcpy(out, p, n);
  out[n] = '\0';
}

void setText(void* record, const Field& field, const char* value) {
  if (value != nullptr) storeText(record, field, value);
}

double getFloat(const void* record, const Field& field) {
  const uint8_t* p = fieldIn(record, field);
  return p ? static_cast<double>(le::load<float>(p)) : 0.0;
}

void setFloat(void* record, const Field& field, double value) { storeFloat(record, field, static_cast<float>(value)); }

namespace {
// Writes one fixed part of the station ID, then blanks every NUL in the ID.
// The slot is read once: a dispose on another thread may clear it meanwhile
// (the section itself stays, held by the caller's RecordUse).
void setStationIdPart(void* record, const Field& part, const char* value) {
  static_assert(fields::kStationCode.slot == kStationInfo && fields::kOrientation.slot == kStationInfo);
  uint8_t* info = record != nullptr ? sectionOf(record, kStationInfo) : nullptr;
  if (info == nullptr || value == nullptr) return;
  putFixed(info + part.offset, part.width, value);
  blankFillStationId(info);
}
}  // namespace

void setStationName(void* record, const char* value) {
  setStationIdPart(record, fields::kStationCode, value);
  setText(record, fields::kStationName, value);
}

void setOrientation(void* record, const char* value) { setStationIdPart(record, fields::kOrientation, value); }

}  // namespace yfile
