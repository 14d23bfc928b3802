#include <windows.h>

#include "store_file.h"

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
  const DWORD disposition =
      mode == OpenMode::CreateNew ? CREATE_NEW : mode == OpenMode::CreateReplace ? CREATE_ALWAYS : OPEN_EXISTING;
  // Readers may open the file meanwhile (they share everything); a second
  // writer may not, since we share reading only.
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return OpenError::NotFound;
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return OpenError::Exists;
    return OpenError::Refused;
  }
  handle_ = reinterpret_cast<intptr_t>(f);
  return OpenError::None;
}

bool StoreFile::readAt(uint64_t offset, void* dst, size_t n) {
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    OVERLAPPED o = at(offset);
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h(handle_), p, want, &got, &o) || got == 0) return false;
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool StoreFile::writeAt(uint64_t offset, const void* src, size_t n) {
  const auto* p = static_cast<const char*>(src);
  while (n > 0) {
    OVERLAPPED o = at(offset);
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h(handle_), p, want, &put, &o) || put == 0) return false;
    p += put;
    n -= put;
    offset += put;
  }
  return true;
}

bool StoreFile::size(uint64_t* out) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h(handle_), &s)) return false;
  *out = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool StoreFile::truncate(uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(h(handle_), to, nullptr, FILE_BEGIN) && SetEndOfFile(h(handle_));
}

bool StoreFile::sync() { return FlushFileBuffers(h(handle_)) != 0; }

void StoreFile::close() {
  if (handle_ == kClosed) return;
  CloseHandle(h(handle_));
  handle_ = kClosed;
}

bool StoreFile::remove(const char* path) { return DeleteFileA(path) != 0; }

}  // namespace ringstore
