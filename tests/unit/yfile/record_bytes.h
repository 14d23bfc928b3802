// Test helpers that look at a Y-file header record as raw bytes, by the
// offsets written out here, not through the layout structs under test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace yfiletest {

// The section in slot `slot` (little-endian 32-bit address at 4 * slot).
const uint8_t* slotAt(const void* record, unsigned slot);
// n bytes at offset of block, as a string (NULs kept).
std::string bytesAt(const uint8_t* block, size_t offset, size_t n);
float floatAt(const uint8_t* block, size_t offset);
uint32_t u32At(const uint8_t* block, size_t offset);
// True when bytes [offset, offset + n) all equal value.
bool allAre(const uint8_t* block, size_t offset, size_t n, uint8_t value);

// An allocator that records every call, hands out blocks of baseAlloc
// filled with 0xA5 (so a byte a builder forgets to write shows), and fails
// the call with index failAt (-1: none).
struct AllocCall {
  int32_t size;
  int32_t line;
  std::string file;
  void* block;
};
struct RecordingAllocator {
  static std::vector<AllocCall> calls;
  static int failAt;
  static void reset(int fail = -1);
  static void* alloc(int32_t size, int32_t line, const char* file);
  // Slot of the record that holds block, or -1.
  static int slotOf(const void* record, const void* block);
};

// Releases a record through the ring store at the end of a scope.
struct ReleaseAtEnd {
  void* record;
  ~ReleaseAtEnd();
};

// Two pages: a copy of a default record's top level and sections in the
// first, its station info section alone in the second, so each page can be
// made read-only on its own. None of its blocks comes from baseAlloc. (Built
// through the code under test: what it checks is the memory, not the layout.)
class RecordPages {
 public:
  static constexpr size_t kPage = 4096;
  RecordPages();
  ~RecordPages();
  RecordPages(const RecordPages&) = delete;
  RecordPages& operator=(const RecordPages&) = delete;

  void* record() const { return base_; }
  bool protect(unsigned page, bool writable);

 private:
  uint8_t* base_ = nullptr;
};

}  // namespace yfiletest
