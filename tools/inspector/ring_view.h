// One ring buffer file as the inspector sees it (a read-only view): opened and checked by the
// reader core, its file header decoded, and its blocks in ring order.
//
// Ring order: the valid blocks run from the tail index to the head index,
// both included, and wrap from ulMaxIndex to 0 when tail > head. A file with
// head == tail holds one block, unless its data area holds no XBlock at all:
// then the ring is empty (a ring that was created and never written).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rbf_layout.h"
#include "rbf_reader.h"

namespace inspector {

// The fields of the 134-byte file header that the reader knows.
struct FileHeaderView {
  std::string networkId, stationPart1, stationPart2, orientation;  // raw bytes, NULs kept
  float latitude, longitude, elevation;
  uint16_t sampleRate, sampleRateDivisor;
  uint32_t sampleCount, startTime;
  std::string responseName;  // up to the first NUL, at most 4 bytes
  float sensitivityFreq, sensitivity;
  std::string sensorType, sensitivityUnits;  // texts, up to their NUL
  // Samples per second with the divisor applied; 0 when the rate is 0.
  double rate() const;
};
FileHeaderView parseFileHeader(const uint8_t raw[rbf::FILE_HEADER_SIZE]);

// The block header fields of one XBlock.
struct BlockHeaderView {
  double startTime, endTime;
  uint16_t count;
  int16_t rate;
};
BlockHeaderView parseBlockHeader(const uint8_t block[rbf::XBLOCK_SIZE]);

// A run of block indices [first, last] in ring order.
struct IndexRun {
  uint32_t first, last;
  uint64_t size() const { return uint64_t{last} - first + 1; }
};

class RingView {
 public:
  // Opens path through the reader. On failure returns null and sets *result.
  static std::unique_ptr<RingView> open(const std::string& path, rbf::OpenResult* result);
  ~RingView();
  RingView(const RingView&) = delete;
  RingView& operator=(const RingView&) = delete;

  uint32_t head() const { return state_->ulHeadIndex; }
  uint32_t tail() const { return state_->ulTailIndex; }
  uint32_t maxIndex() const { return state_->ulMaxIndex; }
  uint32_t dataOffset() const { return state_->ulDataOffset; }
  uint64_t fileSize() const { return fileSize_; }
  bool wrapped() const { return tail() > head(); }
  bool empty() const { return head() == tail() && fileSize_ <= dataOffset(); }

  // Complete XBlocks the reader can reach: those inside the file whose
  // offset stays below 2^31 (the reader's seek limit).
  uint64_t reachableBlocks() const { return reachable_; }
  bool reachable(uint32_t index) const { return index < reachable_; }

  // The ring's blocks from tail to head: one run, or two when it wraps.
  std::vector<IndexRun> runs() const;
  uint64_t blockCount() const;
  // Position of an index in ring order (0 at the tail); false outside the ring.
  bool positionOf(uint32_t index, uint64_t* position) const;
  uint32_t indexAt(uint64_t position) const;
  // The runs from index `from` to index `to` (both in the ring, from first).
  std::vector<IndexRun> runsBetween(uint32_t from, uint32_t to) const;
  // Splits a run where the reachable blocks end: the part the reader can
  // read and the part beyond (either may be absent). True when a part exists.
  bool reachablePart(const IndexRun& run, IndexRun* part) const;
  bool beyondPart(const IndexRun& run, IndexRun* part) const;
  uint64_t unreachableCount() const;

  bool readHeader(uint8_t raw[rbf::FILE_HEADER_SIZE]) const { return rbf::readFileHeader(state_, raw); }
  // Reads a block the reader can reach; false for any other index.
  bool readBlock(uint32_t index, uint8_t block[rbf::XBLOCK_SIZE]) const;

 private:
  RingView(rbf::ReaderState* state, uint64_t fileSize);
  rbf::ReaderState* state_;
  uint64_t fileSize_;
  uint64_t reachable_;
};

// Size of a file in bytes; false when it cannot be found.
bool fileSizeOf(const std::string& path, uint64_t* size);

// The reader's failure message without its line end, for our own messages.
std::string readerMessage(rbf::OpenResult r);

}  // namespace inspector
