// rbf-inspect against hostile files and outputs: codes that would be paths,
// outputs that are the input, names outside the ANSI code page, records
// that declare more samples than they hold, thousands of channels, device
// nodes, full devices, unreadable files; and the command line as the
// field's tools take it.
#include <nlohmann/json.hpp>

#include <thread>

#include "inspector_fixture.h"
#include "mseed_pieces.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace inspector_test {
namespace {

namespace pc = inspectortest::pieces;
using inspectortest::Streams;
using inspectortest::utf8Path;

// Every file and folder below `dir` (relative names, sorted), but the
// tool's captured output.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).generic_u8string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

pc::Piece piece(const std::string& net, const std::string& sta, const std::string& loc, const std::string& cha,
                int64_t startUs = pc::kT0) {
  pc::Piece p;
  p.net = net, p.sta = sta, p.loc = loc, p.cha = cha;
  p.startUs = startUs;
  p.samples = pc::seismogram(1, 100, 3, 5000);  // one record
  return p;
}

// The sample count of record `record` in the file's bytes (big-endian at
// byte 30 of the fixed header, as libmseed packs here).
void setSampleCount(std::string* bytes, size_t record, int reclen, uint16_t count) {
  const size_t at = record * static_cast<size_t>(reclen) + 30;
  (*bytes)[at] = static_cast<char>(count >> 8);
  (*bytes)[at + 1] = static_cast<char>(count & 0xff);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(utf8Path(path), std::ios::binary | std::ios::trunc) << bytes;
}

// --- codes, names and inputs -----------------------------------------------

// Codes that libmseed keeps as they are: with {id} in the output they would
// name files outside the folder given, on drive C or in the root, or steer
// the terminal. The record is refused by name and nothing is written.
TEST_F(Inspector, ImportRefusesCodesOutsideSeedsCharacterSet) {
  struct Case {
    const char* name;
    pc::Piece hostile;
  };
  const Case cases[] = {
      {"up and out", piece(".", "/../", "00", "EVL")},  // a/b/{id}.rbf is a/b/../../.00.EVL.rbf
      {"dot slash", piece("./", "/..", "", "EVL")},     {"windows dots", piece(".\\", "\\..\\", "00", "EVL")},
      {"drive", piece("C:", "X", "00", "HHZ")},         {"drive root", piece("\\", "\\C:\\", "00", "HHZ")},
      {"escape", piece("XX", "\x1b[2J", "00", "HHZ")},  {"bell", piece("XX", "ST\x07", "00", "HHZ")},
      {"lower case", piece("xx", "test", "00", "hhz")},  // the same file as XX.TEST.00.HHZ where case is ignored
      {"no station", piece("XX", "", "00", "HHZ")},
  };
  fs::create_directories(dir_ / "a" / "b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path("in.mseed");
    fs::remove(in);
    pc::writeMseed(in, {piece("XX", "GOOD", "00", "HHZ"), c.hostile});
    const Result r = inspect({"import", in, path("a/b/{id}.rbf")});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("in.mseed: record 2 ("));
    EXPECT_THAT(r.err, HasSubstr("is no SEED code"));
    EXPECT_THAT(r.err, HasSubstr("nothing written"));
    EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << "raw control characters reach the terminal";
    EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a", "a/b", "in.mseed"}));
  }
}

