// Opening a ring buffer file for reading without denying other openers
// anything, so the acquisition side can go on writing it, and reading it at
// absolute offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rbf {

// A binary read stream ("rb") on path, or null.
std::FILE* openSharedForReading(const char* path);

// Reads n bytes at an absolute offset of the stream's file in one positional
// read of the operating system (the stream's buffer and position play no
// part). The file position is a signed 32-bit value, so offsets of 2^31 and
// more fail, as does a file that ends before the last byte. True when all n
// bytes were read.
bool readAt(std::FILE* f, uint32_t offset, void* dst, size_t n);

// Offsets the reader's file position can hold.
inline bool offsetInRange(uint32_t offset) { return offset <= static_cast<uint32_t>(INT32_MAX); }

}  // namespace rbf
