#include "native_library.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace testsupport {

std::string libDir() {
  if (const char* d = std::getenv("VOSTREL_LIB_DIR")) return d;
  return VOSTREL_LIB_DIR;
}

namespace {
// The folders tempDir made, removed when the process that made them exits
// (not a child it forked, which exits with the same list).
struct MadeFolders {
  std::vector<std::filesystem::path> paths;
  long owner = processId();
  ~MadeFolders() {
    if (processId() != owner) return;
    std::error_code ignored;
    for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
  }
  static long processId() {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
  }
};
MadeFolders& madeFolders() {
  static MadeFolders made;
  return made;
}
}  // namespace

std::string tempDir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("vostrel-" + tag + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  madeFolders().paths.push_back(dir);
  return dir.string();
}

#if defined(_WIN32)
NativeLibrary::NativeLibrary(const std::string& name) {
  const std::string path = libDir() + "/" + name + ".dll";
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (!handle_) error_ = "LoadLibrary failed for " + path + ": " + std::to_string(GetLastError());
}
NativeLibrary::~NativeLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* NativeLibrary::jniFunction(const std::string& javaName, int argBytes) const {
  return symbol("_" + javaName + "@" + std::to_string(argBytes));
}
void* NativeLibrary::symbol(const std::string& name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str())) : nullptr;
}
#else
NativeLibrary::NativeLibrary(const std::string& name) {
  const std::string path = libDir() + "/lib" + name + ".so";
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
}
NativeLibrary::~NativeLibrary() {
  if (handle_) dlclose(handle_);
}
void* NativeLibrary::jniFunction(const std::string& javaName, int) const { return symbol(javaName); }
void* NativeLibrary::symbol(const std::string& name) const { return handle_ ? dlsym(handle_, name.c_str()) : nullptr; }
#endif

}  // namespace testsupport