// An output that is the input is refused before anything is truncated: by
// name, through links, through {id}, through standard input, and on Windows
// in another case.
TEST_F(Inspector, ImportNeverWritesItsOwnInput) {
  const std::string in = path("XX.TEST.00.HHZ.mseed");
  pc::writeMseed(in, {piece("XX", "TEST", "00", "HHZ")});
  const std::string before = slurp(in);
  fs::create_hard_link(in, path("hard.mseed"));
  struct Case {
    std::string input, output;
  };
  std::vector<Case> cases = {{in, in},
                             {in, (dir_ / "." / "XX.TEST.00.HHZ.mseed").string()},
                             {in, path("hard.mseed")},
                             {in, path("{id}.mseed")},
                             {"-", in}};
#ifdef _WIN32
  cases.push_back({in, path("xx.test.00.hhz.MSEED")});
  cases.push_back({in, path("{id}.MSEED")});
#else
  fs::create_symlink(in, path("soft.mseed"));
  cases.push_back({in, path("soft.mseed")});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " to " + c.output);
    writeBytes(in, before);  // each case on the input intact (the hard link shares it)
    Streams streams;
    if (c.input == "-") streams.input = in;
    const Result r = inspect({"import", c.input, c.output, "--replace"}, streams);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is the input file"));
    EXPECT_EQ(slurp(in), before);
  }
  // Nor the StationXML document that the metadata comes from.
  const std::string document = path("XX.TEST.00.HHZ.xml");
  ASSERT_EQ(inspect({"stationxml", save(intactRing(10), "m.rbf"), document}).exit, 0);
  const std::string xml = slurp(document);
  for (const std::string& input : {in, std::string("-")}) {
    SCOPED_TRACE(input);
    Streams streams;
    if (input == "-") streams.input = in;
    const Result r = inspect({"import", input, path("{id}.xml"), "--stationxml", document, "--replace"}, streams);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("XX.TEST.00.HHZ.xml: is the input file"));
    EXPECT_TRUE(slurp(document) == xml) << "the document was overwritten";
  }
}

// Names outside any ANSI code page reach the files as they are (on Windows
// through the wide functions): never another name, never another folder.
TEST_F(Inspector, NamesStayAsGiven) {
  const std::string ring = save(intactRing(10), "a.rbf");
  for (const std::string name : {"\xce\xa9.csv", "..\xef\xbc\x8fx.csv", "\xef\xbd\x83\xef\xbc\x9ax.csv"}) {
    SCOPED_TRACE(name);
    const Result r = inspect({"export-csv", ring, path(name)});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::exists(utf8Path(path(name))));
    EXPECT_THAT(r.out, HasSubstr(name));
  }
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"..\xef\xbc\x8fx.csv", "a.rbf", "\xce\xa9.csv",
                                                  "\xef\xbd\x83\xef\xbc\x9ax.csv"}));
  // Rings by such names: made by the ring store, read by the reader.
  const std::string in = path("in.mseed");
  pc::writeMseed(in, {piece("XX", "TEST", "00", "HHZ")});
  Result r = inspect({"import", in, path("\xce\xa9-{id}.rbf")});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string made = path("\xce\xa9-XX.TEST.00.HHZ.rbf");
  EXPECT_TRUE(fs::exists(utf8Path(made)));
  r = inspect({"info", made, "--brief"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("XX.TEST.00.HHZ"));
  // A StationXML document by such a name: written, and read back by import.
  ASSERT_EQ(inspect({"import", in, path("m.rbf"), "--latitude", "49.25"}).exit, 0);
  const std::string document = path("\xce\xa9.xml");
  r = inspect({"stationxml", path("m.rbf"), document});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(document));
  r = inspect({"import", in, path("n.rbf"), "--stationxml", document});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(header(path("n.rbf"))["latitude"], 49.25);
}

