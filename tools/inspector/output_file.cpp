#include "output_file.h"

#include <cstdio>

#include "cli.h"

namespace inspector {

std::unique_ptr<OutputFile> OutputFile::open(const std::string& target, const std::vector<std::string>& inputs,
                                             int* exitCode) {
  if (target == "-") return std::unique_ptr<OutputFile>(new OutputFile(target, "", stdout));
  for (const std::string& in : inputs)
    if (files::same(target, in)) {
      *exitCode = fail(kExitCannotRun, target + ": is the input file " + in +
                                           "; give another output (or - for "
                                           "standard output)");
      return nullptr;
    }
  std::string temp;
  std::FILE* f = files::createBeside(target, &temp);
  if (!f) {
    *exitCode = fail(kExitCannotRun, target + ": cannot write the file");
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(target, temp, f));
}

OutputFile::OutputFile(std::string target, std::string temp, std::FILE* stream)
    : target_(std::move(target)), temp_(std::move(temp)), stream_(stream) {}

OutputFile::~OutputFile() {
  if (toStdout() || !stream_) return;
  std::fclose(stream_);
  std::remove(temp_.c_str());
}

bool OutputFile::commit(int* exitCode) {
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (toStdout()) {
    if (!written) *exitCode = fail(kExitCannotRun, "cannot write to standard output");
    return written;
  }
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (written && closed && files::replace(temp_, target_)) return true;
  std::remove(temp_.c_str());
  *exitCode = fail(kExitCannotRun, target_ + ": cannot write the file");
  return false;
}

}  // namespace inspector
