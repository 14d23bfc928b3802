// Choosing what rbf-inspect shows: time windows beside block indices, gaps
// and overlaps, one line per trace over several files, JSON, and the SEED
// codes and sample times it takes from a file.
#include <nlohmann/json.hpp>

#include "inspector_fixture.h"

namespace inspector_test {
namespace {

using nlohmann::json;
using rbf::FileHeader;
using testsupport::makeXBlock;
using testsupport::XBlockBytes;

constexpr int64_t kStartUs = 1700000000000000;

// Microseconds since 1970 of `seconds` after kStart (exact for fixture offsets).
int64_t micros(double offsetSeconds) { return kStartUs + std::llround(offsetSeconds * 1e6); }

// UTC text of a time within the hour from 2023-11-14T22:00:00Z, by integer arithmetic.
std::string utc(int64_t us) {
  const int64_t sinceHour = us - 1699999200000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "2023-11-14T22:%02lld:%02lld.%06lldZ", static_cast<long long>(sinceHour / 60000000),
                static_cast<long long>(sinceHour / 1000000 % 60), static_cast<long long>(sinceHour % 1000000));
  return buf;
}

std::string firstColumnOf(const std::string& row) { return row.substr(0, row.find(',')); }

// The blank-separated fields of a row of text.
std::vector<std::string> fields(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}
using Fields = std::vector<std::string>;

// --- time windows ------------------------------------------------------------

// A window keeps the samples with start <= time < end, in every command
// that selects samples; blocks lists the blocks that hold any of them.
TEST_F(Inspector, TimeWindowsSelectTheSamplesFromStartToBeforeEnd) {
  std::vector<int32_t> s;
  RingFile linear = intactRing(120, &s);
  const Layout layout = layoutOf(linear);
  const auto n = static_cast<uint32_t>(linear.blockCount());
  const std::string f = saveBytes(wrapped(linear, n / 2), "w.rbf");  // across the wrap too
  const std::string from = "2023-11-14T22:13:35.25", to = "1700000100";
  const size_t first = 1525, last = 10000;  // 15.25 s and 100 s after the start, at 100 samples/s
  const std::vector<int32_t> expected(s.begin() + first, s.begin() + last);

  Result r = inspect({"export-csv", f, "-", "--start", from, "--end", to});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), expected);
  r = inspect({"samples", f, "--csv", "--start", from, "--end", to});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), expected);
  EXPECT_THAT(lines(r.out)[1], testing::EndsWith(",1525," + std::string("1700000015.250000,") +
                                                 "2023-11-14T22:13:35.250000Z," + std::to_string(s[first])))
      << "row of sample 1525 in its block";

  // blocks: those holding a sample of the window, in ring order.
  std::vector<uint32_t> holding;
  for (uint32_t pos = 0; pos < n; ++pos)
    if (layout.firstSample[pos] < last && layout.firstSample[pos] + layout.count[pos] > first)
      holding.push_back((pos + n / 2) % n);
  r = inspect({"blocks", f, "--start", from, "--end", to, "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<uint32_t> listed;
  for (const json& b : json::parse(r.out)) listed.push_back(b["index"].get<uint32_t>());
  EXPECT_EQ(listed, holding);

  // A window and a block range together; a window that holds nothing.
  r = inspect({"export-csv", f, "-", "--start", from, "--end", to, "--to", std::to_string(n - 1)});
  ASSERT_EQ(r.exit, 0) << r.err;
  const size_t wrapAt = layout.firstSample[n - n / 2];  // the first sample of slot 0
  EXPECT_EQ(csvValues(r.out), std::vector<int32_t>(s.begin() + first, s.begin() + std::min(last, wrapAt)));
  r = inspect({"export-csv", f, "-", "--start", "2024-01-01", "--end", "2024-01-02"});
  EXPECT_EQ(r.exit, 1) << r.err;  // as every command reports an empty window
  EXPECT_EQ(lines(r.out).size(), 1u);

  // Open on one side: from --start on, or before --end.
  r = inspect({"export-csv", f, "-", "--start", from});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), std::vector<int32_t>(s.begin() + first, s.end()));
  r = inspect({"samples", f, "--csv", "--end", to});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), std::vector<int32_t>(s.begin(), s.begin() + last));

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"samples", f},
                                              {"blocks", f, "--start", to, "--end", from},
                                              {"gaps", f, "--start", "x", "--end", to}}) {
    r = inspect(bad);
    EXPECT_EQ(r.exit, 2) << bad[0];
  }
}

