/*
 * Identifies a file by the device and inode numbers that stat gives, following symbolic links.
 */
#include <sys/stat.h>

#include "file_identity.h"

namespace seedlink {

bool fileIdentity(const std::string& path, FileIdentity* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

}  // namespace seedlink