// A record that declares more samples than its data can hold: libmseed
// would decode samples from beyond the record. Refused by name.
TEST_F(Inspector, ImportRefusesRecordsDeclaringMoreSamplesThanTheyHold) {
  struct Case {
    int8_t encoding;
    uint16_t count;
    const char* message;
  };
  const Case cases[] = {
      {DE_INT32, 65535, "declares 65535 samples, but its 456 data bytes of 32 bit integers hold at most 114"},
      {DE_INT16, 300, "declares 300 samples, but its 456 data bytes of 16 bit integers hold at most 228"},
      {DE_STEIM1, 500, "declares 500 samples, but its 448 data bytes of STEIM 1 Compression hold at most 412"},
      {DE_STEIM2, 65535, "hold at most 721"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ms_encodingstr(c.encoding));
    pc::Piece a = piece("XX", "TEST", "00", "HHZ"), b = a;
    a.encoding = b.encoding = c.encoding;
    a.samples.resize(50);
    b.samples.resize(50);
    b.startUs = pc::kT0 + 500000;
    const std::string in = path("count.mseed");
    fs::remove(in);
    pc::writeMseed(in, {a, b});
    std::string bytes = slurp(in);
    ASSERT_EQ(bytes.size(), 1024u);
    setSampleCount(&bytes, 1, 512, c.count);
    writeBytes(in, bytes);
    const Result r = inspect({"import", in, path("c.rbf")});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("count.mseed: record 2 (XX.TEST.00.HHZ): "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(path("c.rbf")));
  }
}

#ifndef _WIN32

// --- memory, devices, standard output, unreadable files --------------------

// A megabyte of 4000 channels: one ring each, in the memory one channel
// takes and within a limit of 1024 open files.
TEST_F(Inspector, ImportOfThousandsOfChannelsStaysSmall) {
  constexpr int kChannels = 4000;
  std::vector<pc::Piece> pieces;
  for (int k = 0; k < kChannels; ++k) {
    char sta[8];
    std::snprintf(sta, sizeof sta, "S%04d", k);
    pc::Piece p = piece("XX", sta, "00", "HHZ");
    p.reclen = 256;
    p.samples = pc::seismogram(1, 100, static_cast<uint32_t>(k), 3000);
    p.samples.resize(60);
    pieces.push_back(p);
  }
  const std::string many = path("many.mseed"), one = path("one.mseed");
  pc::writeMseed(many, pieces);
  pc::writeMseed(one, {pieces[0]});
  ASSERT_EQ(fs::file_size(many), 256u * kChannels);
  fs::create_directories(dir_ / "many");
  fs::create_directories(dir_ / "one");
  const auto small =
      inspectortest::runMeasured({"import", one, path("one/{id}.rbf")}, path("stdout.txt"), path("stderr.txt"), 1024);
  ASSERT_EQ(small.exit, 0) << small.err;
  const auto large =
      inspectortest::runMeasured({"import", many, path("many/{id}.rbf")}, path("stdout.txt"), path("stderr.txt"), 1024);
  ASSERT_EQ(large.exit, 0) << large.err;
  EXPECT_LT(large.peakKb, small.peakKb + 4 * 1024)
      << "one channel " << small.peakKb << " KiB, " << kChannels << " channels " << large.peakKb << " KiB";
  size_t rings = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "many")) rings += e.path().extension() == ".rbf";
  EXPECT_EQ(rings, static_cast<size_t>(kChannels));
  for (int k : {0, 1234, kChannels - 1}) {
    char id[32];
    std::snprintf(id, sizeof id, "XX.S%04d.00.HHZ", k);
    const Result r = inspect({"export-csv", path(std::string("many/") + id + ".rbf"), "-"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(csvValues(r.out), pieces[static_cast<size_t>(k)].samples) << id;
  }
}

// Device nodes of the test's own (never the machine's /dev), or null when
// this system does not let the test make them.
bool makeDevice(const std::string& path, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}
bool isCharacterDevice(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISCHR(s.st_mode);
}

// A device or FIFO is written straight into: never replaced by a file,
// and its write errors reported.
TEST_F(Inspector, DevicesAndFifosAreWrittenStraightInto) {
  const std::string null = path("null"), full = path("full"), fifo = path("fifo");
  if (!makeDevice(null, 3) || !makeDevice(full, 7))
    GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  const std::string ring = save(intactRing(60), "a.rbf");
  for (const char* command : {"export-csv", "mseed", "stationxml"}) {
    SCOPED_TRACE(command);
    Result r = inspect({command, ring, null});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(isCharacterDevice(null));
    r = inspect({command, ring, full});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(full + ": cannot write the file: No space left on device"));
    EXPECT_TRUE(isCharacterDevice(full));
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = inspectortest::slurp(fifo); });
  const Result r = inspect({"export-csv", ring, fifo});
  reader.join();
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(received, inspect({"export-csv", ring, "-"}).out);
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"a.rbf", "fifo", "full", "null"}));
}

