#include "record_bytes.h"

#include <cstring>

#include "basert.h"
#include "ringstore.h"

namespace yfiletest {

const uint8_t* slotAt(const void* record, unsigned slot) {
  const uint8_t* p = static_cast<const uint8_t*>(record) + 4 * slot;
  const uint32_t a = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a));
}

std::string bytesAt(const uint8_t* block, size_t offset, size_t n) {
  return std::string(reinterpret_cast<const char*>(block + offset), n);
}

uint32_t u32At(const uint8_t* block, size_t offset) {
  const uint8_t* p = block + offset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

float floatAt(const uint8_t* block, size_t offset) {
  const uint32_t bits = u32At(block, offset);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool allAre(const uint8_t* block, size_t offset, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (block[offset + i] != value) return false;
  return true;
}

std::vector<AllocCall> RecordingAllocator::calls;
int RecordingAllocator::failAt = -1;

void RecordingAllocator::reset(int fail) {
  calls.clear();
  failAt = fail;
}

void* RecordingAllocator::alloc(int32_t size, int32_t line, const char* file) {
  const int index = static_cast<int>(calls.size());
  void* block = index == failAt ? nullptr : baseAlloc(size, line, file);
  if (block) std::memset(block, 0xA5, static_cast<size_t>(size));
  calls.push_back({size, line, file ? file : "", block});
  return block;
}

int RecordingAllocator::slotOf(const void* record, const void* block) {
  for (unsigned s = 0; s < 13; ++s)
    if (block != nullptr && slotAt(record, s) == block) return static_cast<int>(s);
  return -1;
}

ReleaseAtEnd::~ReleaseAtEnd() { rsReleaseYFileHeader(record); }

}  // namespace yfiletest
