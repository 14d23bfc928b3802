#include "yfile_from_rbf.h"

#include <cstring>

#include "le.h"
#include "yfile_from_header.h"

namespace rbf {

namespace {

using yfile::StationInfo;

void fillStationInfo(void* record, const uint8_t* h) {
  uint8_t* info = yfile::sectionOf(record, yfile::kStationInfo);
  if (info == nullptr) return;
  // The station ID is copied byte for byte, NULs included: no blank fill here.
  yfile::copyStationId(h, info + offsetof(StationInfo, stationId));
  uint8_t* network = info + offsetof(StationInfo, networkId);
  std::memcpy(network, LE_CPTR(h, FileHeader, achNetworkId), 4);
  network[4] = 0;
  yfile::fillStationTexts(record, h, 20);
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
  yfile::fillStationLocation(record, header);
  YFILE_ADD_SECTION(record, yfile::kStationParameters, alloc);
  yfile::fillStationParameters(record, header);
  YFILE_ADD_SECTION(record, yfile::kResponse, alloc);
  yfile::fillResponse(record, header);
  if (uint8_t* identification = YFILE_ADD_SECTION(record, yfile::kFileIdentification, alloc))
    yfile::fillFileIdentification(identification);
  YFILE_ADD_SECTION(record, yfile::kReserved9, alloc);
  YFILE_ADD_SECTION(record, yfile::kReserved8, alloc);
  return record;
}

}  // namespace rbf
