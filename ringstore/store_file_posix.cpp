#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store_file.h"

namespace ringstore {

OpenError StoreFile::open(const char* path, OpenMode mode) {
  close();
  int flags = O_RDWR | O_CLOEXEC;
  if (mode == OpenMode::CreateNew) flags |= O_CREAT | O_EXCL;
  if (mode == OpenMode::CreateReplace) flags |= O_CREAT;
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    if (errno == ENOENT) return OpenError::NotFound;
    if (errno == EEXIST) return OpenError::Exists;
    return OpenError::Refused;
  }
  // One writer per file; readers never lock. Taken before any truncation, so
  // a second writer cannot destroy the file of the first.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (mode == OpenMode::CreateReplace && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return OpenError::Refused;
  }
  handle_ = fd;
  return OpenError::None;
}

bool StoreFile::readAt(uint64_t offset, void* dst, size_t n) {
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle_), p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool StoreFile::writeAt(uint64_t offset, const void* src, size_t n) {
  const auto* p = static_cast<const char*>(src);
  while (n > 0) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool StoreFile::size(uint64_t* out) {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return false;
  *out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool StoreFile::truncate(uint64_t size) { return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0; }

bool StoreFile::sync() { return ::fdatasync(static_cast<int>(handle_)) == 0; }

void StoreFile::close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

bool StoreFile::remove(const char* path) { return ::unlink(path) == 0; }

}  // namespace ringstore
