#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store_file.h"

namespace ringstore {

OpenError StoreFile::open(const char* path, OpenMode mode) {
  close();
  int flags = (mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mode == OpenMode::CreateNew) flags |= O_CREAT | O_EXCL;
  if (mode == OpenMode::CreateReplace) flags |= O_CREAT;
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    const int e = errno;
    refuse("open", e);
    if (e == ENOENT) return OpenError::NotFound;
    if (e == EEXIST) return OpenError::Exists;
    return OpenError::Refused;
  }
  // One writer per file; readers never lock. Taken before any truncation, so
  // a second writer cannot destroy the file of the first.
  if (mode == OpenMode::ReadOnly) {
    handle_ = fd;
    return OpenError::None;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (mode == OpenMode::CreateReplace && ::ftruncate(fd, 0) != 0)) {
    refuse("open", errno);
    ::close(fd);
    return OpenError::Refused;
  }
  handle_ = fd;
  return OpenError::None;
}

namespace {
// Runs a positional transfer until all n bytes are done; false on an error
// or when nothing more moves (end of file for a read).
template <class Step>
bool transferAll(uint64_t offset, size_t n, Step step) {
  while (n > 0) {
    const ssize_t done = step(offset, n);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = 0;  // nothing more moves: no error of the system's
    if (done <= 0) return false;
    n -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}
}  // namespace

bool StoreFile::readAt(uint64_t offset, void* dst, size_t n) {
  auto* base = static_cast<char*>(dst);
  const size_t total = n;
  const int fd = static_cast<int>(handle_);
  return transferAll(offset, n,
                     [&](uint64_t at, size_t left) {
                       return ::pread(fd, base + (total - left), left, static_cast<off_t>(at));
                     }) ||
         refuse("read", errno);
}

bool StoreFile::writeAt(uint64_t offset, const void* src, size_t n) {
  const auto* base = static_cast<const char*>(src);
  const size_t total = n;
  const int fd = static_cast<int>(handle_);
  return transferAll(offset, n,
                     [&](uint64_t at, size_t left) {
                       return ::pwrite(fd, base + (total - left), left, static_cast<off_t>(at));
                     }) ||
         refuse("write", errno);
}

bool StoreFile::size(uint64_t* out) {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return refuse("size", errno);
  *out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool StoreFile::truncate(uint64_t size) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 || refuse("truncate", errno);
}

bool StoreFile::sync() { return ::fdatasync(static_cast<int>(handle_)) == 0 || refuse("sync", errno); }

void StoreFile::startWriteback(uint64_t offset, uint64_t n) {
#ifdef __linux__
  // Errors of the writeback reach the next fdatasync.
  (void)::sync_file_range(static_cast<int>(handle_), static_cast<off64_t>(offset), static_cast<off64_t>(n),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)n;
#endif
}

void StoreFile::close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

bool StoreFile::remove(const char* path) { return ::unlink(path) == 0 || refuseStatic("remove", errno); }

bool StoreFile::syncParent(const char* path) {
  std::string folder(path);
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuseStatic("sync folder", errno);
  const bool ok = ::fsync(fd) == 0 || refuseStatic("sync folder", errno);
  ::close(fd);
  return ok;
}

}  // namespace ringstore
