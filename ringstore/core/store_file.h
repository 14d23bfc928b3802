// Positional file I/O for the ring store, one implementation per platform
// (store_file_posix.cpp, store_file_win32.cpp). The writer opens the file so
// that readers may open it at the same time, but no second writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ringstore.h"

namespace ringstore {

enum class OpenMode {
  CreateNew,      // fails if the file exists
  CreateReplace,  // an existing file is replaced
  Existing,       // fails if the file does not exist
  ReadOnly,       // an existing file, for reading only, beside its writer (no lock)
};

enum class OpenError { None, NotFound, Exists, Refused };

// The one mapping of open errors to statuses (an existing file that create
// would replace only with RS_CREATE_REPLACE is the caller's mistake).
constexpr RsStatus statusOf(OpenError e) {
  return e == OpenError::None       ? RS_OK
         : e == OpenError::NotFound ? RS_NOT_FOUND
         : e == OpenError::Exists   ? RS_BAD_ARGUMENT
                                    : RS_IO_ERROR;
}

// An operation the system refused, and its error (errno; GetLastError on
// Windows; 0 where it gave none, as for a read behind the end of the file).
struct FileFailure {
  const char* operation = nullptr;  // "open", "read", "write", "size", "truncate", "sync", "sync folder", "remove"
  int32_t systemError = 0;
};

class StoreFile {
 public:
  StoreFile() = default;
  ~StoreFile() { close(); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  OpenError open(const char* path, OpenMode mode);
  bool isOpen() const { return handle_ != kClosed; }
  // All n bytes or false (a short read counts as a failure).
  bool readAt(uint64_t offset, void* dst, size_t n);
  bool writeAt(uint64_t offset, const void* src, size_t n);
  // Writes into the file's first page (offset + n <= kHeadBytes), where the
  // store keeps what readers in other processes look at after every commit.
  // POSIX, on file systems where a store into an allocated page cannot fail
  // (ext2/3/4, tmpfs), once a sync has put the page on the disk after
  // kHeadWritesBeforeMapping writes of it: by a store into a shared mapping
  // of that page, which sync() writes back with the rest (fdatasync);
  // anywhere else, and if the mapping fails, as writeAt.
  // Either way the bytes are in the file for every reader when it returns.
  bool writeHead(uint32_t offset, const void* src, size_t n);
  bool headMapped() const { return head_ != nullptr; }
  bool size(uint64_t* out);
  bool truncate(uint64_t size);
  // Data (and the size) on the disk: fdatasync / FlushFileBuffers.
  bool sync();
  // Starts writing these bytes back to the disk without waiting for it: a
  // later sync then waits for less. Promises nothing (POSIX: Linux only).
  void startWriteback(uint64_t offset, uint64_t n);
  void close();

  static constexpr uint32_t kHeadBytes = 4096;
  // Deciding and making the mapping costs tens of microseconds once (the
  // mount's options, mmap, mlock), a write call about one: a short session
  // (an open, an add, a close) never maps.
  static constexpr uint32_t kHeadWritesBeforeMapping = 256;
  // For tests of the choice of writeHead's way (POSIX): the file-system type
  // the next mapping decision sees instead of the real one (0: the real
  // one), and a mapping that fails.
  struct HeadMappingHooks {
    uint32_t fileSystemType = 0;
    bool failMapping = false;
  };
  static HeadMappingHooks& headMappingHooks() {
    static HeadMappingHooks h;
    return h;
  }

  static bool remove(const char* path);
  // Maps in the pages of fresh memory that a large read is to fill, by one
  // call rather than a fault per page. Promises nothing (Linux only).
  static void prefault(void* dst, size_t n);
  // The file's name on the disk: syncs the folder that holds `path` (POSIX;
  // on Windows the file's own flush covers its name).
  static bool syncParent(const char* path);

  // The last refusal of this file, and of any file of this process (a
  // failed open leaves no file to ask). Kept without thread-local storage,
  // which would tie the library to the dynamic loader's own library.
  const FileFailure& lastFailure() const { return failure_; }
  static FileFailure lastFailureInProcess() {
    const std::lock_guard<std::mutex> hold(processFailureLock());
    return processFailure();
  }

 private:
  static FileFailure& processFailure() {
    static FileFailure f;
    return f;
  }
  static std::mutex& processFailureLock() {
    static std::mutex m;
    return m;
  }
  // Records the refusal; false, for the caller to return.
  bool refuse(const char* operation, int32_t systemError) {
    failure_ = {operation, systemError};
    return refuseStatic(operation, systemError);
  }
  static bool refuseStatic(const char* operation, int32_t systemError) {
    const std::lock_guard<std::mutex> hold(processFailureLock());
    processFailure() = {operation, systemError};
    return false;
  }

  // Maps the first page once a sync covered enough writes of it (store_file_posix.cpp).
  void mapHead();
  void unmapHead();

  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
  uint8_t* head_ = nullptr;   // the shared mapping of the first page, if any
  uint32_t headWrites_ = 0;   // writes of the first page by writeAt since open
  bool headDecided_ = false;  // mapped, or found not to be mappable
  FileFailure failure_;
};

}  // namespace ringstore