// Every command's output to a full device: a message and exit 2.
TEST_F(Inspector, EveryCommandReportsAFailedStandardOutput) {
  const std::string full = path("full");
  if (!makeDevice(full, 7)) GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  const std::string f = save(intactRing(60), "a.rbf");
  const std::vector<std::vector<std::string>> commands = {{"info", f},
                                                          {"info", f, "--json"},
                                                          {"info", f, "--brief"},
                                                          {"blocks", f},
                                                          {"blocks", f, "--json"},
                                                          {"gaps", f},
                                                          {"gaps", f, "--json"},
                                                          {"check", f},
                                                          {"check", f, "--json"},
                                                          {"samples", f, "--block", "0"},
                                                          {"samples", f, "--block", "0", "--csv"},
                                                          {"export-csv", f, "-"},
                                                          {"mseed", f, "-"},
                                                          {"stationxml", f, "-"},
                                                          {"help"}};
  for (const auto& cmd : commands) {
    SCOPED_TRACE(cmd[0] + (cmd.size() > 2 ? " " + cmd[2] : ""));
    const Result r = inspect(cmd, Streams{"", "", full});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("standard output failed: No space left on device"));
  }
}

// Files the system will not open: its reason, exit 2 (root reads every
// file, so the tool runs without the capabilities that let it).
TEST_F(Inspector, UnreadableFilesAreReportedWithTheSystemsReason) {
  const std::string ring = save(intactRing(10), "a.rbf"), in = path("in.mseed");
  pc::writeMseed(in, {piece("XX", "TEST", "00", "HHZ")});
  fs::permissions(ring, fs::perms::none);
  fs::permissions(in, fs::perms::none);
  const std::string shell = geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{{"info", ring},
                                                                                   {"info", ring, "--json"},
                                                                                   {"info", ring, "--brief"},
                                                                                   {"check", ring},
                                                                                   {"blocks", ring},
                                                                                   {"import", in, path("x.rbf")}}) {
    SCOPED_TRACE(cmd[0] + (cmd.size() > 2 ? " " + cmd[2] : ""));
    const Result r = inspect(cmd, shell);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(": cannot open the file: Permission denied"));
  }
  // A folder the tool may not write into.
  fs::permissions(in, fs::perms::owner_read);
  fs::create_directories(dir_ / "ro");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  Result r = inspect({"import", in, path("ro/x.rbf")}, shell);
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("ro/x.rbf: cannot create the ring: Permission denied"));
  fs::permissions(ring, fs::perms::owner_read);
  r = inspect({"mseed", ring, path("ro/x.mseed")}, shell);
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("ro/x.mseed: cannot write the file: Permission denied"));
}

#else

// Windows' null device is written straight into, as /dev/null is.
TEST_F(Inspector, TheNullDeviceIsWrittenStraightInto) {
  const std::string ring = save(intactRing(60), "a.rbf");
  for (const char* command : {"export-csv", "mseed", "stationxml"}) {
    SCOPED_TRACE(command);
    const Result r = inspect({command, ring, "NUL"});
    EXPECT_EQ(r.exit, 0) << r.err;
  }
  EXPECT_EQ(tree(dir_), std::vector<std::string>{"a.rbf"});
}

#endif

