// info: the file header, the info record with the reader's checks, a
// summary of the index (which blocks the ring holds) and what the ring
// store's recovery would take of the file; for several files, or with
// --brief, one line per trace; with --json, all of it as one document.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "json_out.h"
#include "le.h"
#include "mseed_records.h"
#include "output_file.h"
#include "ringstore.h"
#include "seed_codes.h"
#include "utc.h"

namespace inspector {
namespace {

using rbf::InfoRecord;

// Reads up to n bytes at offset; returns how many were read.
size_t readAt(const std::string& path, uint64_t offset, uint8_t* dst, size_t n) {
  std::FILE* in = files::openForReading(path);
  if (!in) return 0;
  size_t got = 0;
  if (std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0) got = std::fread(dst, 1, n, in);
  std::fclose(in);
  return got;
}

// Refuses a file that cannot be looked into, with the system's reason, or
// that is miniSEED: then *refused is set and the exit code returned.
int refuseUnreadable(const std::string& path, bool* refused) {
  uint64_t size;
  std::FILE* f = files::openForReading(path);
  *refused = true;
  if (!f || !fileSizeOf(path, &size)) {
    const int code = fail(kExitCannotRun, path + ": " + unopenableReason(path));
    if (f) std::fclose(f);
    return code;
  }
  std::fclose(f);
  if (startsWithMseed(path)) return fail(kExitProblems, path + ": " + kMseedNotRing);
  *refused = false;
  return kExitOk;
}

void line(const char* name, const std::string& value) { std::printf("  %-18s %s\n", name, value.c_str()); }

// Floats of the header with the digits a float holds; rates as computed.
std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

void printFileHeader(const FileHeaderView& h, const uint8_t* raw) {
  std::printf("File header (offset 0, %u bytes)\n", rbf::FILE_HEADER_SIZE);
  line("network ID", escaped(h.networkId));
  line("station part 1", escaped(h.stationPart1));
  line("station part 2", escaped(h.stationPart2));
  line("orientation", escaped(h.orientation));
  line("station ID", escaped(h.stationPart1) + " " + escaped(h.stationPart2) + " " + escaped(h.orientation) +
                         "  (10 bytes: part 1, part 2, orientation)");
  line("latitude", number(h.latitude));
  line("longitude", number(h.longitude));
  line("elevation", number(h.elevation));
  line("sample rate", std::to_string(h.sampleRate) + ", divisor " + std::to_string(h.sampleRateDivisor) + " (" +
                          number(h.rate()) + " samples/s)");
  line("sample count", std::to_string(h.sampleCount));
  line("start time", std::to_string(h.startTime) + " (" + utcSeconds(h.startTime) + ")");
  uint32_t end;
  if (rbf::endTimeOf(raw, &end))
    line("end time", std::to_string(end) + " (" + utcSeconds(end) + "), start + (count - 1) / rate");
  else
    line("end time", "none (sample rate 0)");
  line("sensor type", escaped(h.sensorType));
  line("sensitivity",
       number(h.sensitivity) + " " + escaped(h.sensitivityUnits) + " at " + number(h.sensitivityFreq) + " Hz");
  line("response name", escaped(h.responseName) + " (file " + escaped(h.responseName) + ".rsp)");
  line("quality", "not held: ring buffer files keep no data quality (D/R/Q/M) and no timing quality");
}

void printInfoRecord(const uint8_t* info) {
  const uint32_t max = LE_GET(info, InfoRecord, ulMaxIndex);
  std::printf("Info record (offset %u, %u bytes)\n", rbf::RINGBUFFINFO_OFFSET, rbf::INFO_RECORD_SIZE);
  line("head index", std::to_string(LE_GET(info, InfoRecord, ulHeadIndex)));
  line("tail index", std::to_string(LE_GET(info, InfoRecord, ulTailIndex)));
  line("max index", std::to_string(max));
  line("data offset", std::to_string(LE_GET(info, InfoRecord, ulDataOffset)) + " (expected " +
                          std::to_string(rbf::dataOffsetFor(max)) + ")");
  line("index offset", std::to_string(LE_GET(info, InfoRecord, ulIndexOffset)) + " (expected " +
                           std::to_string(rbf::RINGBUFFINDEX_OFFSET) + ")");
}

// What an open for writing would take and cut of the file, worked out by
// the ring store through a read-only follower: the file is never written.
struct StoreRecovery {
  RsStatus status = RS_OK;  // RS_OK: `found` holds; else the status such an open would fail with
  RsRecovery found{};
};

StoreRecovery analyseRecovery(const std::string& path) {
  StoreRecovery r;
  RsFollower* follower = nullptr;
  r.status = rsFollowRingBuffer(path.c_str(), &follower);
  if (r.status != RS_OK) return r;
  r.status = rsFollowerGetRecovery(follower, &r.found);
  rsFollowerClose(follower);
  return r;
}

// The RS_CUT_* bits with their names in --json.
struct CutReason {
  uint32_t bit;
  const char* name;
};
constexpr CutReason kCutReasons[] = {{RS_CUT_UNSYNCED_TORN, "unsynced_torn"},
                                     {RS_CUT_NEWEST_DAMAGED, "newest_damaged"},
                                     {RS_CUT_SLOTS_TAKEN, "slots_taken"},
                                     {RS_CUT_STALE_ENTRY, "stale_entry"},
                                     {RS_CUT_OLDER_RECORD, "older_record"}};

std::string packets(uint32_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

void printStoreRecovery(const StoreRecovery& r) {
  std::printf("Ring store recovery (what an open for writing would take; found by reading only)\n");
  if (r.status != RS_OK) {
    line("result", std::string("an open for writing fails: ") + rsStatusText(r.status));
    return;
  }
  const RsRecovery& f = r.found;
  line("commit record", std::to_string(f.record) + " of " + std::to_string(f.records) + " (" +
                            std::to_string(f.recordsValid) + " check, " + std::to_string(f.newerSkipped) +
                            " newer skipped)");
  line("cut", packets(f.cutNewest) + " at the newest end, " + packets(f.cutOldest) + " at the oldest end");
  bool any = false;
  for (const CutReason& c : kCutReasons)
    if ((f.reasons & c.bit) != 0) {
      line(any ? "" : "rule", std::string(c.name) + ": " + rsCutReasonText(c.bit));
      any = true;
    }
  if (!any) line("rule", "none: nothing cut");
  line("entries rebuilt", std::to_string(f.entriesRebuilt) + " index entries from their packets");
  line("identity", f.identityRebuilt ? "garbled: written again from the commit records" : "intact");
}

Json storeRecoveryJson(const StoreRecovery& r) {
  if (r.status != RS_OK) return {{"error", rsStatusText(r.status)}};
  const RsRecovery& f = r.found;
  Json reasons = Json::array();
  for (const CutReason& c : kCutReasons)
    if ((f.reasons & c.bit) != 0) reasons.push_back(c.name);
  return {{"record", f.record},
          {"records", f.records},
          {"records_valid", f.recordsValid},
          {"newer_skipped", f.newerSkipped},
          {"cut_newest", f.cutNewest},
          {"cut_oldest", f.cutOldest},
          {"reasons", reasons},
          {"entries_rebuilt", f.entriesRebuilt},
          {"identity_rebuilt", f.identityRebuilt != 0}};
}

// What a seismologist asks of a trace first: its SEED id, time span, rate
// and samples, from the file header and the blocks' headers.
struct TraceSummary {
  StreamCodes codes;
  double rate = 0;
  bool timed = false;
  int64_t startUs = 0, endUs = 0;  // first sample of the first block, last of the last
  uint64_t samples = 0, blocks = 0, missing = 0;
};

TraceSummary summarize(const RingView& ring) {
  TraceSummary s;
  uint8_t raw[rbf::FILE_HEADER_SIZE];
  if (ring.readHeader(raw)) {
    const FileHeaderView h = parseFileHeader(raw);
    s.codes = streamCodesOf(h);
    s.rate = h.rate();
  }
  forEachHeader(
      ring, Selection{ring.runs(), {}}, "info",
      [&](uint32_t, const BlockHeaderView& h) {
        ++s.blocks;
        s.samples += h.count;
        if (!(s.rate > 0) && h.rate > 0) s.rate = h.rate;
        int64_t start, end;
        if (!toMicros(h.startTime, &start) || !toMicros(h.endTime, &end)) return;
        if (!s.timed) s.startUs = start;
        s.timed = true;
        s.endUs = end;
      },
      [&](const IndexRun& r) { s.missing += r.size(); });
  return s;
}

std::string rateText(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", rate);
  return buf;
}

void printTraceLine(const TraceSummary& s, const std::string& path) {
  std::printf("%-15s  %-27s  %-27s  %10s  %10llu  %s\n", escapedId(s.codes).c_str(),
              s.timed ? utcMicros(s.startUs).c_str() : "-", s.timed ? utcMicros(s.endUs).c_str() : "-",
              rateText(s.rate).c_str(), static_cast<unsigned long long>(s.samples), shown(path).c_str());
}

Json traceJson(const TraceSummary& s) {
  return {{"id", textJson(s.codes.id())},
          {"network", textJson(s.codes.net)},
          {"station", textJson(s.codes.sta)},
          {"location", textJson(s.codes.loc)},
          {"channel", textJson(s.codes.cha)},
          {"start", s.timed ? timeJsonMicros(s.startUs) : Json(nullptr)},
          {"end", s.timed ? timeJsonMicros(s.endUs) : Json(nullptr)},
          {"rate", s.rate},
          {"samples", s.samples},
          {"blocks", s.blocks},
          {"missing_blocks", s.missing}};
}

Json headerJson(const FileHeaderView& h, const uint8_t* raw) {
  uint32_t end = 0;
  const bool hasEnd = rbf::endTimeOf(raw, &end);
  return {{"network_id", textJson(h.networkId)},
          {"station_part1", textJson(h.stationPart1)},
          {"station_part2", textJson(h.stationPart2)},
          {"orientation", textJson(h.orientation)},
          {"latitude", h.latitude},
          {"longitude", h.longitude},
          {"elevation", h.elevation},
          {"sample_rate", h.sampleRate},
          {"sample_rate_divisor", h.sampleRateDivisor},
          {"samples_per_second", h.rate()},
          {"sample_count", h.sampleCount},
          {"start_time", h.startTime},
          {"end_time", hasEnd ? Json(end) : Json(nullptr)},
          {"sensor_type", textJson(h.sensorType)},
          {"sensitivity", h.sensitivity},
          {"sensitivity_units", textJson(h.sensitivityUnits)},
          {"sensitivity_frequency", h.sensitivityFreq},
          {"response_name", textJson(h.responseName)}};
}

Json infoRecordJson(const uint8_t* info) {
  return {{"head", LE_GET(info, InfoRecord, ulHeadIndex)},
          {"tail", LE_GET(info, InfoRecord, ulTailIndex)},
          {"max_index", LE_GET(info, InfoRecord, ulMaxIndex)},
          {"data_offset", LE_GET(info, InfoRecord, ulDataOffset)},
          {"index_offset", LE_GET(info, InfoRecord, ulIndexOffset)}};
}

// One file as a JSON object; *exitCode rises to what the file deserves.
Json fileJson(const std::string& path, int* exitCode) {
  Json j = {{"file", shown(path)}};
  bool refused;
  if (const int code = refuseUnreadable(path, &refused); refused) {
    *exitCode = std::max(*exitCode, code);
    j["error"] = code == kExitCannotRun ? unopenableReason(path) : kMseedNotRing;
    return j;
  }
  uint64_t size = 0;
  fileSizeOf(path, &size);
  j["size"] = size;
  uint8_t raw[rbf::FILE_HEADER_SIZE], info[rbf::INFO_RECORD_SIZE];
  j["header"] = readAt(path, 0, raw, sizeof raw) == sizeof raw ? headerJson(parseFileHeader(raw), raw) : Json(nullptr);
  j["info_record"] =
      readAt(path, rbf::RINGBUFFINFO_OFFSET, info, sizeof info) == sizeof info ? infoRecordJson(info) : Json(nullptr);
  j["recovery"] = storeRecoveryJson(analyseRecovery(path));
  rbf::OpenResult r;
  auto ring = RingView::open(path, &r);
  j["reader"] = ring ? "passed" : readerMessage(r);
  if (!ring) {
    *exitCode =
        std::max(*exitCode, fail(kExitProblems, path + ": the reader refuses this file: \"" + readerMessage(r) + "\""));
    return j;
  }
  j["empty"] = ring->empty();
  j["wrapped"] = ring->wrapped();
  j["trace"] = traceJson(summarize(*ring));
  return j;
}

// One line per file; refused files are reported on standard error.
int printTraceLines(const std::vector<std::string>& paths) {
  int code = kExitOk;
  std::printf("%-15s  %-27s  %-27s  %10s  %10s  %s\n", "id", "start (UTC)", "end (UTC)", "rate", "samples", "file");
  for (const std::string& path : paths) {
    int fileCode = kExitOk;
    auto ring = openRing(path, &fileCode);
    if (ring) printTraceLine(summarize(*ring), path);
    code = std::max(code, fileCode);
  }
  return code;
}

std::string runText(const IndexRun& r) { return std::to_string(r.first) + " to " + std::to_string(r.last); }

void printIndexSummary(const RingView& ring) {
  std::printf("Index\n");
  if (ring.empty()) {
    line("blocks", "none: the ring is empty (head = tail and no XBlock in the file)");
    return;
  }
  const auto runs = ring.runs();
  std::string layout = ring.wrapped() ? "wrapped: " + runText(runs[0]) + ", then " + runText(runs[1])
                                      : "not wrapped: " + runText(runs[0]);
  line("blocks", std::to_string(ring.blockCount()) + " from tail " + std::to_string(ring.tail()) + " to head " +
                     std::to_string(ring.head()) + ", " + layout);
  line("in the file", std::to_string(ring.reachableBlocks()) + " complete XBlocks the reader can reach");
  if (const uint64_t missing = ring.unreachableCount())
    line("missing", std::to_string(missing) + " of the ring's blocks lie beyond the end of the file");
  uint8_t first[rbf::XBLOCK_SIZE], last[rbf::XBLOCK_SIZE];
  if (ring.readBlock(ring.tail(), first) && ring.readBlock(ring.head(), last))
    line("time span", utcOf(parseBlockHeader(first).startTime) + " to " + utcOf(parseBlockHeader(last).endTime));
  const TraceSummary s = summarize(ring);
  line("trace",
       escapedId(s.codes) + ", " + std::to_string(s.samples) + " samples at " + rateText(s.rate) + " samples/s");
}

int printReport(const std::string& path) {
  bool refused;
  if (const int code = refuseUnreadable(path, &refused); refused) return code;
  uint64_t size = 0;
  fileSizeOf(path, &size);
  std::printf("File %s, %llu bytes\n", shown(path).c_str(), static_cast<unsigned long long>(size));

  uint8_t raw[rbf::FILE_HEADER_SIZE];
  if (readAt(path, 0, raw, sizeof raw) == sizeof raw)
    printFileHeader(parseFileHeader(raw), raw);
  else
    std::printf("File header: missing, the file is shorter than %u bytes\n", rbf::FILE_HEADER_SIZE);

  uint8_t info[rbf::INFO_RECORD_SIZE];
  const bool haveInfo = readAt(path, rbf::RINGBUFFINFO_OFFSET, info, sizeof info) == sizeof info;
  if (haveInfo)
    printInfoRecord(info);
  else
    std::printf("Info record: missing, the file is shorter than %u bytes\n",
                rbf::RINGBUFFINFO_OFFSET + rbf::INFO_RECORD_SIZE);

  rbf::OpenResult r;
  auto ring = RingView::open(path, &r);
  if (ring) {
    line("reader checks", "passed");
    printIndexSummary(*ring);
  } else if (haveInfo) {
    // The reader's message exactly as it writes it, line end included.
    line("reader checks", "failed: \"" + escaped(rbf::openMessage(r)) + "\"");
  }
  printStoreRecovery(analyseRecovery(path));
  if (!ring) return fail(kExitProblems, path + ": the reader refuses this file: \"" + readerMessage(r) + "\"");
  return kExitOk;
}

}  // namespace

int runInfo(const Args& args) {
  const std::vector<std::string>& paths = args.positional;
  if (args.has("--json")) {
    int code = kExitOk;
    JsonArrayWriter list;
    for (const std::string& path : paths) list.add(fileJson(path, &code));
    return code;
  }
  if (paths.size() > 1 || args.has("--brief")) return printTraceLines(paths);
  return printReport(paths[0]);
}

}  // namespace inspector
