// Positional file I/O for the ring store, one implementation per platform
// (store_file_posix.cpp, store_file_win32.cpp). The writer opens the file so
// that readers may open it at the same time, but no second writer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ringstore {

enum class OpenMode {
  CreateNew,      // fails if the file exists
  CreateReplace,  // an existing file is replaced
  Existing,       // fails if the file does not exist
  ReadOnly,       // an existing file, for reading only, beside its writer (no lock)
};

enum class OpenError { None, NotFound, Exists, Refused };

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
  bool size(uint64_t* out);
  bool truncate(uint64_t size);
  // Data (and the size) on the disk: fdatasync / FlushFileBuffers.
  bool sync();
  // Starts writing these bytes back to the disk without waiting for it: a
  // later sync then waits for less. Promises nothing (POSIX: Linux only).
  void startWriteback(uint64_t offset, uint64_t n);
  void close();

  static bool remove(const char* path);
  // The file's name on the disk: syncs the folder that holds `path` (POSIX;
  // on Windows the file's own flush covers its name).
  static bool syncParent(const char* path);

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
};

}  // namespace ringstore
