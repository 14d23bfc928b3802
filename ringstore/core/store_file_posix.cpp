#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <cstring>
#include <fstream>
#include <sstream>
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

bool StoreFile::writeHead(uint32_t offset, const void* src, size_t n) {
  if (head_ == nullptr || offset + n > kHeadBytes) {
    ++headWrites_;
    return writeAt(offset, src, n);
  }
  std::memcpy(head_ + offset, src, n);
  return true;
}

#ifdef __linux__
namespace {
// Where a store into a page of the file that the disk already holds cannot
// fail: ext2/3/4 (one magic) overwrite a written block in place, so the
// write fault allocates nothing; tmpfs keeps the page in memory. A
// copy-on-write file system (btrfs; XFS, whose blocks a reflink may share)
// allocates at the write fault and raises SIGBUS when the disk is full, a
// network file system fails at will: those keep writeAt.
bool storesIntoWrittenPagesCannotFail(uint32_t type) { return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC; }

// ext4 journals the file's data (the mount's data=journal, or the file's
// own flag): its write fault then starts a journal handle, which fails
// with SIGBUS once the file system has shut down after an error. Unknown
// counts as journalled.
bool journalsData(int fd, const struct stat& st) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_JOURNAL_DATA_FL) != 0) return true;
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  bool found = false;
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root point options [tags] - type source superoptions"
    std::istringstream fields(line);
    std::string id, parent, dev;
    fields >> id >> parent >> dev;
    const size_t dash = line.find(" - ");
    if (dev != device || dash == std::string::npos) continue;
    found = true;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source, options;
    tail >> type >> source >> options;
    if (("," + options + ",").find(",data=journal,") != std::string::npos) return true;
  }
  return !found;
}
}  // namespace
#endif

// Called once a sync has put bytes written into the first page on the disk:
// its block is allocated and written, nothing is left for a fault to do
// there but mark the page dirty. The page is locked in memory, so that it
// keeps the buffers that tell ext4 so (a page read in again would not have
// them) and tmpfs never reads it back from swap. Any doubt keeps writeAt.
// (A file shorter than the page is asked again at a later sync.)
void StoreFile::mapHead() {
#ifdef __linux__
  const int fd = static_cast<int>(handle_);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeadBytes)) return;
  headDecided_ = true;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return;
  const HeadMappingHooks& hooks = headMappingHooks();
  const uint32_t type = hooks.fileSystemType != 0 ? hooks.fileSystemType : static_cast<uint32_t>(fs.f_type);
  if (!storesIntoWrittenPagesCannotFail(type) || ::sysconf(_SC_PAGESIZE) != static_cast<long>(kHeadBytes) ||
      (type == EXT4_SUPER_MAGIC && journalsData(fd, st)))
    return;
  void* m = hooks.failMapping ? MAP_FAILED : ::mmap(nullptr, kHeadBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return;
  if (::mlock(m, kHeadBytes) != 0) {
    ::munmap(m, kHeadBytes);
    return;
  }
  head_ = static_cast<uint8_t*>(m);
#else
  headDecided_ = true;
#endif
}

void StoreFile::unmapHead() {
  if (head_ != nullptr) ::munmap(head_, kHeadBytes);
  head_ = nullptr;
  headWrites_ = 0;
  headDecided_ = false;
}

bool StoreFile::size(uint64_t* out) {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return refuse("size", errno);
  *out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool StoreFile::truncate(uint64_t size) {
  if (size < kHeadBytes) unmapHead();  // a store behind the end of the file would raise SIGBUS
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 || refuse("truncate", errno);
}

// fdatasync writes back the first page's mapped stores with the rest: the
// kernel write-protects a mapped page when it writes it back, so a store
// after that marks it dirty again (msync(2): dirty pages are tracked).
bool StoreFile::sync() {
  if (::fdatasync(static_cast<int>(handle_)) != 0) return refuse("sync", errno);
  if (!headDecided_ && headWrites_ >= kHeadWritesBeforeMapping) {
    try {
      mapHead();
    } catch (...) {  // reading the mount's options ran out of memory: the sync stands, writeAt stays
      headDecided_ = true;
    }
  }
  return true;
}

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

void StoreFile::prefault(void* dst, size_t n) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // From the page holding the first byte: advice changes no byte of it.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(dst) / page * page;
  (void)::madvise(reinterpret_cast<void*>(first), reinterpret_cast<uintptr_t>(dst) + n - first, MADV_POPULATE_WRITE);
#else
  (void)dst;
  (void)n;
#endif
}

void StoreFile::close() {
  if (handle_ == kClosed) return;
  unmapHead();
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
