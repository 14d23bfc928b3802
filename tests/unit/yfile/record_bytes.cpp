#include "record_bytes.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "basert.h"
#include "ringstore.h"
#include "yfile_access.h"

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

namespace yfiletest {

RecordPages::RecordPages() {
#if defined(_WIN32)
  base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
  if (base_ == nullptr) return;
  ReleaseAtEnd original{yfile::newDefaultRecord()};
  std::memcpy(base_, original.record, yfile::kTopLevelSize);
  uint8_t* next = base_ + 64;
  for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot) {
    const uint8_t* section = yfile::sectionOf(original.record, slot);
    if (section == nullptr) continue;
    uint8_t* copy = slot == yfile::kStationInfo ? base_ + kPage : next;
    if (copy == next) next += yfile::sectionSize(slot);
    std::memcpy(copy, section, yfile::sectionSize(slot));
    yfile::setSection(base_, slot, copy);
  }
}

RecordPages::~RecordPages() {
#if defined(_WIN32)
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
  if (base_) munmap(base_, 2 * kPage);
#endif
}

bool RecordPages::protect(unsigned page, bool writable) {
#if defined(_WIN32)
  DWORD old = 0;
  return VirtualProtect(base_ + page * kPage, kPage, writable ? PAGE_READWRITE : PAGE_READONLY, &old) != 0;
#else
  return mprotect(base_ + page * kPage, kPage, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
#endif
}

}  // namespace yfiletest
