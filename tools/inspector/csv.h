// CSV rows of decoded samples, "index,sample,epoch,utc,value", formatted
// into a buffer of the writer's own and written a block at a time: each
// block's sample times are stepped with integers (SampleClock), numbers go through
// std::to_chars, and both time columns are formatted once per second but
// for their microseconds.
#pragma once
#include <cstdio>
#include <vector>

#include "cli.h"
#include "utc.h"

namespace inspector {

class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) {}
  static constexpr const char* kHeader = "index,sample,epoch,utc,value\n";
  void header() { std::fputs(kHeader, out_); }
  // The carried samples of a block in the window; rows whose time cannot
  // be computed (no usable start or rate) leave both time columns empty
  // and belong to no window. Returns the rows written.
  size_t block(const DecodedBlock& b, double rate, const TimeWindow& window);

 private:
  std::FILE* out_;
  std::vector<char> buffer_;
  TimeTextWriter times_;
};

}  // namespace inspector
