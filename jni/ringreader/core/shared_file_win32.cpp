#include <io.h>
#include <share.h>
#include <windows.h>

#include <cstdint>

#include "shared_file.h"
#include "utf8_path.h"

namespace rbf {

std::FILE* openSharedForReading(const char* path) {
  return openExisting(
      path, static_cast<std::FILE*>(nullptr), [](const wchar_t* name) { return _wfsopen(name, L"rb", _SH_DENYNO); },
      [](const char* name) { return _fsopen(name, "rb", _SH_DENYNO); });
}

// ReadFile with the offset in an OVERLAPPED on the stream's synchronous handle:
// a positional read that ignores the stream's buffer and position.
bool readAt(std::FILE* f, uint32_t offset, void* dst, size_t n) {
  if (!offsetInRange(offset)) return false;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return false;
  auto* to = static_cast<char*>(dst);
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = offset;
    DWORD got = 0;
    if (!ReadFile(h, to, static_cast<DWORD>(n), &got, &at) || got == 0) return false;  // error or end of file
    to += got;
    n -= got;
    offset += got;
  }
  return true;
}

}  // namespace rbf
