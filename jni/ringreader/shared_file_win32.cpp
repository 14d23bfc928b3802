#include <share.h>

#include <cstdint>

#include "shared_file.h"

namespace rbf {

std::FILE* openSharedForReading(const char* path) { return _fsopen(path, "rb", _SH_DENYNO); }

bool seekTo(std::FILE* f, uint32_t offset) {
  if (offset > static_cast<uint32_t>(INT32_MAX)) return false;
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

StreamLock::StreamLock(std::FILE* f) : f_(f) { _lock_file(f); }
StreamLock::~StreamLock() { _unlock_file(f_); }

}  // namespace rbf
