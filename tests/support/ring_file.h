// Builds complete ring buffer files for tests: file header, info record,
// index area and XBlocks of Steim-1 frames, in the layout the reader checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rbf_layout.h"

namespace testsupport {

// One XBlock of 4096 bytes holding as many of samples[0..n) as fit.
struct XBlockBytes {
  std::vector<uint8_t> bytes;
  size_t samples = 0;
};
XBlockBytes makeXBlock(const int32_t* samples, size_t n, int32_t previous, double startTime, double rate);
// Up to `count` consecutive XBlocks of `signal` from its first sample, the
// first starting at `start`; with `codes` (12 bytes: station, location,
// channel, network) in header bytes 8-19.
std::vector<XBlockBytes> consecutiveXBlocks(const std::vector<int32_t>& signal, size_t count, double start, double rate,
                                            const char* codes = nullptr);

class RingFile {
 public:
  // An empty ring with the given highest index: head 0, tail 0, consistent
  // offsets, a plausible file header.
  explicit RingFile(uint32_t maxIndex = 1023);

  // Appends blocks encoding all of `samples` from `startTime` at `rate`.
  // Returns the number of blocks added.
  size_t appendSeismogram(const std::vector<int32_t>& samples, double startTime, double rate);
  void appendBlock(const std::vector<uint8_t>& block);

  size_t blockCount() const { return blocks_; }
  uint32_t dataOffset() const { return rbf::dataOffsetFor(maxIndex_); }

  // Raw access for setting fields and damaging the file.
  std::vector<uint8_t>& bytes() { return bytes_; }
  uint8_t* header() { return bytes_.data(); }
  uint8_t* info() { return bytes_.data() + rbf::RINGBUFFINFO_OFFSET; }
  uint8_t* block(size_t i) { return bytes_.data() + dataOffset() + i * rbf::XBLOCK_SIZE; }

  void setIndices(uint32_t head, uint32_t tail);
  void save(const std::string& path) const;

 private:
  uint32_t maxIndex_;
  size_t blocks_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace testsupport
