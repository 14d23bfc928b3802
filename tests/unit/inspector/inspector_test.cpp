// rbf-inspect run as a process on ring buffer files written by the test
// support's Steim-1 ring builder, intact and damaged.
#include <nlohmann/json.hpp>

#include "inspector_fixture.h"

namespace inspector_test {
namespace {
// --- info -----------------------------------------------------------------

TEST_F(Inspector, InfoShowsHeaderInfoRecordAndIndex) {
  RingFile ring = intactRing(120);
  const size_t n = ring.blockCount();
  const Result r = inspect({"info", save(ring, "a.rbf")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& expected :
       {std::string("network ID         CZ\\0\\0"), std::string("station ID         KRUC\\0 00 HHZ  (10 bytes"),
        std::string("latitude           49.0619\n"), std::string("sample rate        100, divisor 0 (100 samples/s)"),
        std::string("sample count       12000"), std::string("start time         1700000000 (2023-11-14T22:13:20Z)"),
        std::string("end time           1700000119 (2023-11-14T22:15:19Z)"), std::string("sensor type        STS-2"),
        std::string("sensitivity        1.5e+09 counts/(m/s) at 1 Hz"), std::string("response name      STS2"),
        "head index         " + std::to_string(n - 1), std::string("tail index         0"),
        std::string("max index          1023"), std::string("data offset        16384 (expected 16384)"),
        std::string("index offset       4096 (expected 4096)"), std::string("reader checks      passed"),
        std::to_string(n) + " from tail 0 to head " + std::to_string(n - 1) + ", not wrapped: 0 to " +
            std::to_string(n - 1),
        std::string("time span          2023-11-14T22:13:20.000000Z to 2023-11-14T22:15:19.990000Z")})
    EXPECT_THAT(r.out, HasSubstr(expected));
}

TEST_F(Inspector, InfoOfWrappedAndEmptyRings) {
  RingFile linear = intactRing(120);
  const auto n = static_cast<uint32_t>(linear.blockCount());
  Result r = inspect({"info", saveBytes(wrapped(linear, 3), "w.rbf")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::to_string(n) + " from tail 3 to head 2, wrapped: 3 to " + std::to_string(n - 1) +
                               ", then 0 to 2"));

  r = inspect({"info", save(RingFile(), "empty.rbf")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("none: the ring is empty"));
}

// A damaged info record: `info` shows it with the reader's own message, and
// every other command refuses the file with that message.
TEST_F(Inspector, DamagedInfoRecordsAreRefusedWithTheReadersMessage) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  };
  const Case cases[] = {
      {"head", [](std::vector<uint8_t>& b) { LE_SET(b.data() + 2048, InfoRecord, ulHeadIndex, 1024u); },
       "INdex out of range"},
      {"tail", [](std::vector<uint8_t>& b) { LE_SET(b.data() + 2048, InfoRecord, ulTailIndex, 0xFFFFFFFFu); },
       "INdex out of range"},
      {"indexoffset", [](std::vector<uint8_t>& b) { LE_SET(b.data() + 2048, InfoRecord, ulIndexOffset, 0u); },
       "RINGBUFFINDEX_OFFSET error"},
      {"dataoffset", [](std::vector<uint8_t>& b) { LE_SET(b.data() + 2048, InfoRecord, ulDataOffset, 8192u); },
       "ulDataOffset error \\n \""},
      {"short", [](std::vector<uint8_t>& b) { b.resize(2330); }, "!!RINGBUFFINFO_OFFSET error read here!!!"},
      {"tiny", [](std::vector<uint8_t>& b) { b.resize(100); }, "!!RINGBUFFINFO_OFFSET error read here!!!"},
  };
  RingFile ring = intactRing(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = ring.bytes();
    c.damage(bytes);
    const std::string f = saveBytes(bytes, std::string(c.name) + ".rbf");
    Result r = inspect({"info", f});
    EXPECT_EQ(r.exit, 1);
    const std::string trimmed = std::string(c.message).substr(0, std::string(c.message).find(" \\n"));
    EXPECT_THAT(r.err, HasSubstr("the reader refuses this file: \"" + trimmed));
    if (bytes.size() < 134) {
      EXPECT_THAT(r.out, HasSubstr("File header: missing"));
    }
    if (bytes.size() >= 2331) {
      EXPECT_THAT(r.out, HasSubstr(std::string("reader checks      failed: \"") + c.message));
    }
    std::vector<std::vector<std::string>> commands = {
        {"blocks", f}, {"check", f}, {"samples", f, "--block", "0"}, {"export-csv", f, path("x.csv")}};
    commands.push_back({"mseed", f, path("x.mseed"), "--start", "0", "--end", "2e9"});
    for (const std::vector<std::string>& cmd : commands) {
      r = inspect(cmd);
      EXPECT_EQ(r.exit, 1) << cmd[0];
      EXPECT_THAT(r.err, HasSubstr("not a readable ring buffer file (the reader says \"" + trimmed)) << cmd[0];
    }
  }
}

TEST_F(Inspector, MissingFileAndBadUsageExitWithTwo) {
  const std::string f = save(intactRing(30), "a.rbf");
  const std::string missing = path("missing.rbf");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", f},
      {"info", missing},
      {"check", missing},
      {"info"},
      {"info", f, "--json=yes"},
      {"check", f, f},
      {"blocks", f, "--colour", "red"},
      {"blocks", f, "--from"},
      {"blocks", f, "--from", "x"},
      {"samples", f},
      {"samples", f, "--block", "5000"},
      {"mseed", f, path("o.mseed"), "--start", "2023-11-14T22:13:20", "--end", "2023-11-14T22:13:20"},
      {"mseed", f, path("o.mseed"), "--start", "yesterday", "--end", "2e9"},
      {"mseed", f, path("o.mseed"), "--start", "2023-02-30T00:00:00", "--end", "2e9"},
  };
  for (const auto& args : cases) {
    const Result r = inspect(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.exit, 2) << joined;
    EXPECT_THAT(r.err, HasSubstr("rbf-inspect: ")) << joined;
  }
  const Result help = inspect({"help"});
  EXPECT_EQ(help.exit, 0);
  for (const char* c : {"info", "blocks", "samples", "export-csv", "check", "mseed"})
    EXPECT_THAT(help.out, HasSubstr(c));
}

// --- blocks, samples, export-csv -------------------------------------------

TEST_F(Inspector, BlocksListTimesCountsAndRatesInRingOrder) {
  RingFile linear = intactRing(120);
  const Layout layout = layoutOf(linear);
  const auto n = static_cast<uint32_t>(linear.blockCount());
  ASSERT_GE(n, 4u);
  const std::string f = saveBytes(wrapped(linear, 2), "w.rbf");
  Result r = inspect({"blocks", f});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), n + 1);
  EXPECT_THAT(rows[0], HasSubstr("start (UTC)"));
  // Slot 2 holds the oldest block; the list runs 2..n-1, 0, 1.
  for (uint32_t pos = 0; pos < n; ++pos) {
    const uint32_t index = (2 + pos) % n;
    std::istringstream row(rows[pos + 1]);
    uint32_t shownIndex, count;
    std::string start, end;
    int rate;
    row >> shownIndex >> start >> end >> count >> rate;
    EXPECT_EQ(shownIndex, index);
    EXPECT_EQ(count, layout.count[pos]);
    EXPECT_EQ(rate, 100);
    EXPECT_EQ(start, utcOfFixture(static_cast<double>(layout.firstSample[pos]) / kRate)) << pos;
  }
  // A run across the wrap, and ranges that are not runs of the ring.
  r = inspect({"blocks", f, "--from", std::to_string(n - 1), "--to", "1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[1], testing::StartsWith("  " + std::string(8 - std::to_string(n - 1).size(), ' ') +
                                           std::to_string(n - 1) + "  "));
  EXPECT_THAT(rows[3], testing::StartsWith("         1  "));
  EXPECT_EQ(inspect({"blocks", f, "--from", "1", "--to", "0"}).exit, 2);
  EXPECT_EQ(inspect({"blocks", f, "--from", std::to_string(n)}).exit, 2);
}

