// The file a fuzz target writes each input to: one per process, in the
// temporary folder, removed again after each input (libFuzzer may end the
// process without running exit handlers).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string scratchFile(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." + std::to_string(getpid()) + ".rbf";
}

// Writes the input to `path` and removes the file when it goes out of scope.
class ScratchInput {
 public:
  ScratchInput(const std::string& path, const uint8_t* data, size_t size) : path_(path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ~ScratchInput() { std::remove(path_.c_str()); }
  ScratchInput(const ScratchInput&) = delete;
  ScratchInput& operator=(const ScratchInput&) = delete;

 private:
  const std::string path_;  // a copy: the caller's string may be a temporary
};

}  // namespace fuzz
