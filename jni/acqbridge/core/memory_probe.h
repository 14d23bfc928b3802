// Whether memory can be read or written, asked of the operating system
// instead of touching it: Java hands native code plain ints that may be stale
// or made up, and may point at memory that is there but read-only.
#pragma once
#include <cstddef>

namespace probe {

// True when all n bytes at p are mapped and readable by this process.
bool readable(const void* p, size_t n);
// True when all n bytes at p are mapped and writable by this process. Asks
// without writing, so it changes nothing even where the answer is yes.
bool writable(const void* p, size_t n);

}  // namespace probe
