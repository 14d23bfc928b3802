#include "csv.h"

#include <algorithm>
#include <charconv>

namespace inspector {
namespace {

constexpr int kNumberMax = 20;  // digits and sign of any 32-bit or 64-bit integer
// index, sample, both times and value with their commas and the line end.
constexpr size_t kRowMax = 3 * kNumberMax + TimeTextWriter::kTimeTextMax + 5;

template <typename T>
char* number(char* at, T v) {
  return std::to_chars(at, at + kNumberMax, v).ptr;
}

}  // namespace

size_t CsvWriter::block(const DecodedBlock& b, double rate, const TimeWindow& window) {
  const SampleClock clock(b.header.startTime, rate);
  // Rows from `first` on; those from `timed` on (no usable time) have empty time columns.
  SampleClock::Range rows{0, b.usable};
  size_t timed = 0;
  if (clock.usable()) {
    timed = clock.timedSamples(b.usable);
    if (window.set) rows = clock.within(window.fromUs, window.toUs, b.usable);
  } else if (window.set) {
    rows = {};
  }
  buffer_.resize(rows.size() * kRowMax);
  char* const begin = buffer_.data();
  char* at = begin;
  char prefix[kNumberMax + 1];
  char* prefixEnd = number(prefix, b.index);
  *prefixEnd++ = ',';
  SampleClock::Cursor time = clock.cursor(rows.first);
  for (size_t k = rows.first; k < rows.end; ++k) {
    at = std::copy(prefix, prefixEnd, at);
    at = number(at, static_cast<uint32_t>(k));
    *at++ = ',';
    if (k < timed) {
      at = times_.write(at, time);
      time.next();
    } else {
      *at++ = ',';
    }
    *at++ = ',';
    at = number(at, b.samples[k]);
    *at++ = '\n';
  }
  std::fwrite(begin, 1, static_cast<size_t>(at - begin), out_);
  return rows.size();
}

}  // namespace inspector
