#include "basert.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Every block baseAlloc handed out and baseFree has not taken back, with the
// size asked for. Java holds records as plain ints that may be stale or made
// up; this is how the libraries tell a live block from such an int without
// asking the operating system. Blocks are made, used and freed by different
// libraries on any Java thread, hence the lock; and a block may be freed on
// one thread while another is using it, hence the uses: a block freed while
// in use is dead at once (no new use, no size) but goes back to the heap when
// its last use ends. The addresses given back to the heap stay in the table
// until baseAlloc hands one out again: Java may still hold one (read by one
// thread just before another disposed of it), and memory there is nobody's
// record any more, whatever it reads like. (As many as the distinct
// addresses the heap ever gave baseAlloc: bounded by its high water.)
class Blocks {
 public:
  bool add(const void* block, int32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      live_[key(block)] = Block{size, 0, State::kLive};
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // True when block goes back to the heap now (it was live and not in use).
  bool remove(const void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(block);
    if (b == nullptr || b->state != State::kLive) return false;
    b->state = b->uses != 0 ? State::kDying : State::kGivenBack;
    return b->state == State::kGivenBack;
  }
  int32_t sizeOf(const void* block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Block* b = find(block);
    return b == nullptr || b->state != State::kLive ? -1 : b->size;
  }
  int32_t use(const void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(block);
    if (b == nullptr) return -1;
    if (b->state != State::kLive) return BASE_FREED_BLOCK;
    ++b->uses;
    return b->size;
  }
  // True when this was the last use of a block freed meanwhile: it goes back now.
  bool endUse(const void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    Block* b = find(block);
    if (b == nullptr || b->uses == 0 || --b->uses != 0 || b->state != State::kDying) return false;
    b->state = State::kGivenBack;
    return true;
  }

 private:
  enum class State : uint8_t { kLive, kDying, kGivenBack };  // kDying: freed while in use
  struct Block {
    int32_t size;
    uint32_t uses;
    State state;
  };
  // Kept inverted: a leak checker that scans memory for pointers must not
  // take this table's copy of an address for a reference to the block.
  static uintptr_t key(const void* block) { return ~reinterpret_cast<uintptr_t>(block); }
  Block* find(const void* block) const {
    const auto it = live_.find(key(block));
    return it == live_.end() ? nullptr : const_cast<Block*>(&it->second);
  }

  mutable std::mutex mutex_;
  std::unordered_map<uintptr_t, Block> live_;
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

BASERT_API int32_t baseBlockUse(const void* block) { return block == nullptr ? -1 : blocks().use(block); }

BASERT_API void baseBlockEndUse(const void* block) {
  if (block != nullptr && blocks().endUse(block)) std::free(const_cast<void*>(block));
}
}
