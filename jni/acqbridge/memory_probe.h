// Whether memory can be read, asked of the operating system instead of
// touching it: Java hands native code plain ints that may be stale or made up.
#pragma once
#include <cstddef>

namespace probe {

// True when all n bytes at p are mapped and readable by this process.
bool readable(const void* p, size_t n);

}  // namespace probe
