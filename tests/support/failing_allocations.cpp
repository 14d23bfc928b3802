// Allocations that fail on purpose, for tests: linked into a test (or a
// library preloaded into a child Java VM), this replaces the process's
// global operator new and delete, so that, once a thread has armed it, the
// k-th allocation of that thread from then on fails (std::bad_alloc, or null
// for the nothrow forms). Other threads (a VM's compiler and collector
// threads) are never failed nor counted.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations this thread may still make before one fails; -1: none fails.
thread_local long allowed = -1;
// Allocations this thread asked for since it armed, the failed one included.
thread_local long counted = 0;

// True when this allocation is the one to fail.
bool failsNow() {
  if (allowed < 0) return false;
  ++counted;
  if (allowed > 0) {
    --allowed;
    return false;
  }
  allowed = -1;  // one failure per arming: what the code does next runs normally
  return true;
}

void* allocate(std::size_t n) {
  if (failsNow()) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t n) noexcept {
  if (failsNow()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
// The pair of malloc and free, as every replacement has it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace failalloc {

void arm(long k) {
  counted = 0;
  allowed = k < 0 ? -1 : k;
}

long disarm() {
  allowed = -1;
  return counted;
}

}  // namespace failalloc
