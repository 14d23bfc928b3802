// The file a fuzz target writes each input to: one per process, in the
// temporary folder, removed when the process ends.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string& scratchPath() {
  static std::string path;
  return path;
}

inline std::string scratchFile(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  scratchPath() = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." + std::to_string(getpid()) + ".rbf";
  std::atexit([] { std::remove(scratchPath().c_str()); });
  return scratchPath();
}

}  // namespace fuzz
