#include "yfile_access.h"

#include <cstring>
#include <limits>

#include "le.h"
#include "memory_probe.h"

namespace yfile {

namespace {
// Whether the top level and every section the record holds pass check(p, n).
template <class Check>
bool everyBlock(const void* record, Check check) {
  if (!check(record, kTopLevelSize)) return false;
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    const uint8_t* section = sectionOf(record, slot);
    if (section == nullptr) continue;
    if (sectionSize(slot) == 0 || !check(section, sectionSize(slot))) return false;
  }
  return true;
}
}  // namespace

bool isLiveRecord(const void* record) {
  if (!everyBlock(record, probe::readable)) return false;
  const uint8_t* id = sectionOf(record, kFileIdentification);
  return id != nullptr && std::memcmp(id + offsetof(FileIdentification, formatName), "YFILE", 6) == 0;
}

bool isWritableRecord(const void* record) { return isLiveRecord(record) && everyBlock(record, probe::writable); }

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
