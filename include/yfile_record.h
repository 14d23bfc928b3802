// The Y-file header record shared by ringreader, acqbridge and ringstore.
// The layout is fixed to the byte: the ring store reads and writes records by
// it. A record is a 52-byte top-level block of thirteen 32-bit slots, seven of
// which address sections; every block comes from baseAlloc (basert.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "address32.h"
#include "le.h"

namespace yfile {

#pragma pack(push, 1)

struct TopLevel {
  uint32_t slot[13];
};

struct StationInfo {
  uint8_t leading[8];
  char stationId[10];  // no terminator: code[5], two-character code[2], orientation[3]
  char networkId[51];
  char stationName[61];
  char comments[31];
  char sensorType[51];
  char format[7];
};

struct StationLocation {
  uint8_t leading[8];
  float latitude;
  float longitude;
  float elevation;
  float depth;
  float azimuth;
  float dip;
};

struct StationParameters {
  uint8_t leading[16];
  uint32_t reserved[4];
  float sensitivity;
  float sensitivityFreq;
  float sampleRate;
  uint32_t reserved2;
  char sensitivityUnits[24];
  char calUnits[24];
  char blanks[27];
  char u;
  uint8_t trailing[4];
};

struct Response {
  uint8_t leading[8];
  char responseFile[260];
};

struct Reserved {
  uint8_t bytes[32];
};

struct FileIdentification {
  uint8_t leading[16];
  uint32_t reserved[8];
  char formatName[8];
  char formatVersion[8];
};

#pragma pack(pop)

// Slots of the top-level record.
enum Slot : unsigned {
  kStationInfo = 4,
  kStationLocation = 5,
  kStationParameters = 6,
  kResponse = 7,
  kReserved8 = 8,
  kReserved9 = 9,
  kFileIdentification = 10,
};
constexpr unsigned kSlotCount = 13;
constexpr uint32_t kTopLevelSize = 52;
constexpr uint32_t kStationIdOffset = 8;
constexpr uint32_t kStationCodeWidth = 5;
constexpr uint32_t kOrientationOffset = 15;
constexpr uint32_t kOrientationWidth = 3;

// Size of the section in each slot; 0 for the slots that stay null.
constexpr uint32_t sectionSize(unsigned slot) {
  switch (slot) {
    case kStationInfo:
      return sizeof(StationInfo);
    case kStationLocation:
      return sizeof(StationLocation);
    case kStationParameters:
      return sizeof(StationParameters);
    case kResponse:
      return sizeof(Response);
    case kReserved8:
    case kReserved9:
      return sizeof(Reserved);
    case kFileIdentification:
      return sizeof(FileIdentification);
    default:
      return 0;
  }
}

static_assert(sizeof(TopLevel) == kTopLevelSize);
static_assert(sizeof(StationInfo) == 219);
static_assert(offsetof(StationInfo, stationId) == 8);
static_assert(offsetof(StationInfo, networkId) == 18);
static_assert(offsetof(StationInfo, stationName) == 69);
static_assert(offsetof(StationInfo, comments) == 130);
static_assert(offsetof(StationInfo, sensorType) == 161);
static_assert(offsetof(StationInfo, format) == 212);
static_assert(sizeof(StationLocation) == 32);
static_assert(offsetof(StationLocation, latitude) == 8);
static_assert(offsetof(StationLocation, longitude) == 12);
static_assert(offsetof(StationLocation, elevation) == 16);
static_assert(offsetof(StationLocation, depth) == 20);
static_assert(offsetof(StationLocation, azimuth) == 24);
static_assert(offsetof(StationLocation, dip) == 28);
static_assert(sizeof(StationParameters) == 128);
static_assert(offsetof(StationParameters, reserved) == 16);
static_assert(offsetof(StationParameters, sensitivity) == 32);
static_assert(offsetof(StationParameters, sensitivityFreq) == 36);
static_assert(offsetof(StationParameters, sampleRate) == 40);
static_assert(offsetof(StationParameters, reserved2) == 44);
static_assert(offsetof(StationParameters, sensitivityUnits) == 48);
static_assert(offsetof(StationParameters, calUnits) == 72);
static_assert(offsetof(StationParameters, blanks) == 96);
static_assert(offsetof(StationParameters, u) == 123);
static_assert(sizeof(Response) == 268);
static_assert(offsetof(Response, responseFile) == 8);
static_assert(sizeof(Reserved) == 32);
static_assert(sizeof(FileIdentification) == 64);
static_assert(offsetof(FileIdentification, reserved) == 16);
static_assert(offsetof(FileIdentification, formatName) == 48);
static_assert(offsetof(FileIdentification, formatVersion) == 56);

// The section in a slot of a record (slots are little-endian u32 addresses);
// null when the slot is empty.
inline uint8_t* sectionOf(const void* record, unsigned slot) {
  const uint32_t address = le::load<uint32_t>(static_cast<const uint8_t*>(record) + 4 * slot);
  return address32::as<uint8_t*>(address);
}
inline void setSection(void* record, unsigned slot, const void* section) {
  le::store<uint32_t>(static_cast<uint8_t*>(record) + 4 * slot, address32::of(section));
}

}  // namespace yfile
