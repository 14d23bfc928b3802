// Running the built rbf-inspect as a process, and reading miniSEED back
// through libmseed, for the inspector's end-to-end tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace inspectortest {

struct Result {
  int exit = -1;
  std::string out, err;
};

std::string slurp(const std::string& path);
// A path as the tool's system spells it (Z:\... under Wine).
std::string nativePath(std::string p);

// The tool under test: the built one, or the program that
// RBF_INSPECT_UNDER_TEST names (to see a test fail on another build).
std::string toolPath();

// Where a run's standard streams come from and go to, besides `dir`.
struct Streams {
  std::string shell;   // (POSIX only) before the tool on the shell's command line, e.g. "ulimit -f 8; "
  std::string input;   // a file for standard input; none when empty
  std::string output;  // a file for standard output instead of dir/stdout.txt
};

// Runs the tool with args (UTF-8, also on Windows); its standard output and
// error go through files in `dir`.
Result runTool(const std::vector<std::string>& args, const std::string& dir, const Streams& streams);
Result runTool(const std::vector<std::string>& args, const std::string& dir, const std::string& shell = "");
// A path of UTF-8 text as the filesystem library takes it on every system.
std::filesystem::path utf8Path(const std::string& text);

#ifndef _WIN32
struct Measured {
  int exit = -1;
  long peakKb = 0;  // the child's own peak resident set
  std::string err;
};
// Runs the tool as a child of its own, so that wait4 reports its peak
// memory alone; standard output goes to `outFile`, standard error to
// `errFile`. `openFiles` > 0 limits the files it may have open.
Measured runMeasured(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile,
                     long openFiles = 0);
#endif

// A fresh temporary folder per test, removed after it; the tool runs with
// its output files there.
class ToolFolder : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // UTF-8, also on Windows (where a path made of a std::string reads it in another code page).
  std::string path(const std::string& name) const { return (dir_ / utf8Path(name)).u8string(); }
  // `shell` (POSIX only) comes before the tool on the shell's command line.
  Result inspect(const std::vector<std::string>& args, const std::string& shell = "") const {
    return runTool(args, dir_.string(), shell);
  }
  Result inspect(const std::vector<std::string>& args, const Streams& streams) const {
    return runTool(args, dir_.string(), streams);
  }

  std::filesystem::path dir_;
};

// How many damaged files a test feeds the tool: `posix`, or a few under
// Wine, where each run starts a Wine process.
constexpr int damageRounds(int posix) {
#ifdef _WIN32
  return posix > 4 ? 4 : posix;
#else
  return posix;
#endif
}

// A tool run that ended as a run may (exit 0, 1 or 2), not by a crash or a
// sanitizer's report.
void expectCleanEnd(const Result& r);

// One trace segment as libmseed merges records into it.
struct Trace {
  std::string id;  // NET.STA.LOC.CHA
  int64_t startUs;
  double rate;
  std::vector<int32_t> samples;
  int64_t endUs = 0;  // libmseed's end: the last record's last sample
  bool operator==(const Trace& o) const {
    return id == o.id && startUs == o.startUs && rate == o.rate && samples == o.samples;
  }
};

// Every record of a miniSEED file, merged into segments by libmseed itself
// (its default tolerances); a test failure when libmseed cannot read it.
std::vector<Trace> readMseed(const std::string& file);

}  // namespace inspectortest
