#include <windows.h>

#include <cstdint>

#include "memory_probe.h"

namespace probe {

namespace {
// True when every page of the n bytes at p is committed with one of the
// protections and is no guard page.
bool committedWith(const void* p, size_t n, DWORD protections) {
  if (p == nullptr) return false;
  auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = at + n;
  if (end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & protections) == 0 || (info.Protect & PAGE_GUARD)) return false;
    at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}
}  // namespace

bool readable(const void* p, size_t n) {
  return committedWith(p, n,
                       PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                           PAGE_EXECUTE_WRITECOPY);
}

// VirtualQuery is cheap: asked per span.
bool writable(const Span* spans, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!committedWith(spans[i].p, spans[i].n,
                       PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))
      return false;
  return true;
}

}  // namespace probe
