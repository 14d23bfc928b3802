// Packets for ring store tests: real Steim-1 XBlocks of a seismogram, each
// stamped with its sequence number (header bytes 0-3, which the reader never
// reads), a start time and a station, so that every packet can be rebuilt
// from its sequence number and compared byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ringstore.h"

namespace rstest {

constexpr uint32_t kBaseTime = 1700000000;
constexpr uint32_t kSecondsPerPacket = 10;

// The packet of sequence number `seq`, covering 9.5 s from kBaseTime + seq * 10 s
// (or from `startTime` when given).
std::vector<uint8_t> packet(uint32_t seq, double startTime = -1);
uint32_t stampOf(const uint8_t* packet);
double startOf(const uint8_t* packet);
uint16_t samplesOf(const uint8_t* packet);

// A fresh file name in a temporary folder.
std::string freshPath(const std::string& tag);

// Damage: `bytes` written over the file at `offset`; n bytes of noise from `seed`.
void overwrite(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> noise(size_t n, uint32_t seed);
// Every byte of a file.
std::vector<uint8_t> fileBytes(const std::string& path);

// RAII for a handle in tests.
struct OpenRing {
  RsRing* ring = nullptr;
  OpenRing() = default;
  OpenRing(const OpenRing&) = delete;
  OpenRing& operator=(const OpenRing&) = delete;
  ~OpenRing() {
    if (ring) rsCloseRingBuffer(ring);
  }
  RsStatus close() {
    RsStatus s = rsCloseRingBuffer(ring);
    ring = nullptr;
    return s;
  }
};

}  // namespace rstest
