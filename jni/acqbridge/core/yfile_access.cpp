#include "yfile_access.h"

#include <cstring>
#include <limits>

#include "le.h"
#include "memory_probe.h"

namespace yfile {

namespace {
constexpr size_t kMaxBlocks = kSlotCount + 1;

// True when the n bytes at p are a live block of baseAlloc: heap memory that
// this process may read and write, known without asking the system.
bool fromBase(const void* p, size_t n) {
  const int32_t size = baseBlockSize(p);
  return size >= 0 && n <= static_cast<size_t>(size);
}

// Whether the top level and every section the record holds are readable
// (the top level before its slots are read). The blocks that baseAlloc did
// not hand out go into foreign, for a caller that asks more of them.
bool readableBlocks(const void* record, probe::Span (&foreign)[kMaxBlocks], size_t* count) {
  *count = 0;
  const auto readable = [&](const void* p, size_t n) {
    if (fromBase(p, n)) return true;
    if (!probe::readable(p, n)) return false;
    foreign[(*count)++] = {p, n};
    return true;
  };
  if (!readable(record, kTopLevelSize)) return false;
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    const uint8_t* section = sectionOf(record, slot);
    if (section == nullptr) continue;
    if (sectionSize(slot) == 0 || !readable(section, sectionSize(slot))) return false;
  }
  return true;
}

// Release wipes the mark, so a freed record that is still readable fails here.
bool markedLive(const void* record) {
  const uint8_t* id = sectionOf(record, kFileIdentification);
  return id != nullptr && std::memcmp(id + offsetof(FileIdentification, formatName), "YFILE", 6) == 0;
}
}  // namespace

bool isLiveRecord(const void* record) {
  probe::Span foreign[kMaxBlocks];
  size_t count = 0;
  return readableBlocks(record, foreign, &count) && markedLive(record);
}

bool isWritableRecord(const void* record) {
  probe::Span foreign[kMaxBlocks];
  size_t count = 0;
  return readableBlocks(record, foreign, &count) && markedLive(record) && probe::writable(foreign, count);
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
void setStationIdPart(void* record, const Field& part, const char* value) {
  uint8_t* p = fieldIn(record, part);
  if (p == nullptr || value == nullptr) return;
  putFixed(p, part.width, value);
  blankFillStationId(sectionOf(record, kStationInfo));
}
}  // namespace

void setStationName(void* record, const char* value) {
  setStationIdPart(record, fields::kStationCode, value);
  setText(record, fields::kStationName, value);
}

void setOrientation(void* record, const char* value) { setStationIdPart(record, fields::kOrientation, value); }

}  // namespace yfile
