#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace inspector {

std::string files::errnoText(int error) { return error ? std::strerror(error) : "the system gave no reason"; }

bool isNoInput(const std::string& target, const std::vector<std::string>& inputs, int* exitCode) {
  for (const std::string& in : inputs)
    if (in == "-" ? files::isStandardInput(target) : files::same(target, in)) {
      *exitCode = fail(kExitCannotRun, target + ": is the input file " + (in == "-" ? "(standard input)" : in) +
                                           "; give another output (or - for standard output)");
      return false;
    }
  return true;
}

bool isNoFolder(const std::string& target, int* exitCode) {
  if (!files::isFolder(target)) return true;
  *exitCode = fail(kExitCannotRun, target + ": is a folder; give the name of a file to write");
  return false;
}

// The reason of a stream's failed write: the error of the flush just made,
// or else the one that a write left behind (the C library may drop what a
// failed write held, and then the flush succeeds).
std::string writeFailure(std::FILE* stream, bool* failed) {
  const int before = errno;
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  *failed = !flushed || std::ferror(stream);
  return files::errnoText(flushed ? before : errno);
}

int checkStandardOutput(int code) {
  bool failed;
  std::string why = writeFailure(stdout, &failed);
  if (!failed) {
    errno = 0;
    if (std::fclose(stdout) == 0) return code;
    why = files::errnoText(errno);
  }
  // A run that failed already has said why; its own output was lost with it.
  if (code == kExitCannotRun) return code;
  fail(kExitCannotRun, "writing to standard output failed: " + why);
  return kExitCannotRun;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& target, const std::vector<std::string>& inputs,
                                             int* exitCode) {
  if (target == "-") return std::unique_ptr<OutputFile>(new OutputFile(Kind::Stdout, target, "", stdout));
  if (!isNoInput(target, inputs, exitCode) || !isNoFolder(target, exitCode)) return nullptr;
  std::string temp;
  const bool special = files::isSpecial(target);
  std::FILE* f = special ? files::openExisting(target) : files::createBeside(target, &temp);
  if (!f) {
    *exitCode = fail(kExitCannotRun, target + ": cannot write the file: " + files::lastError());
    return nullptr;
  }
  errno = 0;  // what the checks left; a failed write sets it anew
  return std::unique_ptr<OutputFile>(
      new OutputFile(special ? Kind::Straight : Kind::Replacing, target, std::move(temp), f));
}

OutputFile::OutputFile(Kind kind, std::string target, std::string temp, std::FILE* stream)
    : kind_(kind), target_(std::move(target)), temp_(std::move(temp)), stream_(stream) {}

OutputFile::~OutputFile() {
  if (toStdout() || !stream_) return;
  std::fclose(stream_);
  if (kind_ == Kind::Replacing) files::remove(temp_);
}

bool OutputFile::commit(int* exitCode) {
  bool failed;
  std::string why = writeFailure(stream_, &failed);
  const bool written = !failed;
  if (toStdout()) {
    if (!written) *exitCode = fail(kExitCannotRun, "writing to standard output failed: " + why);
    return written;
  }
  errno = 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (written && !closed) why = files::errnoText(errno);
  bool done = written && closed;
  if (done && kind_ == Kind::Replacing && !files::replace(temp_, target_)) {
    why = files::lastError();
    done = false;
  }
  if (done) return true;
  if (kind_ == Kind::Replacing) files::remove(temp_);
  *exitCode = fail(kExitCannotRun, target_ + ": cannot write the file: " + why);
  return false;
}

}  // namespace inspector