TEST_F(Inspector, SamplesOfABlockAsTextAndCsv) {
  std::vector<int32_t> s;
  RingFile ring = intactRing(120, &s);
  const Layout layout = layoutOf(ring);
  const std::string f = save(ring, "a.rbf");

  Result r = inspect({"samples", f, "--block", "1", "--csv"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<int32_t> values = csvValues(r.out);
  ASSERT_EQ(values.size(), layout.count[1]);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), s.begin() + static_cast<long>(layout.firstSample[1])));
  // Row k carries the block index, k, and the time start + k / rate.
  const std::vector<std::string> rows = lines(r.out);
  const double t3 = kStart + static_cast<double>(layout.firstSample[1] + 3) / kRate;
  char epoch[32];
  std::snprintf(epoch, sizeof epoch, "%.6f", t3);
  EXPECT_THAT(rows[4], testing::StartsWith("1,3," + std::string(epoch) + ",2023-11-14T22:"));

  r = inspect({"samples", f, "--block", "0"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> text = lines(r.out);
  EXPECT_EQ(text[0], "Block 0: " + std::to_string(layout.count[0]) +
                         " samples from 2023-11-14T22:13:20.000000Z at 100 samples/s");
  EXPECT_EQ(text.size(), layout.count[0] + 1);
  EXPECT_EQ(text[1], "     0  2023-11-14T22:13:20.000000Z  " + std::to_string(s[0]));
}

TEST_F(Inspector, ExportCsvGivesEverySampleInTimeOrder) {
  std::vector<int32_t> s;
  RingFile linear = intactRing(120, &s);
  const Layout layout = layoutOf(linear);
  const auto n = static_cast<uint32_t>(linear.blockCount());
  const std::string f = saveBytes(wrapped(linear, n - 1), "w.rbf");

  Result r = inspect({"export-csv", f, path("all.csv")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::to_string(s.size()) + " samples of " + std::to_string(n) + " blocks written"));
  EXPECT_EQ(csvValues(slurp(path("all.csv"))), s);

  // From the oldest block's successor to the newest, to standard output.
  r = inspect({"export-csv", f, "-", "--from", "0", "--to", std::to_string(n - 2)});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), std::vector<int32_t>(s.begin() + static_cast<long>(layout.firstSample[1]), s.end()));

  EXPECT_EQ(inspect({"export-csv", f, path("no/such/dir/x.csv")}).exit, 2);
}

