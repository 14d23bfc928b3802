// Where a command writes its result: standard output for "-"; straight into
// a target that exists and is no regular file (a device, FIFO or socket,
// which a rename would replace); otherwise a temporary file beside the
// target that replaces it only when the command has written everything.
// A command never writes into its own input: a target that is the input
// file (also through a link, or in another case where names ignore case)
// is refused.
//
// Names are UTF-8 on every system: on Windows they reach the wide file
// functions, so a name is never changed into another on its way.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace inspector {

class OutputFile {
 public:
  // Null, with the reason reported and *exitCode set, when the target is one
  // of the inputs or cannot be opened or made.
  static std::unique_ptr<OutputFile> open(const std::string& target, const std::vector<std::string>& inputs,
                                          int* exitCode);
  ~OutputFile();  // a result never committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  bool toStdout() const { return kind_ == Kind::Stdout; }
  const std::string& target() const { return target_; }
  // Flushes and, for a temporary file, moves it into place. False, with the
  // system's reason reported and *exitCode set, when any write failed.
  bool commit(int* exitCode);

 private:
  enum class Kind { Stdout, Straight, Replacing };
  OutputFile(Kind kind, std::string target, std::string temp, std::FILE* stream);
  Kind kind_;
  std::string target_, temp_;
  std::FILE* stream_;
};

// The one rule for outputs and inputs: true when `target` is none of the
// inputs ("-" as an input is standard input); otherwise reports it and
// sets *exitCode.
bool isNoInput(const std::string& target, const std::vector<std::string>& inputs, int* exitCode);
// True when `target` is no folder (a rename onto one fails only once the
// whole output is written); otherwise reports it and sets *exitCode.
bool isNoFolder(const std::string& target, int* exitCode);

// Reports a failed write or close of standard output (the system's reason)
// and returns kExitCannotRun; `code` otherwise.
int checkStandardOutput(int code);

// Files by UTF-8 names, one source per system.
namespace files {
// True when both paths name one existing file (device and inode, or volume
// and file index), whatever links lead there.
bool same(const std::string& a, const std::string& b);
// True when standard input is the existing file `path`.
bool isStandardInput(const std::string& path);
// True when `path` exists and is no regular file (device, FIFO, socket).
bool isSpecial(const std::string& path);
// True when `path` is an existing folder (or a link to one).
bool isFolder(const std::string& path);
// Opens for binary reading; null, with errno or the last error set, on failure.
std::FILE* openForReading(const std::string& path);
// Opens an existing file for binary writing, neither made nor truncated.
std::FILE* openExisting(const std::string& path);
// A new file "<target>.<unique>.part" in the target's folder, opened for
// binary writing; null when it cannot be made.
std::FILE* createBeside(const std::string& target, std::string* tempPath);
// Puts `temp` in the place of `target` in one step (the target may exist).
bool replace(const std::string& temp, const std::string& target);
bool remove(const std::string& path);
// Size of a file in bytes; false when it cannot be found.
bool sizeOf(const std::string& path, uint64_t* size);
// The system's reason for the failure of the file call just made
// (strerror; on Windows the message of its last error).
std::string lastError();
// The C library's text for an errno value.
std::string errnoText(int error);
}  // namespace files

}  // namespace inspector
