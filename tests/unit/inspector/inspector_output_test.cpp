// What rbf-inspect writes: never into its input, only complete files, "-"
// for standard output; miniSEED of any length in the same memory.
#include "inspector_fixture.h"

namespace inspector_test {
namespace {

using testsupport::makeXBlock;
using testsupport::XBlockBytes;

// The files of the test's folder other than the tool's captured output.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every command that writes a file, with its output at `out`.
std::vector<std::vector<std::string>> writers(const std::string& in, const std::string& out) {
  std::vector<std::vector<std::string>> cmds = {{"export-csv", in, out}};
  cmds.push_back({"mseed", in, out});
  return cmds;
}

TEST_F(Inspector, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::string in = save(intactRing(60), "a.rbf");
  const std::string before = slurp(in);
  fs::create_hard_link(in, path("hard.rbf"));
  std::vector<std::string> sameFile = {in, (dir_ / "." / "a.rbf").string(), path("hard.rbf")};
#ifndef _WIN32
  fs::create_symlink(in, path("soft.rbf"));
  sameFile.push_back(path("soft.rbf"));
#endif
  for (const std::string& out : sameFile)
    for (const auto& cmd : writers(in, out)) {
      SCOPED_TRACE(cmd[0] + " to " + out);
      const Result r = inspect(cmd);
      EXPECT_EQ(r.exit, 2);
      EXPECT_THAT(r.err, HasSubstr(": is the input file"));
      EXPECT_EQ(slurp(in), before);
    }
  std::vector<std::string> expected = {"a.rbf", "hard.rbf"};
#ifndef _WIN32
  expected.push_back("soft.rbf");
#endif
  EXPECT_EQ(filesIn(dir_), expected);
}

// An output that is a folder is refused by name before anything is written
// (a rename onto it would fail only once the whole output was written), and
// the folder keeps what it held; so is a ring that import would make there.
TEST_F(Inspector, AnOutputThatIsAFolderIsRefusedBeforeWriting) {
  const std::string in = save(intactRing(60), "a.rbf");
  const std::string mseed = path("a.mseed");
  ASSERT_EQ(inspect({"mseed", in, mseed}).exit, 0);
  const std::string folder = path("out");
  fs::create_directory(folder);
  std::ofstream(path("out/kept.txt")) << "kept";
  std::vector<std::string> folders = {folder, folder + "/"};
#ifndef _WIN32
  fs::create_directory_symlink(folder, path("link"));
  folders.push_back(path("link"));
#endif
  for (const std::string& out : folders) {
    std::vector<std::vector<std::string>> commands = writers(in, out);
    commands.push_back({"stationxml", in, out});
    commands.push_back({"import", mseed, out});
    commands.push_back({"import", mseed, out, "--replace"});
    for (const auto& cmd : commands) {
      SCOPED_TRACE(cmd[0] + " to " + out);
      const Result r = inspect(cmd);
      EXPECT_EQ(r.exit, 2);
      EXPECT_THAT(r.err, HasSubstr(out + ": is a folder; give the name of a file to write"));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"kept.txt"}));
      EXPECT_EQ(slurp(path("out/kept.txt")), "kept");
    }
  }
  std::vector<std::string> expected = {"a.mseed", "a.rbf"};
#ifndef _WIN32
  expected.push_back("link");
#endif
  expected.push_back("out");
  EXPECT_EQ(filesIn(dir_), expected);
}

