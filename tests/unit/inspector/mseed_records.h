// miniSEED records that libmseed packs in the inspector's tests: the
// fixtures of import, made in the test itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mseed_api.h"

namespace inspectortest {

constexpr int64_t kT0 = 1700000000000000;  // microseconds since 1970

// Samples of one channel that libmseed packs into records of their own.
struct Piece {
  std::string net = "XX", sta = "TEST", loc = "00", cha = "HHZ";
  int64_t startUs = kT0;
  double rate = 100;
  std::vector<int32_t> samples;
  int8_t encoding = DE_STEIM2;
  char quality = 'D';      // data quality: D, R, Q or M
  int timingQuality = -1;  // 0 to 100 in blockette 1001; none when negative
};

// Appends the pieces' records (512 bytes) to `path` in the order given.
void writeMseed(const std::string& path, const std::vector<Piece>& pieces);

}  // namespace inspectortest
