#include "tool_run.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "mseed_api.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

std::string toolPath() {
  const char* other = std::getenv("RBF_INSPECT_UNDER_TEST");
  return other && *other ? other : RBF_INSPECT;
}

std::filesystem::path utf8Path(const std::string& text) {
#ifdef _WIN32
  return std::filesystem::u8path(text);
#else
  return text;
#endif
}

Result runTool(const std::vector<std::string>& args, const std::string& dir, const Streams& streams) {
  const std::string out = streams.output.empty() ? dir + "/stdout.txt" : streams.output, err = dir + "/stderr.txt";
  std::string cmd = streams.shell + quoted(nativePath(toolPath()));
  for (const std::string& a : args) cmd += " " + quoted(a);
  if (!streams.input.empty()) cmd += " <" + quoted(streams.input);
  cmd += " >" + quoted(out) + " 2>" + quoted(err);
#ifdef _WIN32
  cmd = "\"" + cmd + "\"";  // cmd /c strips one pair of quotes around the whole line
  // The command line as UTF-16: arguments reach the tool as they are.
  const int status = _wsystem(utf8Path(cmd).wstring().c_str());
#else
  const int status = std::system(cmd.c_str());
#endif
  Result r;
#ifdef _WIN32
  r.exit = status;
#else
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  if (streams.output.empty()) r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

Result runTool(const std::vector<std::string>& args, const std::string& dir, const std::string& shell) {
  return runTool(args, dir, Streams{shell, "", ""});
}

#ifndef _WIN32
Measured runMeasured(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile,
                     long openFiles) {
  const std::string tool = toolPath();
  std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    close(out);
    close(err);
    if (openFiles > 0) {
      const struct rlimit limit = {static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    // Freed memory goes back at once, so that the peak is what the tool holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1").c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Measured m;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKb = usage.ru_maxrss;
  m.err = slurp(errFile);
  return m;
}
#endif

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