// A file that is not there: the system's reason (strerror, on Windows
// FormatMessage), exit 2.
TEST_F(Inspector, MissingFilesAreReportedWithTheSystemsReason) {
  const std::string missing = path("missing.rbf");
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"info", missing}, {"info", missing, "--json"}, {"check", missing}, {"import", missing, path("x.rbf")}}) {
    SCOPED_TRACE(cmd[0] + (cmd.size() > 2 ? " " + cmd[2] : ""));
    const Result r = inspect(cmd);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_THAT(r.err, testing::ContainsRegex("missing.rbf: cannot open the file: \\w"));
  }
  // Outputs in a folder that is not there.
  const std::string ring = save(intactRing(10), "a.rbf"), in = path("in.mseed");
  pc::writeMseed(in, {piece("XX", "TEST", "00", "HHZ")});
  Result r = inspect({"export-csv", ring, path("no/x.csv")});
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_THAT(r.err, testing::ContainsRegex("x.csv: cannot write the file: \\w"));
  r = inspect({"import", in, path("no/x.rbf")});
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_THAT(r.err, testing::ContainsRegex("x.rbf: cannot create the ring: \\w"));
  EXPECT_THAT(r.err, Not(HasSubstr("status")));
  // A StationXML document that is not there.
  r = inspect({"import", in, path("x.rbf"), "--stationxml", path("missing.xml")});
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_THAT(r.err, testing::ContainsRegex("missing.xml: cannot open the file: \\w"));
  EXPECT_FALSE(fs::exists(path("x.rbf")));
}

// A miniSEED file given for a ring is named as such, with the way to a ring.
TEST_F(Inspector, MiniSeedGivenForARingPointsToImport) {
  const std::string in = path("in.mseed");
  pc::writeMseed(in, {piece("XX", "TEST", "00", "HHZ")});
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"info", in}, {"info", in, "--json"}, {"info", in, "--brief"}, {"check", in}, {"blocks", in}}) {
    SCOPED_TRACE(cmd[0] + (cmd.size() > 2 ? " " + cmd[2] : ""));
    const Result r = inspect(cmd);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("in.mseed: a miniSEED file, not a ring buffer file; 'rbf-inspect import'"));
    EXPECT_THAT(r.out, Not(HasSubstr("network ID")));
  }
}

// --- findings are no damage ----------------------------------------------

// A record twice in the file (common in archives) is an overlap: check
// notes it and exits 0, --strict counts it; gaps lists it.
TEST_F(Inspector, ADuplicatedRecordIsAFindingNotDamage) {
  const std::vector<int32_t> s = pc::seismogram(30, 100, 9);
  std::vector<pc::Piece> pieces;
  for (size_t part = 0; part < 3; ++part) {
    pc::Piece p = piece("XX", "TEST", "00", "HHZ", pc::kT0 + static_cast<int64_t>(part) * 10000000);
    p.samples = pc::slice(s, part * 1000, (part + 1) * 1000);
    pieces.push_back(p);
  }
  const std::string in = path("dup.mseed"), ring = path("dup.rbf");
  pc::writeMseed(in, {pieces[0], pieces[1], pieces[1], pieces[2]});
  Result r = inspect({"import", in, ring});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = inspect({"check", ring});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("note: block "));
  EXPECT_THAT(r.out, HasSubstr(", 0 problems"));
  r = inspect({"check", ring, "--json"});
  EXPECT_EQ(r.exit, 0) << r.out;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc["problems"].empty());
  EXPECT_FALSE(doc["notes"].empty());
  r = inspect({"check", ring, "--strict"});
  EXPECT_EQ(r.exit, 1) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr(", 0 problems")));
  r = inspect({"gaps", ring});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("1 overlap"));
}

