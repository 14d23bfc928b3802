#include "yfile_from_rbf.h"

#include <cstring>

#include "le.h"

namespace rbf {

namespace {

using yfile::StationInfo;
using yfile::StationLocation;
using yfile::StationParameters;
namespace fields = yfile::fields;

const char* textAt(const uint8_t* header, size_t offset) { return reinterpret_cast<const char*>(header + offset); }

void fillStationInfo(void* record, const uint8_t* h) {
  uint8_t* info = yfile::sectionOf(record, yfile::kStationInfo);
  if (info == nullptr) return;
  // The station ID is copied byte for byte, NULs included: no blank fill here.
  uint8_t* id = info + offsetof(StationInfo, stationId);
  std::memcpy(id, LE_CPTR(h, FileHeader, achStationIdPart1), 5);
  std::memcpy(id + 5, LE_CPTR(h, FileHeader, achStationIdPart2), 2);
  std::memcpy(id + 7, LE_CPTR(h, FileHeader, achOrientation), 3);
  uint8_t* network = info + offsetof(StationInfo, networkId);
  std::memcpy(network, LE_CPTR(h, FileHeader, achNetworkId), 4);
  network[4] = 0;
  yfile::storeText(record, fields::kStationName, "No site name");
  yfile::storeText(record, fields::kComments, "No comment");
  yfile::storeText(record, fields::kSensorType, textAt(h, offsetof(FileHeader, szSensorType)), 20);
  yfile::storeText(record, fields::kFormat, "X");
}

void fillStationLocation(void* record, const uint8_t* h) {
  yfile::copyFloatBits(record, fields::kLatitude, LE_CPTR(h, FileHeader, fLatitude));
  yfile::copyFloatBits(record, fields::kLongitude, LE_CPTR(h, FileHeader, fLongitude));
  yfile::copyFloatBits(record, fields::kElevation, LE_CPTR(h, FileHeader, fElevation));
}

// usSampleRate as a float, divided (in double) by usSampleRateDivisor when
// that is not 0, rounded to float when stored.
float sampleRateOf(const uint8_t* h) {
  const float rate = static_cast<float>(LE_GET(h, FileHeader, usSampleRate));
  const uint16_t divisor = LE_GET(h, FileHeader, usSampleRateDivisor);
  return divisor == 0 ? rate : static_cast<float>(static_cast<double>(rate) / divisor);
}

void fillStationParameters(void* record, const uint8_t* h) {
  uint8_t* parameters = yfile::sectionOf(record, yfile::kStationParameters);
  if (parameters == nullptr) return;
  yfile::copyFloatBits(record, fields::kSensitivity, LE_CPTR(h, FileHeader, fSensitivity));
  yfile::copyFloatBits(record, fields::kSensitivityFreq, LE_CPTR(h, FileHeader, fSensitivityFreq));
  yfile::storeFloat(record, fields::kSampleRate, sampleRateOf(h));
  // The header's 20-byte units field may hold no NUL; ulStartTime follows it.
  yfile::storeText(record, fields::kSensitivityUnits, textAt(h, offsetof(FileHeader, szSensitivityUnits)),
                   sizeof(FileHeader::szSensitivityUnits));
  yfile::storeText(record, fields::kCalUnits, "Unknown");
  yfile::fillStationParametersConstants(parameters);
}

// The response name's bytes up to its first NUL (at most 4), then ".rsp".
void fillResponse(void* record, const uint8_t* h) {
  uint8_t* name = yfile::fieldIn(record, fields::kResponseFile);
  if (name == nullptr) return;
  const char* base = textAt(h, offsetof(FileHeader, achResponseName));
  const size_t n = yfile::textLength(base, sizeof(FileHeader::achResponseName));
  std::memcpy(name, base, n);
  std::memcpy(name + n, ".rsp", 5);
}

}  // namespace

void* yFileHeaderFromRbf(const uint8_t header[FILE_HEADER_SIZE], yfile::Allocator alloc) {
  void* record = yfile::newTopLevel(alloc(static_cast<int32_t>(yfile::kTopLevelSize), __LINE__, __FILE__));
  if (record == nullptr) return nullptr;
  // Allocation order of this builder: station info, location, parameters,
  // response, file identification, reserved 9, reserved 8.
  YFILE_ADD_SECTION(record, yfile::kStationInfo, alloc);
  fillStationInfo(record, header);
  YFILE_ADD_SECTION(record, yfile::kStationLocation, alloc);
  fillStationLocation(record, header);
  YFILE_ADD_SECTION(record, yfile::kStationParameters, alloc);
  fillStationParameters(record, header);
  YFILE_ADD_SECTION(record, yfile::kResponse, alloc);
  fillResponse(record, header);
  if (uint8_t* identification = YFILE_ADD_SECTION(record, yfile::kFileIdentification, alloc))
    yfile::fillFileIdentification(identification);
  YFILE_ADD_SECTION(record, yfile::kReserved9, alloc);
  YFILE_ADD_SECTION(record, yfile::kReserved8, alloc);
  return record;
}

}  // namespace rbf