// --- check -----------------------------------------------------------------

TEST_F(Inspector, CheckPassesIntactRings) {
  RingFile linear = intactRing(120);
  Result r = inspect({"check", save(linear, "a.rbf")});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(
      r.out, HasSubstr(std::to_string(linear.blockCount()) + " of " + std::to_string(linear.blockCount()) +
                       " blocks checked (tail 0 to head " + std::to_string(linear.blockCount() - 1) + "), 0 problems"));
  r = inspect({"check", saveBytes(wrapped(linear, 2), "w.rbf")});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("tail 2 to head 1), 0 problems"));
  EXPECT_EQ(r.out.find("note:"), std::string::npos);
  r = inspect({"check", save(RingFile(), "empty.rbf")});
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.out, HasSubstr("the ring is empty"));
}

TEST_F(Inspector, CheckReportsDamagedBlocksByIndex) {
  struct Case {
    const char* name;
    void (*damage)(RingFile&);
    const char* problem;
  };
  const Case cases[] = {
      {"last constant", [](RingFile& g) { le::store<int32_t>(g.block(2) + 64 + 8, 12345); },
       "block 2: last-sample constant 12345, but the last decoded sample is"},
      {"count above frames",
       [](RingFile& g) {
         LE_SET(g.block(1), XBlockHeader, usNumberOfSamples,
                static_cast<uint16_t>(LE_GET(g.block(1), XBlockHeader, usNumberOfSamples) + 40));
       },
       "block 1: count"},
      {"count below frames",
       [](RingFile& g) {
         LE_SET(g.block(1), XBlockHeader, usNumberOfSamples,
                static_cast<uint16_t>(LE_GET(g.block(1), XBlockHeader, usNumberOfSamples) - 100));
       },
       "data words past the count of"},
      {"count zero", [](RingFile& g) { LE_SET(g.block(3), XBlockHeader, usNumberOfSamples, uint16_t{0}); },
       "block 3: holds no samples (count 0)"},
      {"count 65535", [](RingFile& g) { LE_SET(g.block(3), XBlockHeader, usNumberOfSamples, uint16_t{65535}); },
       "block 3: count 65535, but its frames carry only"},
      {"constants coded", [](RingFile& g) { g.block(0)[64 + 3] |= 0x10; },  // code of word 1 in frame 1
       "block 0: frame 1 carries data codes in its sample constants"},
      {"nan time", [](RingFile& g) { LE_SET(g.block(2), XBlockHeader, dEndTime, std::nan("")); },
       "block 2: its times are no usable times (start 2023-11-14T22:"},
      {"end before start", [](RingFile& g) { LE_SET(g.block(2), XBlockHeader, dEndTime, 1.0); },
       "block 2: ends at 1970-01-01T00:00:01.000000Z, before it starts"},
      {"rate", [](RingFile& g) { LE_SET(g.block(2), XBlockHeader, sSampleRate, int16_t{-1}); },
       "block 2: sample rate -1 is not a rate"},
      {"head beyond file", [](RingFile& g) { g.setIndices(static_cast<uint32_t>(g.blockCount() + 5), 0); },
       " to <n+5>: beyond the end of the file (6 blocks)"},
      {"cut block", [](RingFile& g) { g.bytes().resize(g.bytes().size() - 100); },
       "block <n-1>: beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingFile ring = intactRing(120);
    const size_t n = ring.blockCount();
    c.damage(ring);
    std::string expected = c.problem;
    for (auto [token, value] : {std::pair{"<n+5>", n + 5}, std::pair{"<n-1>", n - 1}})
      if (const size_t at = expected.find(token); at != std::string::npos)
        expected.replace(at, 5, std::to_string(value));
    const Result r = inspect({"check", save(ring, "d.rbf")});
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(expected)) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr(", 0 problems")));
  }
}