// Blocks out of time order in the ring: findings too, problems with --strict.
TEST_F(Inspector, OverlappingBlocksAreFindingsUnlessStrict) {
  struct Case {
    const char* name;
    void (*move)(RingFile&);
    const char* text;
  };
  const Case cases[] = {
      {"time repeats",
       [](RingFile& g) { LE_SET(g.block(3), XBlockHeader, dStartTime, LE_GET(g.block(1), XBlockHeader, dStartTime)); },
       "block 3: starts at 2023-11-14T22:"},
      {"overlap",
       [](RingFile& g) {
         LE_SET(g.block(3), XBlockHeader, dStartTime, LE_GET(g.block(2), XBlockHeader, dEndTime) - 0.5);
       },
       ", before the end of the block before it (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingFile ring = intactRing(120);
    c.move(ring);
    const std::string f = save(ring, "o.rbf");
    Result r = inspect({"check", f});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr(std::string("note: ") + (c.text[0] == ',' ? "" : c.text)));
    EXPECT_THAT(r.out, HasSubstr(c.text));
    r = inspect({"check", f, "--strict"});
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.text));
    EXPECT_THAT(r.out, Not(HasSubstr(", 0 problems")));
  }
}

// --- the command line of the field -----------------------------------------

TEST_F(Inspector, ImportReadsStandardInput) {
  const std::string in = path("in.mseed");
  pc::Piece p = piece("XX", "TEST", "00", "HHZ");
  p.samples = pc::seismogram(60, 100, 4);
  pc::writeMseed(in, {p});
  Result r = inspect({"import", "-", path("{id}.rbf")}, Streams{"", in, ""});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = inspect({"export-csv", path("XX.TEST.00.HHZ.rbf"), "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(csvValues(r.out), p.samples);
  EXPECT_EQ(tree(dir_), (std::vector<std::string>{"XX.TEST.00.HHZ.rbf", "in.mseed"}));  // the copy is gone
  writeBytes(path("text"), std::string(3000, 'x'));
  r = inspect({"import", "-", path("e.rbf")}, Streams{"", path("text"), ""});
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.err, HasSubstr("standard input: no miniSEED data records"));
  // Station metadata from options and from a StationXML document.
  r = inspect({"import", "-", path("m-{id}.rbf"), "--latitude", "49.25", "--sensor", "STS-2"}, Streams{"", in, ""});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(header(path("m-XX.TEST.00.HHZ.rbf"))["latitude"], 49.25);
  EXPECT_EQ(header(path("m-XX.TEST.00.HHZ.rbf"))["sensor_type"], "STS-2");
  ASSERT_EQ(inspect({"stationxml", path("m-XX.TEST.00.HHZ.rbf"), path("m.xml")}).exit, 0);
  r = inspect({"import", "-", path("n-{id}.rbf"), "--stationxml", path("m.xml")}, Streams{"", in, ""});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(header(path("n-XX.TEST.00.HHZ.rbf"))["latitude"], 49.25);
  EXPECT_EQ(header(path("n-XX.TEST.00.HHZ.rbf"))["sensor_type"], "STS-2");
}

// More channels than import keeps open at once: every group of them gets
// its metadata, its quality warnings and its summary line.
TEST_F(Inspector, ImportGivesEveryGroupOfChannelsItsMetadata) {
  constexpr int kChannels = 70;  // three groups
  std::vector<pc::Piece> pieces;
  for (int k = 0; k < kChannels; ++k) {
    char sta[8];
    std::snprintf(sta, sizeof sta, "S%04d", k);
    pieces.push_back(piece("XX", sta, "00", "HHZ"));
  }
  pieces.front().quality = pieces.back().quality = 'R';
  const std::string in = path("many.mseed"), last = path("last.mseed");
  pc::writeMseed(in, pieces);
  pc::writeMseed(last, {pieces.back()});
  // A document that names the last channel only.
  ASSERT_EQ(inspect({"import", last, path("last.rbf"), "--latitude", "12.5"}).exit, 0);
  ASSERT_EQ(inspect({"stationxml", path("last.rbf"), path("last.xml")}).exit, 0);
  fs::create_directories(dir_ / "many");
  const Result r =
      inspect({"import", in, path("many/{id}.rbf"), "--stationxml", path("last.xml"), "--sensor", "STS-2"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kChannels);
  for (const char* id : {"XX.S0000.00.HHZ", "XX.S0069.00.HHZ"})
    EXPECT_THAT(r.err, HasSubstr(std::string(id) + ": the records' data quality R"));
  EXPECT_THAT(r.err, HasSubstr("XX.S0000.00.HHZ: no channel of"));
  EXPECT_THAT(r.err, HasSubstr("XX.S0040.00.HHZ: no channel of"));
  EXPECT_THAT(r.err, Not(HasSubstr("XX.S0069.00.HHZ: no channel of")));
  EXPECT_EQ(header(path("many/XX.S0000.00.HHZ.rbf"))["latitude"], 0.0);
  EXPECT_EQ(header(path("many/XX.S0069.00.HHZ.rbf"))["latitude"], 12.5);
  for (const char* id : {"XX.S0000.00.HHZ", "XX.S0040.00.HHZ", "XX.S0069.00.HHZ"})
    EXPECT_EQ(header(path(std::string("many/") + id + ".rbf"))["sensor_type"], "STS-2") << id;
}

TEST_F(Inspector, HelpOfEachCommand) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"mseed", "--help"}, {"mseed", "-h"}, {"help", "mseed"}, {"mseed", "x.rbf", "--help"}}) {
    const Result r = inspect(args);
    EXPECT_EQ(r.exit, 0) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("usage: rbf-inspect mseed FILE OUT.mseed"));
    EXPECT_THAT(r.out, Not(HasSubstr("export-csv")));  // that command's help only
  }
  const Result r = inspect({"help", "frobnicate"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("no command 'frobnicate'"));
}

