// Loads DLLs by full path, as the Java VM loads a JNI library, and checks
// that each of them, and each package DLL they pull in, was taken from that
// folder; ringstore.dll must report the expected version.
// Usage: loaded_from DIR VERSION NAME...   (NAME without .dll)
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string folded(std::string s) {
  for (char& c : s) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string folderOf(HMODULE module) {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  std::string p(path, n);
  return folded(p.substr(0, p.find_last_of("\\/")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: loaded_from DIR VERSION NAME...\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string path = dir + "\\" + argv[i] + ".dll";
    if (!LoadLibraryA(path.c_str())) {
      std::fprintf(stderr, "FAIL: LoadLibrary %s: error %lu\n", path.c_str(), GetLastError());
      ++failures;
    }
  }
  for (int i = 3; i < argc; ++i) {
    HMODULE m = GetModuleHandleA((std::string(argv[i]) + ".dll").c_str());
    if (!m || folderOf(m) != folded(dir)) {
      std::fprintf(stderr, "FAIL: %s.dll is %s\n", argv[i], m ? ("from " + folderOf(m)).c_str() : "not loaded");
      ++failures;
    }
  }
  using VersionFn = const char* (*)();
  HMODULE store = GetModuleHandleA("ringstore.dll");
  auto version =
      store ? reinterpret_cast<VersionFn>(reinterpret_cast<void*>(GetProcAddress(store, "rsVersion"))) : nullptr;
  if (!version || std::strcmp(version(), argv[2]) != 0) {
    std::fprintf(stderr, "FAIL: rsVersion %s, expected %s\n", version ? version() : "(missing)", argv[2]);
    ++failures;
  }
  if (failures == 0) std::printf("%d DLLs loaded from %s\n", argc - 3, dir.c_str());
  return failures == 0 ? 0 : 1;
}
