#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "utf8_path.h"

namespace inspector::files {
namespace {

HANDLE openForIdentity(const std::string& path) {
  // No access rights needed to ask for the identity; every sharing mode, so
  // an open file is found too.
  return CreateFileW(rbf::widePath(path.c_str()).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, info) != 0;
}

bool identityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = openForIdentity(path);
  const bool ok = identityOf(h, info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok;
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A stream on a handle of ours; the handle is closed on failure.
std::FILE* streamOf(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
  return f;
}

}  // namespace

bool same(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identityOf(a, &ia) && identityOf(b, &ib) && sameIdentity(ia, ib);
}

bool isStandardInput(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION in, file;
  return identityOf(GetStdHandle(STD_INPUT_HANDLE), &in) && identityOf(path, &file) && sameIdentity(in, file);
}

bool isSpecial(const std::string& path) {
  HANDLE h = openForIdentity(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(rbf::widePath(path.c_str()).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* openForReading(const std::string& path) { return _wfopen(rbf::widePath(path.c_str()).c_str(), L"rb"); }

std::FILE* openExisting(const std::string& path) {
  HANDLE h = CreateFileW(rbf::widePath(path.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : streamOf(h);
}

std::FILE* createBeside(const std::string& target, std::string* tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        target + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".part";
    HANDLE h = CreateFileW(rbf::widePath(name.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    std::FILE* f = streamOf(h);
    if (!f) {
      remove(name);
      return nullptr;
    }
    *tempPath = name;
    return f;
  }
  return nullptr;
}

bool replace(const std::string& temp, const std::string& target) {
  return MoveFileExW(rbf::widePath(temp.c_str()).c_str(), rbf::widePath(target.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove(const std::string& path) { return DeleteFileW(rbf::widePath(path.c_str()).c_str()) != 0; }

bool sizeOf(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(rbf::widePath(path.c_str()).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  *size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

std::string lastError() {
  const DWORD code = GetLastError();
  if (code == 0) return errnoText(errno);
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? rbf::utf8Of(text) : "";
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out + " (error " + std::to_string(code) + ")";
}

}  // namespace inspector::files
