// Times as the clock wrote them: streams whose clock drifts a little (in
// either direction) stay one stream through import, the mseed export, gaps
// and check, and every record and block keeps the time of its own first
// sample. The fixtures are made here: records packed by libmseed, rings by
// the test support's ring builder.
#include <nlohmann/json.hpp>

#include "inspector_fixture.h"
#include "mseed_pieces.h"

namespace inspector_test {
namespace {

using inspectortest::Trace;
using inspectortest::pieces::kT0;
using inspectortest::pieces::Piece;
using inspectortest::pieces::writeMseed;
using Json = nlohmann::json;

constexpr int64_t kPeriodUs = 10000;  // 100 Hz

// Start time and sample count of every record of a file, in file order.
struct RecordTime {
  int64_t startUs;
  int64_t samples;
};
std::vector<RecordTime> recordsOf(const std::string& file) {
  MSRecord* msr = nullptr;
  std::vector<RecordTime> out;
  while (ms_readmsr(&msr, file.c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR)
    out.push_back({msr->starttime, msr->samplecnt});
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  return out;
}

// The block headers as `blocks --json` gives them.
struct BlockTime {
  int64_t startUs;
  size_t count;
};

class Times : public Inspector {
 protected:
  std::vector<BlockTime> blockTimes(const std::string& ring) {
    const Result r = inspect({"blocks", ring, "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<BlockTime> out;
    for (const Json& b : Json::parse(r.out))
      out.push_back({b["start"]["us"].get<int64_t>(), b["samples"].get<size_t>()});
    return out;
  }

  // A ring whose block k starts k x driftUs later than its samples were
  // written (negative: earlier), as a clock a few ppm off makes it.
  RingFile driftingRing(int64_t driftUs, std::vector<int32_t>* samples) {
    RingFile ring = intactRing(2400, samples);
    for (size_t k = 0; k < ring.blockCount(); ++k) {  // one addition each: the doubles keep whole microseconds
      const double late = static_cast<double>(static_cast<int64_t>(k) * driftUs) / 1e6;
      LE_SET(ring.block(k), XBlockHeader, dStartTime, LE_GET(ring.block(k), XBlockHeader, dStartTime) + late);
      LE_SET(ring.block(k), XBlockHeader, dEndTime, LE_GET(ring.block(k), XBlockHeader, dEndTime) + late);
    }
    return ring;
  }

  // The time a sample has in its own block of `ring`, by sample number.
  std::vector<int64_t> ownTimes(RingFile& ring) {
    std::vector<int64_t> t;
    for (size_t k = 0; k < ring.blockCount(); ++k) {
      const double start = LE_GET(ring.block(k), XBlockHeader, dStartTime);
      const auto startUs = static_cast<int64_t>(std::llround(start * 1e6));
      const uint16_t n = LE_GET(ring.block(k), XBlockHeader, usNumberOfSamples);
      for (int64_t i = 0; i < n; ++i) t.push_back(startUs + i * kPeriodUs);
    }
    return t;
  }

  // Every record of `file` starts at the own time of its first sample;
  // `first` is the sample number of the file's first sample.
  void expectRecordsAtOwnTimes(const std::string& file, const std::vector<int64_t>& own, size_t first = 0) {
    size_t at = first, wrong = 0;
    for (const RecordTime& r : recordsOf(file)) {
      ASSERT_LT(at, own.size());
      if (r.startUs != own[at] && wrong++ < 5)
        ADD_FAILURE() << "record from sample " << at << " starts at " << r.startUs << ", not " << own[at];
      at += static_cast<size_t>(r.samples);
    }
    EXPECT_EQ(wrong, 0u);
  }
};

// 200 records of 200 samples at 100 Hz, each record 100 us later (or
// earlier) than the nominal rate puts it: 50 ppm, one trace for libmseed.
TEST_F(Times, ImportKeepsADriftingStreamWhole) {
  const std::vector<int32_t> s = seismogram(400);
  ASSERT_EQ(s.size(), 40000u);
  for (const int64_t drift : {100, -100}) {
    SCOPED_TRACE("drift " + std::to_string(drift) + " us per record");
    std::vector<Piece> records(200);
    std::vector<int64_t> own;  // each sample's time in its own record
    for (size_t r = 0; r < records.size(); ++r) {
      records[r].startUs = kT0 + static_cast<int64_t>(r) * (200 * kPeriodUs + drift);
      records[r].samples.assign(s.begin() + static_cast<std::ptrdiff_t>(r * 200),
                                s.begin() + static_cast<std::ptrdiff_t>(r * 200 + 200));
      for (int64_t i = 0; i < 200; ++i) own.push_back(records[r].startUs + i * kPeriodUs);
    }
    const std::string in = path("drift" + std::to_string(drift) + ".mseed");
    const std::string ring = path("drift" + std::to_string(drift) + ".rbf");
    writeMseed(in, records);
    ASSERT_EQ(readMseed(in).size(), 1u);

    Result r = inspect({"import", in, ring});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = inspect({"gaps", ring});
    EXPECT_THAT(r.out, HasSubstr("0 gaps (0.000000 s), 0 overlaps (0.000000 s)"));
    r = inspect({"check", ring});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("note:")));

    // Each block starts at the time its first sample has in its own record.
    size_t at = 0;
    for (const BlockTime& b : blockTimes(ring)) {
      ASSERT_LT(at, own.size());
      EXPECT_EQ(b.startUs, own[at]) << "block from sample " << at;
      at += b.count;
    }
    EXPECT_EQ(at, s.size());

    const std::string out = path("drift" + std::to_string(drift) + ".out.mseed");
    r = inspect({"mseed", ring, out, "--reclen", "512"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("40000 samples in 1 segment,"));
    const std::vector<Trace> traces = readMseed(out);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].startUs, kT0);
    EXPECT_EQ(traces[0].samples, s);
    // A block spans some 19 records: its samples are off their own record's
    // time by at most the drift of those, far within a sample period.
    at = 0;
    for (const RecordTime& rec : recordsOf(out)) {
      EXPECT_LE(std::llabs(rec.startUs - own[at]), 20 * std::llabs(drift)) << "record from sample " << at;
      at += static_cast<size_t>(rec.samples);
    }
  }
}

// A ring whose block k starts k x 100 us late (or early): gaps and check see
// one stream, the export is one segment, and each record starts at the time
// its first sample has in its own block, whatever the selection.
TEST_F(Times, ExportKeepsEachBlocksOwnTime) {
  for (const int64_t drift : {100, -100}) {
    SCOPED_TRACE("drift " + std::to_string(drift) + " us per block");
    std::vector<int32_t> s;
    RingFile ring = driftingRing(drift, &s);
    ASSERT_GT(ring.blockCount(), 60u);
    const std::vector<int64_t> own = ownTimes(ring);
    const std::string f = save(ring, "d.rbf");

    Result r = inspect({"gaps", f});
    EXPECT_THAT(r.out, HasSubstr("0 gaps (0.000000 s), 0 overlaps (0.000000 s)"));
    r = inspect({"check", f});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("note:")));

