// Where a command writes its result: standard output for "-", otherwise a
// temporary file beside the target that replaces the target only when the
// command has written everything. A command never writes into its own input:
// a target that is the input file (also through a link) is refused.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace inspector {

class OutputFile {
 public:
  // Null, with the reason reported and *exitCode set, when the target is one
  // of the inputs or no temporary file can be made beside it.
  static std::unique_ptr<OutputFile> open(const std::string& target, const std::vector<std::string>& inputs,
                                          int* exitCode);
  ~OutputFile();  // a result never committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  bool toStdout() const { return temp_.empty(); }
  const std::string& target() const { return target_; }
  // Flushes and, for a file, moves the temporary file into place. False,
  // with the reason reported and *exitCode set, when any write failed.
  bool commit(int* exitCode);

 private:
  OutputFile(std::string target, std::string temp, std::FILE* stream);
  std::string target_, temp_;
  std::FILE* stream_;
};

// File identity and replacement, one source per system.
namespace files {
// True when both paths name one existing file (device and inode, or volume
// and file index), whatever links lead there.
bool same(const std::string& a, const std::string& b);
// A new file "<target>.<unique>.part" in the target's folder, opened for
// binary writing; null when it cannot be made.
std::FILE* createBeside(const std::string& target, std::string* tempPath);
// Puts `temp` in the place of `target` in one step (the target may exist).
bool replace(const std::string& temp, const std::string& target);
}  // namespace files

}  // namespace inspector
