// The Y-file header record fields that are filled from the file header of a
// ring buffer file, shared by the record's two builders (the reader's and the
// ring store's). Each works on a record whose sections may be missing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "le.h"
#include "rbf_layout.h"
#include "yfile_fields.h"

namespace yfile {

inline const char* headerText(const uint8_t* h, size_t offset) { return reinterpret_cast<const char*>(h + offset); }

// The ten station ID bytes: code, two-character code, orientation, as the
// header has them (NULs included).
inline void copyStationId(const uint8_t* h, uint8_t* id) {
  std::memcpy(id, LE_CPTR(h, rbf::FileHeader, achStationIdPart1), 5);
  std::memcpy(id + 5, LE_CPTR(h, rbf::FileHeader, achStationIdPart2), 2);
  std::memcpy(id + 7, LE_CPTR(h, rbf::FileHeader, achOrientation), 3);
}

// The station info texts that no file header holds, and the sensor type (at
// most `sensorTypeMax` bytes of the header's 28-byte field: the reader's
// builder has always taken 20, the store's 27).
inline void fillStationTexts(void* record, const uint8_t* h, size_t sensorTypeMax) {
  storeText(record, fields::kStationName, "No site name");
  storeText(record, fields::kComments, "No comment");
  storeText(record, fields::kSensorType, headerText(h, offsetof(rbf::FileHeader, szSensorType)), sensorTypeMax);
  storeText(record, fields::kFormat, "X");
}

inline void fillStationLocation(void* record, const uint8_t* h) {
  copyFloatBits(record, fields::kLatitude, LE_CPTR(h, rbf::FileHeader, fLatitude));
  copyFloatBits(record, fields::kLongitude, LE_CPTR(h, rbf::FileHeader, fLongitude));
  copyFloatBits(record, fields::kElevation, LE_CPTR(h, rbf::FileHeader, fElevation));
}

// Sensitivity, its frequency and units, the sample rate (rounded to float),
// and the section's constants.
inline void fillStationParameters(void* record, const uint8_t* h) {
  uint8_t* parameters = sectionOf(record, kStationParameters);
  if (parameters == nullptr) return;
  copyFloatBits(record, fields::kSensitivity, LE_CPTR(h, rbf::FileHeader, fSensitivity));
  copyFloatBits(record, fields::kSensitivityFreq, LE_CPTR(h, rbf::FileHeader, fSensitivityFreq));
  storeFloat(record, fields::kSampleRate,
             static_cast<float>(rbf::sampleRateOf(LE_GET(h, rbf::FileHeader, usSampleRate),
                                                  LE_GET(h, rbf::FileHeader, usSampleRateDivisor))));
  // The header's 20-byte units field may hold no NUL; ulStartTime follows it.
  storeText(record, fields::kSensitivityUnits, headerText(h, offsetof(rbf::FileHeader, szSensitivityUnits)),
            sizeof(rbf::FileHeader::szSensitivityUnits));
  storeText(record, fields::kCalUnits, "Unknown");
  fillStationParametersConstants(parameters);
}

// The response name's bytes up to its first NUL (at most 4), then ".rsp".
inline void fillResponse(void* record, const uint8_t* h) {
  uint8_t* name = fieldIn(record, fields::kResponseFile);
  if (name == nullptr) return;
  const char* base = headerText(h, offsetof(rbf::FileHeader, achResponseName));
  const size_t n = textLength(base, sizeof(rbf::FileHeader::achResponseName));
  std::memcpy(name, base, n);
  std::memcpy(name + n, ".rsp", 5);
}

}  // namespace yfile
