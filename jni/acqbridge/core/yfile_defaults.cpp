#include <cstring>

#include "ringstore.h"
#include "yfile_access.h"

namespace yfile {

namespace {

void fillStationInfo(void* record) {
  uint8_t* info = sectionOf(record, kStationInfo);
  std::memset(info + offsetof(StationInfo, stationId), ' ', sizeof(StationInfo::stationId));
  storeText(record, fields::kFormat, "X");
}

void fillStationParameters(void* record) {
  storeFloat(record, fields::kSampleRate, 100.0f);
  storeText(record, fields::kSensitivityUnits, "none");
  storeText(record, fields::kCalUnits, "none");
  fillStationParametersConstants(sectionOf(record, kStationParameters));
}

}  // namespace

void* newDefaultRecord(Allocator alloc) {
  void* record = newTopLevel(alloc(static_cast<int32_t>(kTopLevelSize), __LINE__, __FILE__));
  if (record == nullptr) return nullptr;
  // Allocation order of this builder: station info, location, parameters,
  // file identification, response, reserved 9, reserved 8. Every section
  // starts cleared, so location, response and reserved sections are done.
  // One allocation a line: each passes its own source line to the allocator.
  // clang-format off
  const bool complete = YFILE_ADD_SECTION(record, kStationInfo, alloc) &&
                        YFILE_ADD_SECTION(record, kStationLocation, alloc) &&
                        YFILE_ADD_SECTION(record, kStationParameters, alloc) &&
                        YFILE_ADD_SECTION(record, kFileIdentification, alloc) &&
                        YFILE_ADD_SECTION(record, kResponse, alloc) &&
                        YFILE_ADD_SECTION(record, kReserved9, alloc) &&
                        YFILE_ADD_SECTION(record, kReserved8, alloc);
  // clang-format on
  if (!complete) {
    // A partial record is of no use to the peer: give every block back.
    rsReleaseYFileHeader(record);
    return nullptr;
  }
  fillStationInfo(record);
  fillStationParameters(record);
  fillFileIdentification(sectionOf(record, kFileIdentification));
  return record;
}

}  // namespace yfile
