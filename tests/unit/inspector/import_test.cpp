// rbf-inspect import: miniSEED (libmseed's own example file, and records
// that libmseed packs here) into rings, and out again through the mseed
// export; libmseed reads both ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mseed_api.h"
#include "mseed_pieces.h"
#include "seismogram.h"
#include "steim1_encoder.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using inspectortest::readMseed;
using inspectortest::Result;
using inspectortest::Trace;
using testing::HasSubstr;
using namespace inspectortest::pieces;

// The real record file that Debian's libmseed-doc installs: IU.COLA.00.LHZ,
// Steim-2, 512-byte records.
const std::string kLibmseedExample = "/usr/share/doc/libmseed-dev/examples/test.mseed";

class Import : public inspectortest::ToolFolder {
 protected:
  // The ring exported again as miniSEED (all of it, codes from its header), as libmseed reads that.
  std::vector<Trace> exported(const std::string& ring) {
    const std::string out = ring + ".mseed";
    const Result r = inspect({"mseed", ring, out, "--start", "0", "--end", "4e9", "--reclen", "512"});
    EXPECT_EQ(r.exit, 0) << r.err;
    return readMseed(out);
  }

  // Imports `in` into one ring and checks that the export of it reads back
  // as `in` itself does; `note` is what import must say (the quality it
  // cannot keep), nothing when empty.
  void expectRoundTrip(const std::string& in, const std::string& ring, const std::string& note = "") {
    const Result r = inspect({"import", in, ring});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::string err = r.err;  // standard error is text on Windows: line ends of \r\n
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    EXPECT_EQ(err, note.empty() ? "" : "rbf-inspect: " + note + "\n");
    const std::vector<Trace> original = readMseed(in);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(exported(ring), original);
  }
};

TEST_F(Import, LibmseedExampleRoundTripsExactly) {
  const std::string example = inspectortest::nativePath(kLibmseedExample);
  ASSERT_TRUE(fs::exists(example)) << "no " << kLibmseedExample << ": scripts/setup.sh installs libmseed-doc";
  const std::vector<Trace> original = readMseed(example);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_EQ(original[0].id, "IU.COLA.00.LHZ");
  ASSERT_EQ(original[0].samples.size(), 4200u);

  const std::string ring = path("cola.rbf");
  expectRoundTrip(example, ring,
                  "IU.COLA.00.LHZ: the records' data quality M and timing quality are not kept: ring buffer files "
                  "hold neither (mseed --quality sets the data quality again)");
  // As few blocks as the frames allow: each filled before the next starts.
  const std::vector<int32_t>& s = original[0].samples;
  size_t blocks = 0;
  for (size_t at = 0; at < s.size(); ++blocks) {
    uint8_t frames[rbf::kFramesBytes];
    at += rbf::encodeSteim1(s.data() + at, s.size() - at, at == 0 ? s[0] : s[at - 1], frames);
  }
  const Result info = inspect({"info", ring});
  EXPECT_THAT(info.out, HasSubstr("blocks             " + std::to_string(blocks) + " from tail 0"));
  const Result check = inspect({"check", ring});
  EXPECT_EQ(check.exit, 0) << check.out;
  EXPECT_THAT(info.out, HasSubstr("sample count       4200"));
  EXPECT_THAT(info.out, HasSubstr("sample rate        1, divisor 0"));
}

// Every importable encoding, and records that leave gaps and overlaps
// between them: the ring keeps both as they were.
TEST_F(Import, EncodingsGapsAndOverlapsRoundTrip) {
  const std::vector<int32_t> s = seismogram(100, 100, 11);
  const std::vector<int32_t> quiet = seismogram(100, 100, 12, 20000);  // within 16 bits
  for (int8_t encoding : {DE_STEIM1, DE_STEIM2, DE_INT16, DE_INT32}) {
    SCOPED_TRACE(ms_encodingstr(encoding));
    const std::vector<int32_t>& v = encoding == DE_INT16 ? quiet : s;
    Piece a, b, c, d;
    a.samples = slice(v, 0, 4000);
    b.startUs = kT0 + 40000000;  // continues a
    b.samples = slice(v, 4000, 6000);
    c.startUs = kT0 + 60000000 + 12345600;  // a gap of 12.3456 s
    c.samples = slice(v, 6000, 8000);
    d.startUs = c.startUs + 15000000;  // overlaps c by 5 s
    d.samples = slice(v, 8000, 10000);
    for (Piece* p : {&a, &b, &c, &d}) p->encoding = encoding;
    const std::string in = path(std::to_string(encoding) + ".mseed");
    writeMseed(in, {a, b, c, d});
    ASSERT_EQ(readMseed(in).size(), 3u);  // libmseed sees the gap and the overlap
    expectRoundTrip(in, path(std::to_string(encoding) + ".rbf"));
  }
}

