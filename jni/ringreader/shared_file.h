// Opening a ring buffer file for reading without denying other openers
// anything, so the acquisition side can go on writing it.
#pragma once
#include <cstdint>
#include <cstdio>

namespace rbf {

// A binary read stream ("rb") on path, or null.
std::FILE* openSharedForReading(const char* path);

// Seeks to an absolute offset; the stream position is a signed 32-bit value,
// so offsets of 2^31 and more fail. True on success.
bool seekTo(std::FILE* f, uint32_t offset);

// Holds the stream's own lock, so a seek and the read after it are not split
// by another thread's use of the same stream.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* f);
  ~StreamLock();
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* f_;
};

}  // namespace rbf
