#include "basert.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Every block baseAlloc handed out and baseFree has not taken back, with the
// size asked for. Java holds records as plain ints that may be stale or made
// up; this is how the libraries tell a live block from such an int without
// asking the operating system. Blocks are made and freed by different
// libraries on any Java thread, hence the lock.
class Blocks {
 public:
  bool add(const void* block, int32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      live_[key(block)] = size;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  bool remove(const void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.erase(key(block)) != 0;
  }
  int32_t sizeOf(const void* block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(key(block));
    return it == live_.end() ? -1 : it->second;
  }

 private:
  // Kept inverted: a leak checker that scans memory for pointers must not
  // take this table's copy of an address for a reference to the block.
  static uintptr_t key(const void* block) { return ~reinterpret_cast<uintptr_t>(block); }

  mutable std::mutex mutex_;
  std::unordered_map<uintptr_t, int32_t> live_;
};

// Made on first use and never destroyed: another library may free a block
// while this one's static objects are being torn down at exit.
Blocks& blocks() {
  static Blocks* b = new Blocks;
  return *b;
}

}  // namespace

extern "C" {

BASERT_API void* baseAlloc(int32_t size, int32_t /*line*/, const char* /*file*/) {
  if (size < 0) return nullptr;
  // malloc(0) may return null; a caller asking for nothing still gets a block.
  void* block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (block != nullptr && !blocks().add(block, size)) {
    std::free(block);
    return nullptr;
  }
  return block;
}

BASERT_API void baseFree(void* block) {
  if (block != nullptr && blocks().remove(block)) std::free(block);
}

BASERT_API int32_t baseBlockSize(const void* block) { return block == nullptr ? -1 : blocks().sizeOf(block); }
}
