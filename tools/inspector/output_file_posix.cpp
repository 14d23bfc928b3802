#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "output_file.h"

namespace inspector::files {

bool same(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::FILE* createBeside(const std::string& target, std::string* tempPath) {
  std::string name = target + ".XXXXXX.part";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkstemps(buf.data(), 5);
  if (fd < 0) return nullptr;
  // mkstemp makes the file 0600; a finished output gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(buf.data());
    return nullptr;
  }
  *tempPath = buf.data();
  return f;
}

bool replace(const std::string& temp, const std::string& target) {
  // The data reaches the disk before the name does, so a crash leaves the
  // old file or the new one, never an empty one.
  const int fd = ::open(temp.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced && std::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace inspector::files
