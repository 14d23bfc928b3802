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

// Runs the built tool with args; its standard output and error go through
// files in `dir`. `shell` (POSIX only) comes before it on the shell's
// command line, e.g. "ulimit -f 8; ".
Result runTool(const std::vector<std::string>& args, const std::string& dir, const std::string& shell = "");

// A fresh temporary folder per test, removed after it; the tool runs with
// its output files there.
class ToolFolder : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // `shell` (POSIX only) comes before the tool on the shell's command line.
  Result inspect(const std::vector<std::string>& args, const std::string& shell = "") const {
    return runTool(args, dir_.string(), shell);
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