// Blocks outside a window are passed over by their header times without
// being decoded: a damaged block there goes unreported.
TEST_F(Inspector, WindowsPassOverBlocksByTheirHeaderTimes) {
  RingFile ring = intactRing(120);
  const Layout layout = layoutOf(ring);
  const size_t damaged = ring.blockCount() - 1;
  LE_SET(ring.block(damaged), XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(layout.count[damaged] + 50));
  const std::string f = save(ring, "d.rbf");
  const std::string before = std::to_string(static_cast<double>(layout.firstSample[damaged]) / kRate - 1 + kStart);
  std::vector<std::vector<std::string>> cmds = {{"export-csv", f, "-"}, {"samples", f, "--csv"}};
  cmds.push_back({"mseed", f, path("o.mseed")});
  for (std::vector<std::string> cmd : cmds) {
    SCOPED_TRACE(cmd[0]);
    std::vector<std::string> outside = cmd, inside = cmd;
    for (const std::string& a : {std::string("--start"), std::to_string(kStart), std::string("--end"), before})
      outside.push_back(a);
    for (const std::string& a : {std::string("--start"), before, std::string("--end"), std::string("2e9")})
      inside.push_back(a);
    Result r = inspect(outside);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = inspect(inside);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("block " + std::to_string(damaged) + ": count"));
  }
}

// --- gaps ----------------------------------------------------------------------

