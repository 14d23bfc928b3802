// Layout of a ring buffer file as the reader sees it. All integers and floats
// are little-endian and packed; the structs below exist for their offsets and
// field types only (read with LE_GET from le.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace rbf {

constexpr uint32_t RINGBUFFINFO_OFFSET = 2048;
constexpr uint32_t RINGBUFFINDEX_OFFSET = 4096;
constexpr uint32_t XBLOCK_SIZE = 4096;
constexpr uint32_t XBLOCK_HEADER_SIZE = 64;
constexpr uint32_t FRAME_SIZE = 64;
constexpr uint32_t FRAME_COUNT = 63;  // frames 1..63 behind the header

#pragma pack(push, 1)

struct FileHeader {
  uint8_t reserved0[8];
  uint32_t ulSampleCount;
  uint8_t reserved12[1];
  char achNetworkId[4];
  char achStationIdPart1[5];
  uint8_t reserved22[3];
  char achStationIdPart2[2];
  uint8_t reserved27[2];
  char achOrientation[3];
  uint8_t reserved32[1];
  float fLatitude;
  float fLongitude;
  float fElevation;
  uint8_t reserved45[7];
  uint16_t usSampleRate;
  uint16_t usSampleRateDivisor;
  uint8_t reserved56[8];
  char achResponseName[4];
  float fSensitivityFreq;
  uint8_t reserved72[4];
  float fSensitivity;
  char szSensorType[28];
  char szSensitivityUnits[20];
  uint32_t ulStartTime;
  uint8_t reserved132[2];
};

struct InfoRecord {
  uint32_t pStream;
  char szFileName[255];
  uint8_t reserved259[4];
  uint32_t ulHeadIndex;
  uint32_t ulTailIndex;
  uint32_t ulMaxIndex;
  uint32_t ulDataOffset;
  uint32_t ulIndexOffset;
};

struct XBlockHeader {
  uint8_t reserved0[8];
  // SEED codes, blank- or NUL-padded; all NUL: none given.
  char achStation[5];
  char achLocation[2];
  char achChannel[3];
  char achNetwork[2];
  double dStartTime;
  uint8_t reserved28[2];
  uint16_t usNumberOfSamples;
  int16_t sSampleRate;
  uint8_t reserved34[16];
  double dEndTime;
  uint8_t reserved58[6];
};

#pragma pack(pop)

constexpr uint32_t FILE_HEADER_SIZE = sizeof(FileHeader);
constexpr uint32_t INFO_RECORD_SIZE = sizeof(InfoRecord);

static_assert(sizeof(FileHeader) == 134);
static_assert(offsetof(FileHeader, ulSampleCount) == 8);
static_assert(offsetof(FileHeader, achNetworkId) == 13);
static_assert(offsetof(FileHeader, achStationIdPart1) == 17);
static_assert(offsetof(FileHeader, achStationIdPart2) == 25);
static_assert(offsetof(FileHeader, achOrientation) == 29);
static_assert(offsetof(FileHeader, fLatitude) == 33);
static_assert(offsetof(FileHeader, fLongitude) == 37);
static_assert(offsetof(FileHeader, fElevation) == 41);
static_assert(offsetof(FileHeader, usSampleRate) == 52);
static_assert(offsetof(FileHeader, usSampleRateDivisor) == 54);
static_assert(offsetof(FileHeader, achResponseName) == 64);
static_assert(offsetof(FileHeader, fSensitivityFreq) == 68);
static_assert(offsetof(FileHeader, fSensitivity) == 76);
static_assert(offsetof(FileHeader, szSensorType) == 80);
static_assert(offsetof(FileHeader, szSensitivityUnits) == 108);
static_assert(offsetof(FileHeader, ulStartTime) == 128);

static_assert(sizeof(InfoRecord) == 283);
static_assert(offsetof(InfoRecord, szFileName) == 4);
static_assert(offsetof(InfoRecord, ulHeadIndex) == 263);
static_assert(offsetof(InfoRecord, ulTailIndex) == 267);
static_assert(offsetof(InfoRecord, ulMaxIndex) == 271);
static_assert(offsetof(InfoRecord, ulDataOffset) == 275);
static_assert(offsetof(InfoRecord, ulIndexOffset) == 279);

static_assert(sizeof(XBlockHeader) == XBLOCK_HEADER_SIZE);
static_assert(offsetof(XBlockHeader, achStation) == 8);
static_assert(offsetof(XBlockHeader, achLocation) == 13);
static_assert(offsetof(XBlockHeader, achChannel) == 15);
static_assert(offsetof(XBlockHeader, achNetwork) == 18);
static_assert(offsetof(XBlockHeader, dStartTime) == 20);
static_assert(offsetof(XBlockHeader, usNumberOfSamples) == 30);
static_assert(offsetof(XBlockHeader, sSampleRate) == 32);
static_assert(offsetof(XBlockHeader, dEndTime) == 50);
static_assert(XBLOCK_HEADER_SIZE + FRAME_COUNT * FRAME_SIZE == XBLOCK_SIZE);

// File offset of XBlock 0 for a ring with the given highest index, in
// unsigned 32-bit arithmetic (ulMaxIndex + 1 wraps to 0 at 4294967295).
constexpr uint32_t dataOffsetFor(uint32_t ulMaxIndex) { return 4096u * (2u + (ulMaxIndex + 1u) / 512u); }
static_assert(dataOffsetFor(510) == 8192 && dataOffsetFor(511) == 12288 && dataOffsetFor(1023) == 16384 &&
              dataOffsetFor(4294967295u) == 8192);

// Samples per second of a file header: usSampleRate, divided (in double) by
// usSampleRateDivisor when that is not 0.
constexpr double sampleRateOf(uint16_t rate, uint16_t divisor) {
  return divisor == 0 ? rate : static_cast<double>(rate) / divisor;
}

// A block's sSampleRate (samples per second when positive, seconds per sample
// when negative, 0 when unknown) as the header's pair and back, so that
// sampleRateOf gives the block's rate.
struct HeaderRate {
  uint16_t rate;
  uint16_t divisor;
};
constexpr HeaderRate headerRateOf(int16_t blockRate) {
  if (blockRate > 0) return {static_cast<uint16_t>(blockRate), 0};
  if (blockRate < 0) return {1, static_cast<uint16_t>(-static_cast<int32_t>(blockRate))};
  return {0, 0};
}
constexpr int16_t blockRateOf(uint16_t rate, uint16_t divisor) {
  return divisor != 0 ? static_cast<int16_t>(-static_cast<int32_t>(divisor)) : static_cast<int16_t>(rate);
}

}  // namespace rbf
