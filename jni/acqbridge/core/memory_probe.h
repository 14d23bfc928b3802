// Whether memory can be read or written, asked of the operating system
// instead of touching it: Java hands native code plain ints that may be stale
// or made up, and may point at memory that is there but read-only.
#pragma once
#include <cstddef>

namespace probe {

// n bytes at p.
struct Span {
  const void* p;
  size_t n;
};

// True when all n bytes at p are mapped and readable by this process.
bool readable(const void* p, size_t n);
// True when every byte of the count spans is mapped and writable by this
// process (true for none). Asks without writing, so it changes nothing even
// where the answer is yes; one question to the system for all spans.
bool writable(const Span* spans, size_t count);

}  // namespace probe
