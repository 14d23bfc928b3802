// The accessible fields of a Y-file header record as data (section slot,
// offset, width), and the text and section helpers that the record's
// builders and accessors share. Everything here works on the layout of
// yfile_record.h; a missing section is always tolerated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "le.h"
#include "yfile_record.h"

namespace yfile {

struct Field {
  unsigned slot;
  uint32_t offset;
  uint32_t width;  // bytes; 4 for a float
};

#define YFILE_FIELD(Section, member) \
  Field { k##Section, offsetof(Section, member), sizeof(Section::member) }

namespace fields {
inline constexpr Field kStationId = YFILE_FIELD(StationInfo, stationId);
inline constexpr Field kStationCode{kStationInfo, kStationIdOffset, kStationCodeWidth};
inline constexpr Field kOrientation{kStationInfo, kOrientationOffset, kOrientationWidth};
inline constexpr Field kNetworkId = YFILE_FIELD(StationInfo, networkId);
inline constexpr Field kStationName = YFILE_FIELD(StationInfo, stationName);
inline constexpr Field kComments = YFILE_FIELD(StationInfo, comments);
inline constexpr Field kSensorType = YFILE_FIELD(StationInfo, sensorType);
inline constexpr Field kFormat = YFILE_FIELD(StationInfo, format);
inline constexpr Field kSensitivityUnits = YFILE_FIELD(StationParameters, sensitivityUnits);
inline constexpr Field kCalUnits = YFILE_FIELD(StationParameters, calUnits);
inline constexpr Field kResponseFile = YFILE_FIELD(Response, responseFile);
inline constexpr Field kSensitivity = YFILE_FIELD(StationParameters, sensitivity);
inline constexpr Field kSensitivityFreq = YFILE_FIELD(StationParameters, sensitivityFreq);
inline constexpr Field kSampleRate = YFILE_FIELD(StationParameters, sampleRate);
inline constexpr Field kLatitude = YFILE_FIELD(StationLocation, latitude);
inline constexpr Field kLongitude = YFILE_FIELD(StationLocation, longitude);
inline constexpr Field kElevation = YFILE_FIELD(StationLocation, elevation);
inline constexpr Field kDepth = YFILE_FIELD(StationLocation, depth);
inline constexpr Field kAzimuth = YFILE_FIELD(StationLocation, azimuth);
inline constexpr Field kDip = YFILE_FIELD(StationLocation, dip);
}  // namespace fields

#undef YFILE_FIELD

// The widest text field, so callers can size a buffer for any field plus NUL.
inline constexpr uint32_t kMaxTextWidth = sizeof(Response::responseFile);
static_assert(fields::kStationCode.offset + kStationCodeWidth <= fields::kOrientation.offset);
static_assert(fields::kOrientation.offset + kOrientationWidth == fields::kStationId.offset + fields::kStationId.width);

// The bytes of `field` in `record`; null when the record or its section is absent.
inline uint8_t* fieldIn(const void* record, const Field& field) {
  if (record == nullptr) return nullptr;
  uint8_t* section = sectionOf(record, field.slot);
  return section ? section + field.offset : nullptr;
}

// Length of the text in a field: up to its first NUL, never more than width.
inline size_t textLength(const void* bytes, size_t width) {
  const void* nul = std::memchr(bytes, 0, width);
  return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - static_cast<const uint8_t*>(bytes)) : width;
}

// Bounded text copy into a field of `width` bytes: at most width-1 bytes of
// src (and never more than srcMax, for sources without a terminator), then
// NULs to the end of the field. Counts bytes, so a multi-byte character at
// the limit is cut.
inline void putText(void* dst, size_t width, const char* src, size_t srcMax = SIZE_MAX) {
  const size_t limit = width - 1 < srcMax ? width - 1 : srcMax;
  const size_t n = textLength(src, limit);
  std::memcpy(dst, src, n);
  std::memset(static_cast<uint8_t*>(dst) + n, 0, width - n);
}

// Fixed part of the station ID: the value's first `width` bytes, the rest NUL, no terminator.
inline void putFixed(void* dst, size_t width, const char* src) {
  const size_t n = textLength(src, width);
  std::memcpy(dst, src, n);
  std::memset(static_cast<uint8_t*>(dst) + n, 0, width - n);
}

// Every NUL among the ten bytes of the station ID becomes a blank.
inline void blankFillStationId(uint8_t* stationInfo) {
  uint8_t* id = stationInfo + kStationIdOffset;
  for (size_t i = 0; i < sizeof(StationInfo::stationId); ++i)
    if (id[i] == 0) id[i] = ' ';
}

// --- Building records ----------------------------------------------------

// The allocator of every block of a record: baseAlloc, or a test's stand-in.
using Allocator = void* (*)(int32_t size, int32_t line, const char* file);

// A fresh top-level record with its thirteen slots cleared; null when the
// allocator has no block for it.
inline void* newTopLevel(void* block) {
  if (block != nullptr) std::memset(block, 0, kTopLevelSize);
  return block;
}

// Puts a freshly allocated section (cleared first) into its slot. A null
// block leaves the slot null. Returns the section.
inline uint8_t* addSection(void* record, unsigned slot, void* block) {
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sectionSize(slot));
  setSection(record, slot, block);
  return static_cast<uint8_t*>(block);
}

// Allocates the section of `slot` of `record` through `alloc`, passing the
// calling statement's position.
#define YFILE_ADD_SECTION(record, slot, alloc) \
  ::yfile::addSection((record), (slot), (alloc)(static_cast<int32_t>(::yfile::sectionSize(slot)), __LINE__, __FILE__))

// What both builders write into a cleared station parameters section besides
// their own values: the 27 blanks and the "U".
inline void fillStationParametersConstants(uint8_t* parameters) {
  std::memset(parameters + offsetof(StationParameters, blanks), ' ', sizeof(StationParameters::blanks));
  parameters[offsetof(StationParameters, u)] = 'U';
}

// Format name and version of a cleared file identification section.
inline void fillFileIdentification(uint8_t* identification) {
  std::memcpy(identification + offsetof(FileIdentification, formatName), "YFILE", 6);
  std::memcpy(identification + offsetof(FileIdentification, formatVersion), "5.0", 4);
}

// A float copied as stored elsewhere (a file header): its bits unchanged,
// never through a floating-point register.
inline void copyFloatBits(void* record, const Field& field, const uint8_t* src) {
  if (uint8_t* dst = fieldIn(record, field)) std::memcpy(dst, src, sizeof(float));
}

inline void storeFloat(void* record, const Field& field, float value) {
  if (uint8_t* p = fieldIn(record, field)) le::store<float>(p, value);
}

inline void storeText(void* record, const Field& field, const char* value, size_t srcMax = SIZE_MAX) {
  if (uint8_t* p = fieldIn(record, field)) putText(p, field.width, value, srcMax);
}

}  // namespace yfile
