#include "mseed_records.h"

#include <cstring>

#include "le.h"
#include "rbf_layout.h"

namespace benchdata {
namespace {

void putText(uint8_t* at, const char* text, size_t width) {
  std::memset(at, ' ', width);
  std::memcpy(at, text, std::strlen(text) < width ? std::strlen(text) : width);
}

}  // namespace

void packRecord(const uint8_t* xblock, uint8_t* record) {
  std::memset(record, 0, rbf::XBLOCK_HEADER_SIZE);
  std::memcpy(record, "000001D ", 8);  // sequence number, quality, reserved
  putText(record + 8, "BENCH", 5);
  putText(record + 13, "00", 2);
  putText(record + 15, "HHZ", 3);
  putText(record + 18, "XX", 2);
  le::store<uint16_t>(record + 20, 2024);  // start: 2024, day 1, 00:00:00
  le::store<uint16_t>(record + 22, 1);
  le::store<uint16_t>(record + 30, LE_GET(xblock, rbf::XBlockHeader, usNumberOfSamples));
  le::store<int16_t>(record + 32, 100);  // 100 samples per second
  le::store<int16_t>(record + 34, 1);
  record[39] = 1;                                             // one blockette
  le::store<uint16_t>(record + 44, rbf::XBLOCK_HEADER_SIZE);  // data
  le::store<uint16_t>(record + 46, 48);                       // blockette 1000
  le::store<uint16_t>(record + 48, 1000);
  record[52] = DE_STEIM1;
  record[53] = 0;   // little-endian words
  record[54] = 12;  // 2^12 bytes
  std::memcpy(record + rbf::XBLOCK_HEADER_SIZE, xblock + rbf::XBLOCK_HEADER_SIZE,
              rbf::XBLOCK_SIZE - rbf::XBLOCK_HEADER_SIZE);
}

int64_t unpackRecord(uint8_t* record, MSRecord** msr) {
  if (msr_unpack(reinterpret_cast<char*>(record), kRecordLength, msr, 1, 0) != MS_NOERROR) return -1;
  return (*msr)->numsamples;
}

}  // namespace benchdata
