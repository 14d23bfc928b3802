#include "yfile_fill.h"

#include <cstdio>
#include <cstring>

#include "basert.h"
#include "le.h"
#include "yfile_record.h"

namespace ringstore {

using rbf::FileHeader;

namespace {

// Text of a header field up to its NUL, at most `max` bytes, into a field of
// the record (which is zero, so the terminator is there).
void copyText(char* dst, const uint8_t* src, size_t max) {
  size_t n = 0;
  while (n < max && src[n] != 0) ++n;
  std::memcpy(dst, src, n);
}

uint8_t* section(void* record, unsigned slot) {
  auto* s = static_cast<uint8_t*>(BASE_ALLOC(static_cast<int32_t>(yfile::sectionSize(slot))));
  if (s == nullptr) return nullptr;
  std::memset(s, 0, yfile::sectionSize(slot));
  yfile::setSection(record, slot, s);
  return s;
}

void fillStationInfo(yfile::StationInfo* si, const uint8_t* h) {
  // The station ID is ten printable bytes: code, two-character code, orientation.
  std::memset(si->stationId, ' ', sizeof si->stationId);
  const auto put = [](char* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (src[i] != 0) dst[i] = static_cast<char>(src[i]);
  };
  put(si->stationId, LE_CPTR(h, FileHeader, achStationIdPart1), 5);
  put(si->stationId + 5, LE_CPTR(h, FileHeader, achStationIdPart2), 2);
  put(si->stationId + 7, LE_CPTR(h, FileHeader, achOrientation), 3);
  copyText(si->networkId, LE_CPTR(h, FileHeader, achNetworkId), 4);
  std::strcpy(si->stationName, "No site name");
  std::strcpy(si->comments, "No comment");
  copyText(si->sensorType, LE_CPTR(h, FileHeader, szSensorType), 27);
  std::strcpy(si->format, "X");
}

void fillParameters(yfile::StationParameters* sp, const uint8_t* h) {
  sp->sensitivity = LE_GET(h, FileHeader, fSensitivity);
  sp->sensitivityFreq = LE_GET(h, FileHeader, fSensitivityFreq);
  const uint16_t rate = LE_GET(h, FileHeader, usSampleRate), divisor = LE_GET(h, FileHeader, usSampleRateDivisor);
  sp->sampleRate = divisor != 0 ? static_cast<float>(static_cast<double>(rate) / divisor) : static_cast<float>(rate);
  copyText(sp->sensitivityUnits, LE_CPTR(h, FileHeader, szSensitivityUnits), 20);
  std::strcpy(sp->calUnits, "Unknown");
  std::memset(sp->blanks, ' ', sizeof sp->blanks);
  sp->u = 'U';
}

}  // namespace

void clearYFileHeader(void* record) { std::memset(record, 0, yfile::kTopLevelSize); }

RsStatus fillYFileHeader(const uint8_t header[rbf::FILE_HEADER_SIZE], void* record) {
  if (record == nullptr) return RS_BAD_ARGUMENT;
  clearYFileHeader(record);
  // The record is little-endian and packed like the file; on our x86 targets
  // the section structs are filled in place.
  uint8_t* info = section(record, yfile::kStationInfo);
  if (info == nullptr) return RS_NO_MEMORY;
  fillStationInfo(reinterpret_cast<yfile::StationInfo*>(info), header);

  uint8_t* location = section(record, yfile::kStationLocation);
  if (location == nullptr) return RS_NO_MEMORY;
  auto* sl = reinterpret_cast<yfile::StationLocation*>(location);
  sl->latitude = LE_GET(header, FileHeader, fLatitude);
  sl->longitude = LE_GET(header, FileHeader, fLongitude);
  sl->elevation = LE_GET(header, FileHeader, fElevation);

  uint8_t* params = section(record, yfile::kStationParameters);
  if (params == nullptr) return RS_NO_MEMORY;
  fillParameters(reinterpret_cast<yfile::StationParameters*>(params), header);

  uint8_t* response = section(record, yfile::kResponse);
  if (response == nullptr) return RS_NO_MEMORY;
  char name[5] = {};
  copyText(name, LE_CPTR(header, FileHeader, achResponseName), 4);
  std::snprintf(reinterpret_cast<yfile::Response*>(response)->responseFile, 260, "%s.rsp", name);

  uint8_t* id = section(record, yfile::kFileIdentification);
  if (id == nullptr) return RS_NO_MEMORY;
  std::strcpy(reinterpret_cast<yfile::FileIdentification*>(id)->formatName, "YFILE");
  std::strcpy(reinterpret_cast<yfile::FileIdentification*>(id)->formatVersion, "5.0");

  if (section(record, yfile::kReserved9) == nullptr || section(record, yfile::kReserved8) == nullptr)
    return RS_NO_MEMORY;
  return RS_OK;
}

}  // namespace ringstore