TEST_F(Inspector, GapsListsGapsAndOverlapsWithTimesAndLengths) {
  RingFile ring = intactRing(120);
  const Layout layout = layoutOf(ring);
  ASSERT_GE(ring.blockCount(), 6u);
  shiftBlocks(ring, 2, 12.5);   // 12.5 s missing before block 2
  shiftBlocks(ring, 4, -0.75);  // block 4 starts 0.75 s before block 3 ends
  const std::string f = save(ring, "g.rbf");
  const int64_t end1 = micros(static_cast<double>(layout.firstSample[2] - 1) / kRate);
  const int64_t start2 = micros(static_cast<double>(layout.firstSample[2]) / kRate + 12.5);
  const int64_t end3 = micros(static_cast<double>(layout.firstSample[4] - 1) / kRate + 12.5);
  const int64_t start4 = micros(static_cast<double>(layout.firstSample[4]) / kRate + 11.75);

  Result r = inspect({"gaps", f, "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 2u) << r.out;
  const struct {
    const char* kind;
    uint32_t before, after;
    int64_t last, next;
    double seconds;
  } expected[] = {{"gap", 1, 2, end1, start2, 12.5}, {"overlap", 3, 4, end3, start4, -0.75}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].kind);
    EXPECT_EQ(list[i]["kind"], expected[i].kind);
    EXPECT_EQ(list[i]["before"], expected[i].before);
    EXPECT_EQ(list[i]["after"], expected[i].after);
    EXPECT_EQ(list[i]["last"]["us"], expected[i].last);
    EXPECT_EQ(list[i]["next"]["us"], expected[i].next);
    EXPECT_NEAR(list[i]["seconds"].get<double>(), expected[i].seconds, 1e-6);
    EXPECT_NEAR(list[i]["samples"].get<double>(), expected[i].seconds * kRate, 1e-4);
  }
  r = inspect({"gaps", f});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> text = lines(r.out);
  ASSERT_EQ(text.size(), 4u) << r.out;
  EXPECT_EQ(fields(text[0]), (Fields{"kind", "before", "after", "last", "sample", "(UTC)", "next", "sample", "(UTC)",
                                     "seconds", "samples"}));
  EXPECT_EQ(fields(text[1]), (Fields{"gap", "1", "2", utc(end1), utc(start2), "12.500000", "1250.0"}));
  EXPECT_EQ(fields(text[2]), (Fields{"overlap", "3", "4", utc(end3), utc(start4), "-0.750000", "-75.0"}));
  EXPECT_EQ(text[3], "1 gap (12.500000 s), 1 overlap (0.750000 s)");

  // Within a window or block range only the discontinuities inside it count.
  r = inspect({"gaps", f, "--from", "3", "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).size(), 1u);
  r = inspect({"gaps", save(intactRing(120), "ok.rbf")});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(lines(r.out).back(), "0 gaps (0.000000 s), 0 overlaps (0.000000 s)");
}

// --- info of several files, --json ---------------------------------------------

void setCodes(RingFile& ring, const char (&net)[5], const char (&sta)[6], const char (&loc)[3], const char (&cha)[4]) {
  std::memcpy(LE_PTR(ring.header(), FileHeader, achNetworkId), net, 4);
  std::memcpy(LE_PTR(ring.header(), FileHeader, achStationIdPart1), sta, 5);
  std::memcpy(LE_PTR(ring.header(), FileHeader, achStationIdPart2), loc, 2);
  std::memcpy(LE_PTR(ring.header(), FileHeader, achOrientation), cha, 3);
}

TEST_F(Inspector, InfoGivesOneLinePerTraceForSeveralFiles) {
  RingFile z = intactRing(120);
  RingFile n = intactRing(30);
  setCodes(n, "CZ  ", "KRUC ", "00", "HHN");  // blank-padded, as the ring store writes them
  shiftBlocks(n, 0, 3600);
  std::vector<uint8_t> refused = z.bytes();
  LE_SET(refused.data() + rbf::RINGBUFFINFO_OFFSET, InfoRecord, ulHeadIndex, 5000u);
  const std::string fz = save(z, "z.rbf"), fn = save(n, "n.rbf"), bad = saveBytes(refused, "bad.rbf");

  Result r = inspect({"info", fz, bad, fn});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr(bad + ": not a readable ring buffer file"));
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(fields(rows[0]), (Fields{"id", "start", "(UTC)", "end", "(UTC)", "rate", "samples", "file"}));
  EXPECT_EQ(fields(rows[1]), (Fields{"CZ.KRUC.00.HHZ", "2023-11-14T22:13:20.000000Z", "2023-11-14T22:15:19.990000Z",
                                     "100", "12000", fz}));
  EXPECT_EQ(fields(rows[2]), (Fields{"CZ.KRUC.00.HHN", "2023-11-14T23:13:20.000000Z", "2023-11-14T23:13:49.990000Z",
                                     "100", "3000", fn}));
  r = inspect({"info", "--brief", fn});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(lines(r.out).size(), 2u);

  r = inspect({"info", "--json", fz, fn, bad});
  EXPECT_EQ(r.exit, 1);
  const json files = json::parse(r.out);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["trace"]["id"], "CZ.KRUC.00.HHZ");
  EXPECT_EQ(files[0]["trace"]["samples"], 12000);
  EXPECT_EQ(files[0]["trace"]["start"]["us"], kStartUs);
  EXPECT_EQ(files[0]["trace"]["end"]["us"], kStartUs + 119990000);
  EXPECT_EQ(files[0]["header"]["station_part1"], "KRUC\\0");
  EXPECT_EQ(files[0]["header"]["sample_rate"], 100);
  EXPECT_EQ(files[0]["info_record"]["head"], z.blockCount() - 1);
  EXPECT_EQ(files[1]["trace"]["station"], "KRUC");
  EXPECT_EQ(files[1]["trace"]["start"]["utc"], "2023-11-14T23:13:20.000000Z");
  EXPECT_EQ(files[2]["reader"], "INdex out of range");
  EXPECT_FALSE(files[2].contains("trace"));
}

