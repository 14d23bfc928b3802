// miniSEED records of 512 bytes as SeedLink carries them: waveform records
// (Steim-1, big-endian) packed by libmseed from a ring packet's samples, and
// log records carrying the text of INFO answers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"

namespace seedlink {

constexpr size_t kRecordSize = 512;
// SeedLink sequence numbers: 24 bits. A ring packet gives at most this many
// records (3772 samples of 32-bit differences need 37), so packet q's record
// i has the position q * kRecordsPerPacket + i; its sequence number is the
// position's low 24 bits.
constexpr uint32_t kRecordsPerPacket = 64;

struct StreamId {
  std::string network, station, location, channel;
};

// A record as it goes to every client: "SL", the six hex digits of its
// sequence number, then the record.
constexpr size_t kFrameSize = 8 + kRecordSize;

struct Record {
  std::string frame;
  int64_t startUs = 0, endUs = 0;  // first and last sample
  uint32_t sequence = 0;           // the number its frame carries (the low 24 bits of it)
};

// The samples of one ring packet (an XBlock) as framed records of `id`, the
// first at position `firstSequence`. Empty when the packet holds no samples
// or libmseed refuses it.
std::vector<Record> packPacket(const uint8_t* xblock, const StreamId& id, uint32_t firstSequence);

// Times of the first and the last sample of a ring packet (microseconds,
// as its records carry them) and the sample interval.
struct Span {
  int64_t startUs = 0, endUs = 0, intervalUs = 0;
};
// False when the packet holds no samples.
bool packetSpan(const uint8_t* xblock, Span* span);

// Six upper-case hex digits of a sequence number's low 24 bits.
std::string sequenceHex(uint32_t position);

// Station, location, channel and network from bytes 8-19 of an XBlock
// header, trimmed; false when the packet names no station.
bool streamOfPacket(const uint8_t* xblock, StreamId* id);

// `text` in ASCII records of `station` and `channel` (LOG; ERR for a refused INFO).
std::vector<std::array<uint8_t, kRecordSize>> packLog(const std::string& text, const std::string& station,
                                                      const std::string& channel = "LOG");

}  // namespace seedlink