// Rates as XBlocks hold them: whole samples per second, or one sample
// every whole number of seconds (the file header then has the divisor).
TEST_F(Import, SlowRatesRoundTrip) {
  Piece p;
  p.cha = "VHZ";
  p.rate = 0.1;
  p.samples = seismogram(50000, 0.1, 5, 3000);
  const std::string in = path("slow.mseed");
  writeMseed(in, {p});
  const std::string ring = path("slow.rbf");
  expectRoundTrip(in, ring);
  EXPECT_THAT(inspect({"info", ring}).out, HasSubstr("sample rate        1, divisor 10"));
}

// Channels interleaved record by record: one ring each, named through {id}.
TEST_F(Import, SeveralChannelsGoToOneRingEach) {
  std::vector<Piece> pieces;
  std::vector<std::vector<int32_t>> channel;
  const char* names[] = {"HHZ", "HHN", "HHE"};
  for (uint32_t k = 0; k < 3; ++k) channel.push_back(seismogram(60, 100, 20 + k));
  for (size_t part = 0; part < 3; ++part)
    for (uint32_t k = 0; k < 3; ++k) {
      Piece p;
      p.cha = names[k];
      p.startUs = kT0 + static_cast<int64_t>(part) * 20000000;
      p.samples = slice(channel[k], part * 2000, (part + 1) * 2000);
      pieces.push_back(p);
    }
  const std::string in = path("three.mseed");
  writeMseed(in, pieces);

  Result r = inspect({"import", in, path("one.rbf")});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("holds 3 channels (XX.TEST.00.HHE, XX.TEST.00.HHN, XX.TEST.00.HHZ)"));
  EXPECT_FALSE(fs::exists(path("one.rbf")));

  r = inspect({"import", in, path("st-{id}.rbf")});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (uint32_t k = 0; k < 3; ++k) {
    const std::string id = std::string("XX.TEST.00.") + names[k];
    SCOPED_TRACE(id);
    EXPECT_THAT(r.out, HasSubstr(id + ": 6000 samples from "));
    const std::vector<Trace> back = exported(path("st-" + id + ".rbf"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], (Trace{id, kT0, 100, channel[k]}));
  }
}

// Records that cannot go into a ring: the import stops before it writes
// anything, and says why.
TEST_F(Import, RefusesWhatRingsCannotHold) {
  struct Case {
    const char* name;
    Piece piece;
    const char* message;
  };
  Piece floats, text, odd;
  floats.encoding = DE_FLOAT32;
  text.encoding = DE_ASCII;
  odd.rate = 7.5;
  for (Piece* p : {&floats, &text, &odd}) p->samples = seismogram(10, 100, 3, 1000);
  const Case cases[] = {
      {"floats", floats, "(XX.TEST.00.HHZ) is encoded as IEEE floating point; only Steim-1"},
      {"text", text, "is encoded as ASCII text"},
      {"rate", odd, "has a sample rate of 7.5"},
  };
  Piece good;
  good.samples = seismogram(10, 100, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(std::string(c.name) + ".mseed");
    Piece bad = c.piece;  // behind importable records
    bad.startUs = kT0 + 60000000;
    writeMseed(in, {good, bad});
    const std::string ring = path(std::string(c.name) + ".rbf");
    const Result r = inspect({"import", in, ring});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(ring));
  }

  const std::string junk = path("junk.mseed");
  std::ofstream(junk, std::ios::binary) << std::string(2000, 'x');
  Result r = inspect({"import", junk, path("junk.rbf")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("junk.mseed"));
  EXPECT_FALSE(fs::exists(path("junk.rbf")));
  r = inspect({"import", path("missing.mseed"), path("m.rbf")});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot open"));
}

// Random damage to real records: the import ends with 0, 1 or 2, never by
// a crash, and leaves a ring only when it says it succeeded.
TEST_F(Import, DamagedRecordsNeverCrashIt) {
  const std::string good = inspectortest::slurp(inspectortest::nativePath(kLibmseedExample));
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(15);
  const int rounds = inspectortest::damageRounds(30);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = good;
    const size_t hits = 1 + rng() % 30;
    for (size_t h = 0; h < hits; ++h) {
      // Fixed headers and blockettes (the first 64 bytes of a record) most of the time.
      const size_t record = rng() % (bytes.size() / 512);
      const size_t at = record * 512 + (rng() % 4 == 0 ? rng() % 512 : rng() % 64);
      bytes[at] = static_cast<char>(rng());
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    const std::string in = path("d.mseed"), ring = path("d.rbf");
    std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
    const Result r = inspect({"import", in, ring, "--replace"});
    inspectortest::expectCleanEnd(r);
    EXPECT_EQ(fs::exists(ring), r.exit == 0);
    std::error_code ec;
    fs::remove(ring, ec);
  }
}

TEST_F(Import, ReplacesAnExistingRingOnlyWhenAsked) {
  Piece p;
  p.samples = seismogram(30, 100, 8);
  const std::string in = path("a.mseed");
  writeMseed(in, {p});
  const std::string ring = path("a.rbf");
  std::ofstream(ring) << "not a ring";
  Result r = inspect({"import", in, ring});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("exists; give --replace"));
  EXPECT_EQ(inspectortest::slurp(ring), "not a ring");
  r = inspect({"import", in, ring, "--replace"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(exported(ring), readMseed(in));
}

}  // namespace
