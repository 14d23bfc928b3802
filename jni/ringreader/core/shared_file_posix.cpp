#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "shared_file.h"

namespace rbf {

// POSIX opens never deny other readers or writers.
std::FILE* openSharedForReading(const char* path) { return std::fopen(path, "rb"); }

bool readAt(std::FILE* f, uint32_t offset, void* dst, size_t n) {
  if (!offsetInRange(offset)) return false;
  const int fd = fileno(f);
  auto* to = static_cast<char*>(dst);
  // One pread almost always; a signal or a short read from a file that is
  // being written asks for the rest.
  while (n > 0) {
    const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace rbf