    const std::string all = path("all.mseed");
    r = inspect({"mseed", f, all, "--reclen", "512"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::to_string(s.size()) + " samples in 1 segment,"));
    const std::vector<Trace> traces = readMseed(all);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].samples, s);
    expectRecordsAtOwnTimes(all, own);

    // Block 50 alone, and a window from the middle of block 49 on.
    const Layout layout = layoutOf(ring);
    const std::string alone = path("alone.mseed");
    r = inspect({"mseed", f, alone, "--from", "50", "--to", "50", "--reclen", "512"});
    ASSERT_EQ(r.exit, 0) << r.err;
    expectRecordsAtOwnTimes(alone, own, layout.firstSample[50]);
    const size_t mid49 = layout.firstSample[49] + layout.count[49] / 2;
    const std::string window = path("window.mseed");
    r = inspect({"mseed", f, window, "--start", std::to_string(own[mid49] / 1000000) + "." +
                                                    std::to_string(1000000 + own[mid49] % 1000000).substr(1),
                 "--end", "4e9", "--reclen", "512"});
    ASSERT_EQ(r.exit, 0) << r.err;
    expectRecordsAtOwnTimes(window, own, mid49);
    // export-csv gives every sample its own time too.
    r = inspect({"export-csv", f, "-", "--from", "50", "--to", "50"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n50,0," + std::to_string(own[layout.firstSample[50]] / 1000000) + "." +
                                 std::to_string(1000000 + own[layout.firstSample[50]] % 1000000).substr(1) + ","));
  }
}