TEST_F(Inspector, CheckNotesGapsWithoutCallingThemProblems) {
  RingFile ring = intactRing(120);
  shiftBlocks(ring, 2, 12.5);
  const Result r = inspect({"check", save(ring, "gap.rbf")});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("note: block 2: gap of 12.500000 s before it"));
  EXPECT_THAT(r.out, HasSubstr(", 0 problems"));
}

// Commands that read and decode blocks: damaged blocks make them warn and
// exit 1, but they never show samples the frames do not carry.
TEST_F(Inspector, ExportsTakeOnlySamplesTheFramesCarry) {
  std::vector<int32_t> s;
  RingFile ring = intactRing(60, &s);
  const Layout layout = layoutOf(ring);
  LE_SET(ring.block(0), XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(layout.count[0] + 50));
  const std::string f = save(ring, "long.rbf");
  Result r = inspect({"samples", f, "--block", "0", "--csv"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("block 0: count " + std::to_string(layout.count[0] + 50) + ", but its frames carry " +
                               std::to_string(layout.count[0]) + " samples"));
  EXPECT_EQ(csvValues(r.out), std::vector<int32_t>(s.begin(), s.begin() + static_cast<long>(layout.count[0])));
  r = inspect({"export-csv", f, "-"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(csvValues(r.out), s);
}

// Random damage anywhere in the file: every command ends with 0, 1 or 2,
// never by a crash.
TEST_F(Inspector, RandomlyDamagedFilesNeverCrashTheTool) {
  RingFile ring = intactRing(60, nullptr, 20);
  const std::vector<uint8_t> good = ring.bytes();
  std::mt19937 rng(2024);
  const int rounds = inspectortest::damageRounds(25);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> bytes = good;
    // Damage where it matters most: the info record's indices, block headers, frames.
    const size_t hits = 1 + rng() % 40;
    for (size_t h = 0; h < hits; ++h) {
      size_t at;
      switch (rng() % 3) {
        case 0:
          at = 2048 + 263 + rng() % 8;
          break;
        case 1:
          at = ring.dataOffset() + (rng() % ring.blockCount()) * 4096 + rng() % 64;
          break;
        default:
          at = rng() % bytes.size();
          break;
      }
      bytes[at] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    const std::string f = saveBytes(bytes, "r.rbf");
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"info", f},
          {"blocks", f},
          {"check", f},
          {"export-csv", f, path("r.csv")},
          {"samples", f, "--block", "1"},
          {"mseed", f, path("r.mseed"), "--start", "0", "--end", "4e9"},
          {"gaps", f},
          {"info", "--json", f, f},
          {"check", "--json", f},
          {"gaps", "--json", f},
          {"blocks", f, "--json", "--start", "1700000010", "--end", "1700000030"},
          {"export-csv", f, "-", "--start", "1700000010", "--end", "1700000030"}}) {
      SCOPED_TRACE(cmd[0] + " round " + std::to_string(round));
      const Result r = inspect(cmd);
      inspectortest::expectCleanEnd(r);
      if (std::find(cmd.begin(), cmd.end(), "--json") != cmd.end() && !r.out.empty()) {
        EXPECT_TRUE(nlohmann::json::accept(r.out)) << cmd[0] << " round " << round << ": " << r.out;
      }
    }
  }
}