TEST_F(Inspector, JsonOfBlocksAndCheck) {
  RingFile ring = intactRing(120);
  const Layout layout = layoutOf(ring);
  shiftBlocks(ring, 2, 12.5);
  LE_SET(ring.block(3), XBlockHeader, sSampleRate, int16_t{-1});
  const std::string f = save(ring, "j.rbf");
  Result r = inspect({"blocks", f, "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const json blocks = json::parse(r.out);
  ASSERT_EQ(blocks.size(), ring.blockCount());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i]["index"], i);
    EXPECT_EQ(blocks[i]["samples"], layout.count[i]);
    EXPECT_EQ(blocks[i]["rate"], i == 3 ? -1 : 100);
    EXPECT_EQ(blocks[i]["start"]["us"],
              micros(static_cast<double>(layout.firstSample[i]) / kRate + (i >= 2 ? 12.5 : 0)));
  }
  r = inspect({"check", f, "--json"});
  EXPECT_EQ(r.exit, 1);
  const json check = json::parse(r.out);
  EXPECT_EQ(check["blocks"], ring.blockCount());
  EXPECT_EQ(check["checked"], ring.blockCount());
  ASSERT_EQ(check["problems"].size(), 1u);
  EXPECT_EQ(check["problems"][0]["block"], 3);
  EXPECT_EQ(check["problems"][0]["text"], "block 3: sample rate -1 is not a rate");
  ASSERT_EQ(check["notes"].size(), 1u);
  EXPECT_EQ(check["notes"][0]["text"], "block 2: gap of 12.500000 s before it");
  r = inspect({"blocks", save(RingFile(), "empty.rbf"), "--json"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(json::parse(r.out), json::array());
}

// --- codes and times taken from the file -------------------------------------------

// SEED's fixed fields are blank-padded, and so are the ring store's: the
// codes end at the first NUL or at the trailing blanks.
TEST_F(Inspector, SeedCodesEndAtTrailingBlanksOrNuls) {
  struct Case {
    const char net[5], sta[6], loc[3], cha[4];
    const char* id;
  } cases[] = {
      {"CZ  ", "KRUC ", "00", "HHZ", "CZ.KRUC.00.HHZ"},
      {"CZ\0 ", "KRU  ", "  ", "HH ", "CZ.KRU..HH"},
      {"C   ", "K\0   ", "0 ", "Z\0\0", "C.K.0.Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<int32_t> s;
    RingFile ring = intactRing(30, &s);
    setCodes(ring, c.net, c.sta, c.loc, c.cha);
    const std::string f = save(ring, "c.rbf");
    Result r = inspect({"info", "--brief", f});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n" + std::string(c.id) + " "));
    r = inspect({"mseed", f, path("c.mseed")});  // no options: the whole ring, the file's codes
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<Trace> traces = readMseed(path("c.mseed"));
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].id, c.id);
    EXPECT_EQ(traces[0].samples, s);
  }
}

// A rate that is no whole number of microseconds per sample: 7/3 samples
// per second (header rate 7, divisor 3; the blocks say 0, so the file's
// rate counts). Blocks of 700 samples span exactly 300 s, so every sample
// time is exact in integers: start + 300 s * block + 3/7 s * k.
constexpr int64_t kOddStartUs = 1700000000250000;  // 22:13:20.25, exact in a double
constexpr size_t kOddBlock = 700;

RingFile oddRateRing(size_t blocks, std::vector<int32_t>* samples) {
  RingFile ring;
  LE_SET(ring.header(), FileHeader, usSampleRate, uint16_t{7});
  LE_SET(ring.header(), FileHeader, usSampleRateDivisor, uint16_t{3});
  *samples = seismogram(static_cast<double>(blocks * kOddBlock) / kRate);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * kOddBlock;
    XBlockBytes x = makeXBlock(samples->data() + at, kOddBlock, at ? (*samples)[at - 1] : (*samples)[0],
                               static_cast<double>(kOddStartUs) / 1e6 + 300.0 * static_cast<double>(b), 7.0 / 3.0);
    EXPECT_EQ(x.samples, kOddBlock);
    LE_SET(x.bytes.data(), XBlockHeader, sSampleRate, int16_t{0});
    ring.appendBlock(x.bytes);
  }
  ring.setIndices(static_cast<uint32_t>(blocks - 1), 0);
  return ring;
}

// Exact microseconds of sample k of the odd-rate ring (k counted over all blocks), rounded to the nearest.
int64_t oddSampleUs(uint64_t k) {
  const uint64_t inBlock = k % kOddBlock, block = k / kOddBlock;
  return kOddStartUs + static_cast<int64_t>(block) * 300000000 + static_cast<int64_t>((inBlock * 6000000 + 7) / 14);
}

