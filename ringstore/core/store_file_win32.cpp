#include <windows.h>

#include "store_file.h"
#include "utf8_path.h"

namespace ringstore {

namespace {
HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}
}  // namespace

OpenError StoreFile::open(const char* path, OpenMode mode) {
  close();
  const DWORD disposition = mode == OpenMode::CreateNew       ? CREATE_NEW
                            : mode == OpenMode::CreateReplace ? CREATE_ALWAYS
                                                              : OPEN_EXISTING;
  // Readers may open the file meanwhile (they share everything); a second
  // writer may not, since we share reading only.
  // A read-only view shares writing too: the writer has the file open.
  const bool readOnly = mode == OpenMode::ReadOnly;
  const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = readOnly ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE f;
  if (readOnly || disposition == OPEN_EXISTING) {
    f = rbf::openExisting(
        path, INVALID_HANDLE_VALUE,
        [&](const wchar_t* name) {
          return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        },
        [&](const char* name) {
          return CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        });
  } else {
    f = CreateFileW(rbf::widePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    refuse("open", static_cast<int32_t>(e));
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return OpenError::NotFound;
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return OpenError::Exists;
    return OpenError::Refused;
  }
  handle_ = reinterpret_cast<intptr_t>(f);
  return OpenError::None;
}

namespace {
// Runs a positional transfer in chunks until all n bytes are done; false on
// an error or when nothing more moves (end of file for a read).
template <class Step>
bool transferAll(uint64_t offset, size_t n, Step step) {
  size_t done = 0;
  while (done < n) {
    const size_t left = n - done;
    const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    OVERLAPPED o = at(offset + done);
    DWORD moved = 0;
    if (!step(done, want, &moved, &o)) return false;
    if (moved == 0) {
      SetLastError(0);  // nothing more moves: no error of the system's
      return false;
    }
    done += moved;
  }
  return true;
}
}  // namespace

bool StoreFile::readAt(uint64_t offset, void* dst, size_t n) {
  auto* base = static_cast<char*>(dst);
  return transferAll(offset, n,
                     [&](size_t done, DWORD want, DWORD* moved, OVERLAPPED* o) {
                       return ReadFile(h(handle_), base + done, want, moved, o) != 0;
                     }) ||
         refuse("read", static_cast<int32_t>(GetLastError()));
}

bool StoreFile::writeAt(uint64_t offset, const void* src, size_t n) {
  const auto* base = static_cast<const char*>(src);
  return transferAll(offset, n,
                     [&](size_t done, DWORD want, DWORD* moved, OVERLAPPED* o) {
                       return WriteFile(h(handle_), base + done, want, moved, o) != 0;
                     }) ||
         refuse("write", static_cast<int32_t>(GetLastError()));
}

// WriteFile, always: a mapped view would need FlushViewOfFile before each
// FlushFileBuffers, whose durability Wine cannot show.
bool StoreFile::writeHead(uint32_t offset, const void* src, size_t n) { return writeAt(offset, src, n); }

bool StoreFile::size(uint64_t* out) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h(handle_), &s)) return refuse("size", static_cast<int32_t>(GetLastError()));
  *out = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool StoreFile::truncate(uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  return (SetFilePointerEx(h(handle_), to, nullptr, FILE_BEGIN) && SetEndOfFile(h(handle_))) ||
         refuse("truncate", static_cast<int32_t>(GetLastError()));
}

bool StoreFile::sync() {
  return FlushFileBuffers(h(handle_)) != 0 || refuse("sync", static_cast<int32_t>(GetLastError()));
}

void StoreFile::startWriteback(uint64_t, uint64_t) {}  // no such hint: FlushFileBuffers does it all
void StoreFile::prefault(void*, size_t) {}  // the faults of a fresh buffer are left to the read

void StoreFile::close() {
  if (handle_ == kClosed) return;
  CloseHandle(h(handle_));
  handle_ = kClosed;
}

bool StoreFile::remove(const char* path) {
  return DeleteFileW(rbf::widePath(path).c_str()) != 0 || refuseStatic("remove", static_cast<int32_t>(GetLastError()));
}

// NTFS journals the name with the file; FlushFileBuffers of the file (its
// sync) comes before create reports success, the same order as on POSIX.
bool StoreFile::syncParent(const char*) { return true; }

}  // namespace ringstore