// A command that fails leaves what was at its target as it was, and no
// temporary file beside it; one that succeeds replaces it.
TEST_F(Inspector, OutputsAppearOnlyWhenComplete) {
  const std::string in = save(intactRing(600), "a.rbf");  // miniSEED of far more than 32 KiB
  const std::string out = path("out");
  auto old = [&] { std::ofstream(out, std::ios::binary | std::ios::trunc) << "old"; };
  old();
  Result r = inspect({"mseed", in, out, "--start", "2024-01-01", "--end", "2024-01-02"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(slurp(out) == "old");
  EXPECT_EQ(filesIn(dir_), (std::vector<std::string>{"a.rbf", "out"}));
#ifndef _WIN32
  // Writes fail past 32 KiB (ulimit counts 512-byte blocks; SIGXFSZ ignored, so write gives EFBIG).
  for (const auto& cmd : writers(in, out)) {
    SCOPED_TRACE(cmd[0]);
    old();
    const Result failed = inspect(cmd, "trap '' XFSZ; ulimit -f 64; exec ");
    EXPECT_EQ(failed.exit, 2) << failed.err;
    EXPECT_THAT(failed.err, HasSubstr(out + ": "));
    EXPECT_TRUE(slurp(out) == "old");
    EXPECT_EQ(filesIn(dir_), (std::vector<std::string>{"a.rbf", "out"}));
  }
#endif
  for (const auto& cmd : writers(in, out)) {
    SCOPED_TRACE(cmd[0]);
    old();
    const Result ok = inspect(cmd);
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_GT(fs::file_size(out), 32u * 1024);
    EXPECT_EQ(filesIn(dir_), (std::vector<std::string>{"a.rbf", "out"}));
  }
}

// "-" is standard output for every output, and never a file named "-".
TEST_F(Inspector, DashIsStandardOutput) {
  std::vector<int32_t> s;
  const std::string in = save(intactRing(60, &s), "a.rbf");
  const fs::path dash = fs::current_path() / "-";
  ASSERT_FALSE(fs::exists(dash));
  Result r = inspect({"export-csv", in, "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), s);
  r = inspect({"mseed", in, "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<Trace> traces = readMseed(path("stdout.txt"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].samples, s);
  EXPECT_FALSE(fs::exists(dash));
  EXPECT_EQ(filesIn(dir_), std::vector<std::string>{"a.rbf"});
}

#ifndef _WIN32

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kLongRing = 10000;  // the instrumented tool is slow; the claim is proved by the plain build
#else
constexpr uint32_t kLongRing = 100000;
#endif

// A ring of `blocks` blocks written straight to a file: a few distinct
// blocks repeated, their times running on, so that it is one continuous
// stretch. Returns the samples it holds.
uint64_t writeLongRing(const std::string& file, uint32_t blocks) {
  const std::vector<int32_t> s = seismogram(600);
  std::vector<XBlockBytes> distinct;
  for (size_t at = 0; distinct.size() < 8; at += distinct.back().samples)
    distinct.push_back(makeXBlock(s.data() + at, s.size() - at, at ? s[at - 1] : s[0], 0, kRate));
  RingFile ring(blocks - 1);  // header, info record and index area
  ring.setIndices(blocks - 1, 0);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ring.bytes().data()), static_cast<std::streamsize>(ring.bytes().size()));
  uint64_t total = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    XBlockBytes& b = distinct[i % distinct.size()];
    const double start = kStart + static_cast<double>(total) / kRate;
    LE_SET(b.bytes.data(), XBlockHeader, dStartTime, start);
    LE_SET(b.bytes.data(), XBlockHeader, dEndTime, start + static_cast<double>(b.samples - 1) / kRate);
    out.write(reinterpret_cast<const char*>(b.bytes.data()), rbf::XBLOCK_SIZE);
    total += b.samples;
  }
  EXPECT_TRUE(out.good());
  return total;
}

using inspectortest::Measured;
using inspectortest::runMeasured;

// A whole long ring (a month at 100 Hz is about 80 000 blocks) exports in
// the memory that a short one takes: samples are packed as they are read.
TEST_F(Inspector, MseedOfAWholeLongRingTakesNoMoreMemoryThanAShortOne) {
  const std::string shortRing = path("short.rbf"), longRing = path("long.rbf");
  writeLongRing(shortRing, 200);
  const uint64_t samples = writeLongRing(longRing, kLongRing);
  ASSERT_GT(samples * sizeof(int32_t), 64u << 20) << "the samples alone must dwarf the allowance";
  const Measured small = runMeasured({"mseed", shortRing, "-"}, path("short.mseed"), path("stderr.txt"));
  ASSERT_EQ(small.exit, 0);
  const Measured large = runMeasured({"mseed", longRing, "-"}, path("long.mseed"), path("stderr.txt"));
  fs::remove(longRing);
  ASSERT_EQ(large.exit, 0);
  EXPECT_LT(large.peakKb, small.peakKb + 8 * 1024)
      << "short ring " << small.peakKb << " KiB, long ring " << large.peakKb << " KiB";
  // All of it, as one segment, in order: libmseed counts the same samples.
  MSRecord* msr = nullptr;
  uint64_t read = 0;
  int64_t previousEnd = 0;
  bool continuous = true;
  while (ms_readmsr(&msr, path("long.mseed").c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
    if (read > 0) continuous = continuous && std::llabs(msr->starttime - previousEnd - 10000) <= 1;
    read += static_cast<uint64_t>(msr->samplecnt);
    previousEnd = msr_endtime(msr);
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(read, samples);
  EXPECT_TRUE(continuous);
}

#endif

}  // namespace
}  // namespace inspector_test
