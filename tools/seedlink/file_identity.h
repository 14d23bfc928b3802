// Which file a path names just now, so that a ring deleted and made anew at
// its path (a new file, not the old one rewritten) is noticed.
#pragma once
#include <cstdint>
#include <string>

namespace seedlink {

struct FileIdentity {
  uint64_t device = 0, file = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && file == o.file; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// False when the path names no file that can be looked at.
bool fileIdentity(const std::string& path, FileIdentity* out);

}  // namespace seedlink