// "1700000000.250000" by integer arithmetic.
std::string epochText(int64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return buf;
}

TEST_F(Inspector, SampleTimesAreExactForRatesOfNoWholeMicroseconds) {
  std::vector<int32_t> s;
  const std::string f = save(oddRateRing(3, &s), "odd.rbf");
  const Result r = inspect({"export-csv", f, "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), s.size() + 1);
  size_t wrong = 0;
  for (uint64_t k = 0; k < s.size(); ++k) {
    const int64_t us = oddSampleUs(k);
    const std::string expected = std::to_string(k / kOddBlock) + "," + std::to_string(k % kOddBlock) + "," +
                                 epochText(us) + "," + utc(us) + "," + std::to_string(s[k]);
    if (rows[k + 1] != expected && wrong++ < 5) ADD_FAILURE() << rows[k + 1] << " is not " << expected;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(firstColumnOf(rows.back()), "2");
}

// Times before 1970 count down from zero in the epoch column ("-0.750000")
// and fall on 1969-12-31 in the UTC column.
TEST_F(Inspector, SampleTimesBefore1970) {
  RingFile ring;
  const std::vector<int32_t> s = seismogram(2.5);
  ring.appendSeismogram(s, -1.25, kRate);
  const Result r = inspect({"export-csv", save(ring, "old.rbf"), "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), s.size() + 1);
  for (size_t k = 0; k < s.size(); ++k) {
    const int64_t us = -1250000 + static_cast<int64_t>(k) * 10000;
    const uint64_t magnitude = static_cast<uint64_t>(us < 0 ? -us : us);
    const int64_t ofDay = (us + 86400000000) % 86400000000;
    char epoch[32], utc[40];
    std::snprintf(epoch, sizeof epoch, "%s%llu.%06llu", us < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
    std::snprintf(utc, sizeof utc, "%s%02lld:%02lld:%02lld.%06lldZ", us < 0 ? "1969-12-31T" : "1970-01-01T",
                  static_cast<long long>(ofDay / 3600000000), static_cast<long long>(ofDay / 60000000 % 60),
                  static_cast<long long>(ofDay / 1000000 % 60), static_cast<long long>(ofDay % 1000000));
    const std::string row = rows[k + 1];
    EXPECT_EQ(row.substr(row.find(',', row.find(',') + 1) + 1, row.rfind(',') - row.find(',', row.find(',') + 1) - 1),
              std::string(epoch) + "," + utc)
        << "sample " << k;
  }
}

// libmseed reads each record's start as the exact time of its first sample;
// microseconds beyond the header's 100 need blockette 1001, which then
// claims no timing quality; records that need none carry none.
TEST_F(Inspector, MseedRecordTimesAreExactForOddRates) {
  std::vector<int32_t> s;
  const std::string f = save(oddRateRing(3, &s), "odd.rbf");
  const std::string out = path("odd.mseed");
  Result r = inspect({"mseed", f, out, "--reclen", "256"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::to_string(s.size()) + " samples in 1 segment"));
  MSRecord* msr = nullptr;
  uint64_t first = 0;
  int records = 0;
  while (ms_readmsr(&msr, out.c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
    EXPECT_EQ(msr->starttime, oddSampleUs(first)) << "record " << records << " from sample " << first;
    ASSERT_NE(msr->Blkt1001, nullptr);
    EXPECT_EQ(msr->Blkt1001->timing_qual, 0);
    first += static_cast<uint64_t>(msr->samplecnt);
    ++records;
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(first, s.size());
  EXPECT_GT(records, 10);

  // At 100 Hz from a whole second no record needs blockette 1001.
  r = inspect({"mseed", save(intactRing(60), "a.rbf"), path("a.mseed"), "--reclen", "512"});
  ASSERT_EQ(r.exit, 0) << r.err;
  records = 0;
  while (ms_readmsr(&msr, path("a.mseed").c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
    EXPECT_EQ(msr->Blkt1001, nullptr) << "record " << records;
    ++records;
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_GT(records, 1);
}

}  // namespace
}  // namespace inspector_test
