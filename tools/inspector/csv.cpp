#include "csv.h"

#include <charconv>

namespace inspector {
namespace {

// index, sample, epoch, utc and value with their commas and the line end.
constexpr size_t kRowMax = 11 + 6 + kEpochTextMax + kUtcTextMax + 12 + 5;

constexpr int kNumberMax = 20;  // digits and sign of any 32-bit or 64-bit integer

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
  const auto prefixLength = static_cast<size_t>(prefixEnd - prefix);
  int64_t firstUs;
  const bool timed = sampleMicros(b.header.startTime, 0, rate, &firstUs);
  size_t rows = 0;
  for (size_t k = 0; k < b.usable; ++k) {
    int64_t us = 0;
    const bool hasTime = timed && sampleMicros(b.header.startTime, k, rate, &us);
    if (window.set && !(hasTime && window.contains(us))) continue;
    for (size_t i = 0; i < prefixLength; ++i) at[i] = prefix[i];
    at = number(at + prefixLength, k);
    *at++ = ',';
    if (hasTime) {
      at = writeEpochMicros(at, us);
      *at++ = ',';
      at = utc_.write(at, us);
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
