#include "yfile_fill.h"

#include <cstring>

#include "basert.h"
#include "le.h"
#include "yfile_fields.h"
#include "yfile_from_header.h"

namespace ringstore {

using rbf::FileHeader;
namespace fields = yfile::fields;

namespace {

uint8_t* addSection(void* record, unsigned slot) { return YFILE_ADD_SECTION(record, slot, baseAlloc); }

void fillStationInfo(void* record, const uint8_t* h) {
  // The station ID is ten printable bytes: code, two-character code,
  // orientation, with a blank wherever the header has no character.
  yfile::copyStationId(h, yfile::fieldIn(record, fields::kStationId));
  yfile::blankFillStationId(yfile::sectionOf(record, yfile::kStationInfo));
  yfile::storeText(record, fields::kNetworkId, yfile::headerText(h, offsetof(FileHeader, achNetworkId)),
                   sizeof(FileHeader::achNetworkId));
  yfile::fillStationTexts(record, h, sizeof(FileHeader::szSensorType) - 1);
}

}  // namespace

void clearYFileHeader(void* record) { std::memset(record, 0, yfile::kTopLevelSize); }

RsStatus fillYFileHeader(const uint8_t header[rbf::FILE_HEADER_SIZE], void* record) {
  if (record == nullptr) return RS_BAD_ARGUMENT;
  clearYFileHeader(record);
  if (!addSection(record, yfile::kStationInfo)) return RS_NO_MEMORY;
  fillStationInfo(record, header);
  if (!addSection(record, yfile::kStationLocation)) return RS_NO_MEMORY;
  yfile::fillStationLocation(record, header);
  if (!addSection(record, yfile::kStationParameters)) return RS_NO_MEMORY;
  yfile::fillStationParameters(record, header);
  if (!addSection(record, yfile::kResponse)) return RS_NO_MEMORY;
  yfile::fillResponse(record, header);
  uint8_t* identification = addSection(record, yfile::kFileIdentification);
  if (!identification) return RS_NO_MEMORY;
  yfile::fillFileIdentification(identification);
  if (!addSection(record, yfile::kReserved9) || !addSection(record, yfile::kReserved8)) return RS_NO_MEMORY;
  return RS_OK;
}

}  // namespace ringstore
