#include <cstdint>

#include "shared_file.h"

namespace rbf {

// POSIX opens never deny other readers or writers.
std::FILE* openSharedForReading(const char* path) { return std::fopen(path, "rb"); }

bool seekTo(std::FILE* f, uint32_t offset) {
  if (offset > static_cast<uint32_t>(INT32_MAX)) return false;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

StreamLock::StreamLock(std::FILE* f) : f_(f) { flockfile(f); }
StreamLock::~StreamLock() { funlockfile(f_); }

}  // namespace rbf
