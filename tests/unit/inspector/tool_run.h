// Running the built rbf-inspect as a process, and reading miniSEED back
// through libmseed, for the inspector's end-to-end tests.
#pragma once
#include <cstdint>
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

// One trace segment as libmseed merges records into it.
struct Trace {
  std::string id;  // NET.STA.LOC.CHA
  int64_t startUs;
  double rate;
  std::vector<int32_t> samples;
  bool operator==(const Trace& o) const {
    return id == o.id && startUs == o.startUs && rate == o.rate && samples == o.samples;
  }
};

// Every record of a miniSEED file, merged into segments by libmseed itself
// (its default tolerances); a test failure when libmseed cannot read it.
std::vector<Trace> readMseed(const std::string& file);

}  // namespace inspectortest
