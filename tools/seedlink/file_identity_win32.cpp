#include <windows.h>

#include "file_identity.h"
#include "utf8_path.h"

namespace seedlink {

// The volume serial number and file index: what stat's st_ino is not on Windows.
bool fileIdentity(const std::string& path, FileIdentity* out) {
  const HANDLE h =
      CreateFileW(rbf::widePath(path.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  *out = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace seedlink
