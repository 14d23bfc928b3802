#include "yfile_fill.h"

#include <cstring>

#include "basert.h"
#include "le.h"
#include "yfile_fields.h"

namespace ringstore {

using rbf::FileHeader;
namespace fields = yfile::fields;

namespace {

const char* textAt(const uint8_t* header, size_t offset) { return reinterpret_cast<const char*>(header + offset); }

uint8_t* addSection(void* record, unsigned slot) { return YFILE_ADD_SECTION(record, slot, baseAlloc); }

void fillStationInfo(void* record, const uint8_t* h) {
  // The station ID is ten printable bytes: code, two-character code,
  // orientation, with a blank wherever the header has no character.
  uint8_t* id = yfile::fieldIn(record, fields::kStationId);
  std::memcpy(id, LE_CPTR(h, FileHeader, achStationIdPart1), 5);
  std::memcpy(id + 5, LE_CPTR(h, FileHeader, achStationIdPart2), 2);
  std::memcpy(id + 7, LE_CPTR(h, FileHeader, achOrientation), 3);
  yfile::blankFillStationId(yfile::sectionOf(record, yfile::kStationInfo));
  yfile::storeText(record, fields::kNetworkId, textAt(h, offsetof(FileHeader, achNetworkId)),
                   sizeof(FileHeader::achNetworkId));
  yfile::storeText(record, fields::kStationName, "No site name");
  yfile::storeText(record, fields::kComments, "No comment");
  yfile::storeText(record, fields::kSensorType, textAt(h, offsetof(FileHeader, szSensorType)),
                   sizeof(FileHeader::szSensorType) - 1);
  yfile::storeText(record, fields::kFormat, "X");
}

void fillStationLocation(void* record, const uint8_t* h) {
  yfile::copyFloatBits(record, fields::kLatitude, LE_CPTR(h, FileHeader, fLatitude));
  yfile::copyFloatBits(record, fields::kLongitude, LE_CPTR(h, FileHeader, fLongitude));
  yfile::copyFloatBits(record, fields::kElevation, LE_CPTR(h, FileHeader, fElevation));
}

void fillStationParameters(void* record, const uint8_t* h) {
  yfile::copyFloatBits(record, fields::kSensitivity, LE_CPTR(h, FileHeader, fSensitivity));
  yfile::copyFloatBits(record, fields::kSensitivityFreq, LE_CPTR(h, FileHeader, fSensitivityFreq));
  const uint16_t rate = LE_GET(h, FileHeader, usSampleRate), divisor = LE_GET(h, FileHeader, usSampleRateDivisor);
  yfile::storeFloat(record, fields::kSampleRate,
                    divisor != 0 ? static_cast<float>(static_cast<double>(rate) / divisor) : static_cast<float>(rate));
  yfile::storeText(record, fields::kSensitivityUnits, textAt(h, offsetof(FileHeader, szSensitivityUnits)),
                   sizeof(FileHeader::szSensitivityUnits));
  yfile::storeText(record, fields::kCalUnits, "Unknown");
  yfile::fillStationParametersConstants(yfile::sectionOf(record, yfile::kStationParameters));
}

// The response name's bytes up to its first NUL (at most 4), then ".rsp".
void fillResponse(void* record, const uint8_t* h) {
  uint8_t* name = yfile::fieldIn(record, fields::kResponseFile);
  const char* base = textAt(h, offsetof(FileHeader, achResponseName));
  const size_t n = yfile::textLength(base, sizeof(FileHeader::achResponseName));
  std::memcpy(name, base, n);
  std::memcpy(name + n, ".rsp", 5);
}

}  // namespace

void clearYFileHeader(void* record) { std::memset(record, 0, yfile::kTopLevelSize); }

RsStatus fillYFileHeader(const uint8_t header[rbf::FILE_HEADER_SIZE], void* record) {
  if (record == nullptr) return RS_BAD_ARGUMENT;
  clearYFileHeader(record);
  if (!addSection(record, yfile::kStationInfo)) return RS_NO_MEMORY;
  fillStationInfo(record, header);
  if (!addSection(record, yfile::kStationLocation)) return RS_NO_MEMORY;
  fillStationLocation(record, header);
  if (!addSection(record, yfile::kStationParameters)) return RS_NO_MEMORY;
  fillStationParameters(record, header);
  if (!addSection(record, yfile::kResponse)) return RS_NO_MEMORY;
  fillResponse(record, header);
  uint8_t* identification = addSection(record, yfile::kFileIdentification);
  if (!identification) return RS_NO_MEMORY;
  yfile::fillFileIdentification(identification);
  if (!addSection(record, yfile::kReserved9) || !addSection(record, yfile::kReserved8)) return RS_NO_MEMORY;
  return RS_OK;
}

}  // namespace ringstore
