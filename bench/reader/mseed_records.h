// The reference the reader's decoder is measured against: libmseed's
// msr_unpack on the same 63 Steim-1 frames, packed as 4096-byte little-endian
// miniSEED records (48-byte fixed header, blockette 1000, data at offset 64
// where the XBlock's frames begin too).
#pragma once
#include <cstddef>
#include <cstdint>

#include <libmseed.h>

namespace benchdata {

constexpr int kRecordLength = 4096;

// Writes the record of an XBlock's frames and sample count into record
// (kRecordLength bytes).
void packRecord(const uint8_t* xblock, uint8_t* record);

// Decodes a record with msr_unpack into *msr (reused from call to call; null
// at first). Returns the number of samples, or -1 when libmseed refuses it.
int64_t unpackRecord(uint8_t* record, MSRecord** msr);

}  // namespace benchdata
