#include "csv.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace inspector {
namespace {

constexpr int kNumberMax = 20;  // digits and sign of any 32-bit or 64-bit integer
// index, sample, both times and value with their commas and the line end.
constexpr size_t kRowMax = 3 * kNumberMax + TimeTextWriter::kTimeTextMax + 5;
constexpr uint32_t kMicros = 1000000;

template <typename T>
char* number(char* at, T v) {
  return std::to_chars(at, at + kNumberMax, v).ptr;
}

}  // namespace

size_t CsvWriter::block(const DecodedBlock& b, double rate, const TimeWindow& window) {
  buffer_.resize(b.usable * kRowMax);
  char* const begin = buffer_.data();
  char* at = begin;
  char prefix[kNumberMax + 1];
  char* prefixEnd = number(prefix, b.index);
  *prefixEnd++ = ',';
  const SampleClock clock(b.header.startTime, rate);
  size_t rows = 0;
  for (size_t k = 0; k < b.usable; ++k) {
    int64_t us = 0;
    const bool timed = clock.micros(k, &us);
    if (window.set && !(timed && window.contains(us))) continue;
    at = std::copy(prefix, prefixEnd, at);
    at = number(at, static_cast<uint32_t>(k));
    *at++ = ',';
    if (timed) {
      // Within a block the offset stays far below 2^32 microseconds (71
      // minutes) at any usual rate: 32-bit division then, the cheap kind here.
      const uint64_t offset = clock.offsetMicros(k);
      int64_t second;
      uint32_t micro;
      if (offset <= UINT32_MAX) {
        const auto o = static_cast<uint32_t>(offset);
        second = clock.wholeSecond() + o / kMicros;
        micro = o % kMicros;
      } else {
        second = clock.wholeSecond() + static_cast<int64_t>(offset / kMicros);
        micro = static_cast<uint32_t>(offset % kMicros);
      }
      at = times_.write(at, second, micro);
    } else {
      *at++ = ',';
    }
    *at++ = ',';
    at = number(at, b.samples[k]);
    *at++ = '\n';
    ++rows;
  }
  std::fwrite(begin, 1, static_cast<size_t>(at - begin), out_);
  return rows;
}

}  // namespace inspector
