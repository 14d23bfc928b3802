#include "tool_run.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "mseed_api.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace inspectortest {
namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string nativePath(std::string p) {
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
#endif
  return p;
}

Result runTool(const std::vector<std::string>& args, const std::string& dir, const std::string& shell) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  std::string cmd = shell + quoted(nativePath(RBF_INSPECT));
  for (const std::string& a : args) cmd += " " + quoted(a);
  cmd += " >" + quoted(out) + " 2>" + quoted(err);
#ifdef _WIN32
  cmd = "\"" + cmd + "\"";  // cmd /c strips one pair of quotes around the whole line
#endif
  const int status = std::system(cmd.c_str());
  Result r;
#ifdef _WIN32
  r.exit = status;
#else
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

void ToolFolder::SetUp() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("rbf-inspect-test-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}

void ToolFolder::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void expectCleanEnd(const Result& r) {
  EXPECT_TRUE(r.exit == 0 || r.exit == 1 || r.exit == 2) << "exit " << r.exit;
  // Under the sanitizer preset a fault shows on standard error even when the exit code looks plain.
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("Sanitizer")));
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("runtime error")));
}

std::vector<Trace> readMseed(const std::string& file) {
  MSTraceList* list = nullptr;
  std::vector<Trace> out;
  if (ms_readtracelist(&list, file.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0) != MS_NOERROR) {
    ADD_FAILURE() << "libmseed cannot read " << file;
    return out;
  }
  for (MSTraceID* id = list->traces; id; id = id->next)
    for (MSTraceSeg* seg = id->first; seg; seg = seg->next) {
      EXPECT_EQ(seg->sampletype, 'i');
      const auto* v = static_cast<const int32_t*>(seg->datasamples);
      out.push_back({std::string(id->network) + "." + id->station + "." + id->location + "." + id->channel,
                     seg->starttime, seg->samprate, std::vector<int32_t>(v, v + seg->numsamples), seg->endtime});
    }
  mstl_free(&list, 0);
  return out;
}

}  // namespace inspectortest