#ifndef _WIN32
// The progress bar goes to standard error only when that is a terminal (a
// pseudo-terminal from util-linux's script here) and the ring is long.
TEST_F(Inspector, ProgressBarOnlyOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  RingFile ring = intactRing(10000);
  ASSERT_GE(ring.blockCount(), 256u);
  const std::string f = save(ring, "long.rbf");
  const Result plain = inspect({"check", f});
  EXPECT_EQ(plain.exit, 0) << plain.out;
  EXPECT_EQ(plain.err, "");
  const std::string shown = path("tty.txt");
  const std::string cmd =
      "script -qec '" + std::string(RBF_INSPECT) + " check " + f + " >/dev/null' /dev/null >" + shown;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string tty = slurp(shown);
  EXPECT_THAT(tty, HasSubstr("check      [####"));
  EXPECT_THAT(tty, HasSubstr("] 100%"));
}
#endif

// --- miniSEED --------------------------------------------------------------

TEST_F(Inspector, MseedWindowReadsBackWithTheSameSamplesAndTimes) {
  std::vector<int32_t> s;
  RingFile linear = intactRing(120, &s);
  const auto n = static_cast<uint32_t>(linear.blockCount());
  // A window across block boundaries and across the wrap of the ring.
  const std::string f = saveBytes(wrapped(linear, n / 2), "w.rbf");
  const std::string out = path("w.mseed");
  const Result r = inspect({"mseed", f, out, "--start", "2023-11-14T22:13:35.25", "--end", "1700000100"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const size_t first = 1525, last = 10000;  // 15.25 s and 100 s after the start, at 100 samples/s
  EXPECT_THAT(r.out, HasSubstr(std::to_string(last - first) + " samples in 1 segment"));
  EXPECT_TRUE(allSteim1(out, 4096));
  const std::vector<Trace> traces = readMseed(out);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].id, "CZ.KRUC.00.HHZ");
  EXPECT_EQ(traces[0].startUs, 1700000015250000);
  EXPECT_EQ(traces[0].rate, 100.0);
  EXPECT_EQ(traces[0].samples, std::vector<int32_t>(s.begin() + first, s.begin() + last));
}

TEST_F(Inspector, MseedSplitsAtGapsAndTakesGivenCodes) {
  std::vector<int32_t> s;
  RingFile ring = intactRing(120, &s);
  const Layout layout = layoutOf(ring);
  shiftBlocks(ring, 2, 30.000037);  // microseconds survive in blockette 1001
  const std::string out = path("gap.mseed");
  const Result r = inspect({"mseed", save(ring, "gap.rbf"), out, "--start", "1700000000", "--end", "1700001000",
                            "--net", "XX", "--sta", "TEST", "--loc", "", "--cha", "BHN", "--reclen", "512"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::to_string(s.size()) + " samples in 2 segments"));
  EXPECT_TRUE(allSteim1(out, 512));
  const std::vector<Trace> traces = readMseed(out);
  ASSERT_EQ(traces.size(), 2u);
  const auto split = static_cast<long>(layout.firstSample[2]);
  EXPECT_EQ(traces[0].id, "XX.TEST..BHN");
  EXPECT_EQ(traces[0].startUs, 1700000000000000);
  EXPECT_EQ(traces[0].samples, std::vector<int32_t>(s.begin(), s.begin() + split));
  EXPECT_EQ(traces[1].startUs, 1700000000000000 + split * 10000 + 30000037);
  EXPECT_EQ(traces[1].samples, std::vector<int32_t>(s.begin() + split, s.end()));
}

TEST_F(Inspector, MseedRefusesEmptyWindowsAndBadCodes) {
  const std::string f = save(intactRing(30), "a.rbf");
  const std::string out = path("o.mseed");
  Result r = inspect({"mseed", f, out, "--start", "2024-01-01", "--end", "2024-01-02"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("no samples from 2024-01-01T00:00:00.000000Z to 2024-01-02T00:00:00.000000Z"));
  EXPECT_FALSE(fs::exists(out));
  for (const char* bad : {"--net=CZE", "--sta=TOOLONG", "--cha=H-Z", "--loc=000"}) {
    r = inspect({"mseed", f, out, "--start", "0", "--end", "2e9", bad});
    EXPECT_EQ(r.exit, 2) << bad;
    EXPECT_THAT(r.err, HasSubstr("is no SEED code")) << bad;
  }
  EXPECT_EQ(inspect({"mseed", f, out, "--start", "0", "--end", "2e9", "--reclen", "1000"}).exit, 2);
}

}  // namespace
}  // namespace inspector_test