#ifndef _WIN32
// After -- every argument is a name, also one that starts with --.
TEST_F(Inspector, DoubleDashEndsTheOptions) {
  save(intactRing(10), "--json");
  const Result r = inspect({"info", "--brief", "--", "--json"}, "cd '" + dir_.string() + "' && ");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("CZ.KRUC.00.HHZ"));
  EXPECT_THAT(r.out, HasSubstr("--json\n"));
}
#endif

// A window that holds nothing: every command says so the same way, exit 1,
// and no output file appears.
TEST_F(Inspector, AnEmptyWindowIsReportedByEveryCommand) {
  const std::string f = save(intactRing(30), "a.rbf");
  struct Window {
    std::vector<std::string> options;
    const char* text;
  };
  const Window windows[] = {
      {{"--start", "2024-01-01", "--end", "2024-01-02"},
       "no samples from 2024-01-01T00:00:00.000000Z to 2024-01-02T00:00:00.000000Z in the ring"},
      {{"--start", "2024-01-01"}, "no samples from 2024-01-01T00:00:00.000000Z on in the ring"},
      {{"--end", "2020-01-01"}, "no samples before 2020-01-01T00:00:00.000000Z in the ring"},
  };
  const std::vector<std::vector<std::string>> commands = {{"blocks", f},
                                                          {"blocks", f, "--json"},
                                                          {"samples", f},
                                                          {"samples", f, "--csv"},
                                                          {"gaps", f},
                                                          {"gaps", f, "--json"},
                                                          {"export-csv", f, path("o.csv")},
                                                          {"export-csv", f, "-"},
                                                          {"mseed", f, path("o.mseed")},
                                                          {"mseed", f, "-"}};
  for (const Window& window : windows)
    for (std::vector<std::string> cmd : commands) {
      SCOPED_TRACE(cmd[0] + " " + cmd.back() + " " + window.options[0]);
      cmd.insert(cmd.end(), window.options.begin(), window.options.end());
      const Result r = inspect(cmd);
      EXPECT_EQ(r.exit, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr(window.text));
    }
  EXPECT_EQ(tree(dir_), std::vector<std::string>{"a.rbf"});
}

}  // namespace
}  // namespace inspector_test