// With a drift, a gap, an overlap and a jump within the tolerance, libmseed's
// trace list of the export has exactly the segments between the gaps and
// overlaps that gaps reports.
TEST_F(Times, ExportSegmentsAreTheStretchesGapsReports) {
  std::vector<int32_t> s;
  RingFile ring = driftingRing(100, &s);
  shiftBlocks(ring, 20, 1.5);     // a gap
  shiftBlocks(ring, 30, 0.004);   // 0.4 samples late: within the tolerance
  shiftBlocks(ring, 40, -0.3);    // an overlap
  shiftBlocks(ring, 45, 0.0051);  // 0.51 samples late: a gap
  const std::string f = save(ring, "g.rbf");
  const Result gaps = inspect({"gaps", f, "--json"});
  ASSERT_EQ(gaps.exit, 0) << gaps.err;
  const Json found = Json::parse(gaps.out);
  ASSERT_EQ(found.size(), 3u);
  const std::string out = path("g.mseed");
  const Result r = inspect({"mseed", f, out, "--reclen", "512"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<Trace> segments = readMseed(out);
  ASSERT_EQ(segments.size(), found.size() + 1);
  EXPECT_EQ(segments.front().startUs, static_cast<int64_t>(kStart * 1e6));
  int64_t total = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    total += static_cast<int64_t>(segments[i].samples.size());
    if (i + 1 == segments.size()) break;
    EXPECT_EQ(segments[i + 1].startUs, found[i]["next"]["us"].get<int64_t>()) << "segment " << i + 1;
    // The last record takes its own block's time; within it, the record's rate.
    EXPECT_LE(std::llabs(segments[i].endUs - found[i]["last"]["us"].get<int64_t>()), 100) << "segment " << i;
  }
  EXPECT_EQ(total, static_cast<int64_t>(s.size()));
}

// --tolerance changes the one rule for every command; a tolerance must be seconds.
TEST_F(Times, ToleranceIsOneRuleForEveryCommand) {
  std::vector<int32_t> s;
  RingFile ring = driftingRing(100, &s);
  const std::string f = save(ring, "t.rbf");
  const size_t joints = ring.blockCount() - 1;
  struct Case {
    const char* tolerance;
    size_t gaps;
  };
  for (const Case& c : {Case{"0.0001", 0}, Case{"0.00005", joints}, Case{"0", joints}, Case{"0.02", 0}}) {
    SCOPED_TRACE(std::string("--tolerance ") + c.tolerance);
    Result r = inspect({"gaps", f, "--json", "--tolerance", c.tolerance});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out).size(), c.gaps);
    r = inspect({"mseed", f, path("t.mseed"), "--tolerance", c.tolerance});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" samples in " + std::to_string(c.gaps + 1) + " segment"));
    r = inspect({"check", f, "--tolerance", c.tolerance});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(lines(r.out).size(), c.gaps + 1);  // a note per gap, then the summary
  }

  // Records each 100 us late, imported with a tolerance below that: a block per record.
  std::vector<Piece> records(20);
  for (size_t k = 0; k < records.size(); ++k) {
    records[k].startUs = kT0 + static_cast<int64_t>(k) * (200 * kPeriodUs + 100);
    records[k].samples.assign(s.begin() + static_cast<std::ptrdiff_t>(k * 200),
                              s.begin() + static_cast<std::ptrdiff_t>(k * 200 + 200));
  }
  writeMseed(path("r.mseed"), records);
  Result r = inspect({"import", path("r.mseed"), path("r.rbf"), "--tolerance", "0.00005"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("in 20 packets"));
  r = inspect({"gaps", path("r.rbf"), "--json", "--tolerance", "0.00005"});
  EXPECT_EQ(Json::parse(r.out).size(), 19u);
  r = inspect({"import", path("r.mseed"), path("r1.rbf")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("in 2 packets"));

  for (const char* bad : {"-1", "x", "nan", "", "1e999"}) {
    r = inspect({"gaps", f, "--tolerance", bad});
    EXPECT_EQ(r.exit, 2) << bad;
    EXPECT_THAT(r.err, HasSubstr("--tolerance wants seconds")) << bad;
  }
}

}  // namespace
}  // namespace inspector_test
