// miniSEED made by libmseed for the import tests: samples of one channel
// packed into records of their own, appended to a file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mseed_api.h"

namespace inspectortest::pieces {

constexpr int64_t kT0 = 1700000000000000;  // microseconds since 1970

// Samples of one channel that libmseed packs into records of their own.
struct Piece {
  std::string net = "XX", sta = "TEST", loc = "00", cha = "HHZ";
  int64_t startUs = kT0;
  double rate = 100;
  std::vector<int32_t> samples;
  int8_t encoding = DE_STEIM2;
  int reclen = 512;
  char quality = 'D';      // data quality: D, R, Q or M
  int timingQuality = -1;  // 0 to 100 in blockette 1001; none when negative
};

// Appends the pieces' records to `path` in the order given.
void writeMseed(const std::string& path, const std::vector<Piece>& pieces);

std::vector<int32_t> seismogram(double seconds, double rate, uint32_t seed, double peak = 2.0e6);
std::vector<int32_t> slice(const std::vector<int32_t>& v, size_t from, size_t to);

}  // namespace inspectortest::pieces
