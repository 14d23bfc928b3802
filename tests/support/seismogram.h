// Synthetic but realistic seismograms for fixtures and benchmarks:
// microseism noise, a local event with P and S arrivals, and its coda.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct SeismogramSpec {
  double rate = 100.0;  // samples per second
  double seconds = 600.0;
  double pArrival = 120.0;  // seconds from the start
  double sArrival = 135.0;
  double eventPeak = 2.0e6;  // counts, large enough for 32-bit differences
  uint32_t seed = 1;
};

std::vector<int32_t> makeSeismogram(const SeismogramSpec& spec);

}  // namespace testsupport
