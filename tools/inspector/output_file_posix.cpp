/*
 * Answers questions about paths and opens, renames and removes files through POSIX calls. Identity
 * rests on stat, which follows links, so two names of one file compare equal by device and inode.
 * For a replaced output the order is createBeside, writing and closing by the caller, then
 * replace. Failures leave their reason in errno, so lastError has to be asked before another call
 * changes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output_file.h"

namespace inspector::files {
namespace {

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sameIdentity(sa, sb);
}

bool isStandardInput(const std::string& path) {
  struct stat in, file;
  // Only a regular file counts here: a terminal or pipe on standard input may be the output as
  // well.
  return fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && stat(path.c_str(), &file) == 0 &&
         sameIdentity(in, file);
}

bool isSpecial(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openExisting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  // Without a stream nothing owns the descriptor, so it is closed here.
  if (!f) close(fd);
  return f;
}

std::FILE* createBeside(const std::string& target, std::string* tempPath) {
  std::string name = target + ".XXXXXX.part";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // The 5 is the length of ".part"; mkstemps overwrites the six X before it in place, hence the
  // writable, null-ended copy.
  const int fd = mkstemps(buf.data(), 5);
  if (fd < 0) return nullptr;
  // mkstemp makes the file 0600; a finished output gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022 this gives 0666 & ~022 = 0644.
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

bool remove(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool sizeOf(const std::string& path, uint64_t* size) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0 || S_ISDIR(s.st_mode)) return false;
  *size = static_cast<uint64_t>(s.st_size);
  return true;
}

std::string lastError() { return errnoText(errno); }

}  // namespace inspector::files
