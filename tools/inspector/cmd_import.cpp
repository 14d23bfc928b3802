// import: miniSEED records, read through libmseed, into ring buffer files
// written through the ring store, one ring per channel (NET.STA.LOC.CHA).
//
// Samples are packed into XBlocks of Steim-1 as full as the frames allow;
// a block holds samples of one continuous stretch only. A record continues
// the stretch when it has the same rate and the continuity rule of every
// command (continuity.h) joins it to the record before it. Each block starts
// at the time its first sample has in its own record, so a clock that
// drifts within the tolerance splits nothing and moves no time. Any other
// record, after a gap or an overlap, starts a new block, so gaps and
// overlaps stay as they were.
// Blocks are stored in the order of the records; one that starts before the
// ring's newest goes in as a late packet.
//
// The file is read first to check every record and list the channels;
// then, for each group of up to kOpenRings channels, once to count the
// packets of each (the capacity of its ring) and once to write them. So
// memory and open files stay bounded whatever the number of channels.
// Standard input ("-") is copied into a file first, to be read again.
#include "mseed_api.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "mseed_records.h"
#include "output_file.h"
#include "le.h"
#include "ringstore.h"
#include "seed_codes.h"
#include "stationxml.h"
#include "steim1_encoder.h"
#include "utc.h"

namespace inspector {
namespace {

constexpr const char* kIdPlaceholder = "{id}";

// A sample rate as XBlocks hold it: `perSecond` samples per second, or one
// sample every `period` seconds; the block header's field is the first, or
// minus the second.
struct BlockRate {
  int64_t perSecond = 1, period = 1;
  int16_t field() const {
    return rbf::blockRateOf(static_cast<uint16_t>(perSecond), static_cast<uint16_t>(period > 1 ? period : 0));
  }
  // Microseconds from the first sample to sample `k` (rounded to the nearest).
  int64_t offsetUs(int64_t k) const { return (k * 1000000 * period + perSecond / 2) / perSecond; }
  double samplesPerSecond() const { return static_cast<double>(perSecond) / static_cast<double>(period); }
  bool operator==(const BlockRate& o) const { return perSecond == o.perSecond && period == o.period; }
};

// The rate of a record as a block rate; false for rates XBlocks cannot hold.
bool blockRateOf(double samprate, BlockRate* rate) {
  if (!(samprate > 0)) return false;
  if (samprate >= 1) {
    const double n = std::round(samprate);
    if (n > INT16_MAX || std::fabs(samprate - n) > 1e-9 * n) return false;
    *rate = {static_cast<int64_t>(n), 1};
    return true;
  }
  const double period = std::round(1 / samprate);
  if (period > -static_cast<double>(INT16_MIN) || std::fabs(1 / samprate - period) > 1e-9 * period) return false;
  *rate = {1, static_cast<int64_t>(period)};
  return true;
}

// Seconds since 1970 as a block header holds them, from microseconds: whole
// seconds and the fraction apart, so the nearest double is found.
double secondsOf(int64_t us) {
  const int64_t whole = (us >= 0 ? us : us - 999999) / 1000000;
  return static_cast<double>(whole) + static_cast<double>(us - whole * 1000000) / 1e6;
}

// One finished XBlock: RS_PACKET_SIZE bytes.
using PacketSink = std::function<bool(const uint8_t* packet, int64_t startUs)>;

// Packs the samples of one channel into XBlocks, stretch by stretch.
class ChannelPacker {
 public:
  ChannelPacker(const StreamCodes& codes, const ContinuityRule& rule, PacketSink sink)
      : codes_(codes), rule_(rule), sink_(std::move(sink)) {}

  // False when the sink refused a packet.
  bool add(int64_t startUs, const BlockRate& rate, const int32_t* samples, size_t n) {
    if (n == 0) return true;
    if (records_ == 0 || !(rate == rate_) || !rule_.continues(lastUs_, startUs, rate.samplesPerSecond())) {
      if (!finish()) return false;
      stretchTaken_ = 0;
      rate_ = rate;
      previous_ = samples[0];
    }
    recordStarts_.push_back({stretchTaken_ + pending_.size(), startUs});
    pending_.insert(pending_.end(), samples, samples + n);
    lastUs_ = startUs + rate.offsetUs(static_cast<int64_t>(n - 1));
    ++records_;
    samples_ += n;
    // A block is sealed only once it can be filled: nothing more would fit.
    while (pending_.size() >= RS_MAX_SAMPLES_PER_PACKET)
      if (!emitBlock()) return false;
    return true;
  }

  // Packs what is left of the current stretch.
  bool finish() {
    while (!pending_.empty())
      if (!emitBlock()) return false;
    recordStarts_.clear();
    return true;
  }

  // Data and timing quality of a record: ring buffer files hold neither, so
  // import says which it leaves behind (see qualityLeftBehind). A timing
  // quality of 0 claims nothing (the mseed export writes it so).
  void seeQuality(char dataQuality, int timingQuality) {
    if (dataQuality != 'D' && qualities_.find(dataQuality) == std::string::npos) qualities_ += dataQuality;
    timed_ = timed_ || timingQuality > 0;
  }
  std::string qualityLeftBehind() const {
    std::string what;
    if (!qualities_.empty()) what = "data quality " + escaped(qualities_);
    if (timed_) what += (what.empty() ? "" : " and ") + std::string("timing quality");
    return what;
  }

  const StreamCodes& codes() const { return codes_; }
  uint64_t packets() const { return packets_; }
  uint64_t samples() const { return samples_; }
  uint64_t records() const { return records_; }
  int64_t firstUs() const { return firstUs_; }
  int64_t lastUs() const { return lastPacketEndUs_; }

 private:
  // Where a record's samples begin in the stretch, and its start time.
  struct RecordStart {
    uint64_t inStretch;
    int64_t us;
  };

  // The time of the stretch's sample k in its own record (records before
  // the one that holds k are dropped: blocks go forward).
  int64_t timeOf(uint64_t k) {
    while (recordStarts_.size() > 1 && recordStarts_[1].inStretch <= k) recordStarts_.pop_front();
    const RecordStart& r = recordStarts_.front();
    return r.us + rate_.offsetUs(static_cast<int64_t>(k - r.inStretch));
  }

  bool emitBlock() {
    uint8_t packet[RS_PACKET_SIZE] = {};
    const size_t n = rbf::encodeSteim1(pending_.data(), pending_.size(), previous_, packet + rbf::XBLOCK_HEADER_SIZE);
    const int64_t startUs = timeOf(stretchTaken_);
    const int64_t endUs = startUs + rate_.offsetUs(static_cast<int64_t>(n - 1));
    putCode(packet, offsetof(rbf::XBlockHeader, achStation), sizeof(rbf::XBlockHeader::achStation), codes_.sta);
    putCode(packet, offsetof(rbf::XBlockHeader, achLocation), sizeof(rbf::XBlockHeader::achLocation), codes_.loc);
    putCode(packet, offsetof(rbf::XBlockHeader, achChannel), sizeof(rbf::XBlockHeader::achChannel), codes_.cha);
    putCode(packet, offsetof(rbf::XBlockHeader, achNetwork), sizeof(rbf::XBlockHeader::achNetwork), codes_.net);
    LE_SET(packet, rbf::XBlockHeader, dStartTime, secondsOf(startUs));
    LE_SET(packet, rbf::XBlockHeader, dEndTime, secondsOf(endUs));
    LE_SET(packet, rbf::XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(n));
    LE_SET(packet, rbf::XBlockHeader, sSampleRate, rate_.field());
    if (!sink_(packet, startUs)) return false;
    if (packets_ == 0 || startUs < firstUs_) firstUs_ = startUs;
    if (packets_ == 0 || endUs > lastPacketEndUs_) lastPacketEndUs_ = endUs;
    ++packets_;
    previous_ = pending_[n - 1];
    stretchTaken_ += n;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }

  // A code NUL-padded to its field (SEED codes are at most the field's width).
  static void putCode(uint8_t* packet, size_t offset, size_t width, const std::string& code) {
    std::memcpy(packet + offset, code.data(), std::min(width, code.size()));
  }

  StreamCodes codes_;
  const ContinuityRule& rule_;
  PacketSink sink_;
  std::vector<int32_t> pending_;          // samples of the current stretch not yet in a block
  std::deque<RecordStart> recordStarts_;  // of the pending samples
  uint64_t stretchTaken_ = 0;             // samples of the stretch already in blocks
  BlockRate rate_;
  int32_t previous_ = 0;
  int64_t lastUs_ = 0;  // the last sample of the record before
  uint64_t packets_ = 0, samples_ = 0, records_ = 0;
  int64_t firstUs_ = 0, lastPacketEndUs_ = 0;
  std::string qualities_;  // other than D
  bool timed_ = false;
};

bool importable(int8_t encoding) {
  return encoding == DE_STEIM1 || encoding == DE_STEIM2 || encoding == DE_INT16 || encoding == DE_INT32;
}

std::string rateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return text;
}

// Reads the data records of `input` in file order (see forEachMseedRecord);
// onRecord gets each, with its samples when its channel is `wanted`, and
// returns an exit code (kExitOk to go on). A record that cannot be
// imported (encoding, rate) ends the read with kExitProblems.
int forEachRecord(const std::string& input, const std::string& label,
                  const std::function<bool(const StreamCodes&)>& wanted,
                  const std::function<int(const MseedRecord&, const BlockRate&)>& onRecord) {
  return forEachMseedRecord(input, label, wanted, [&](const MseedRecord& r) {
    const MSRecord* msr = r.msr;
    BlockRate rate;
    if (!importable(msr->encoding))
      return fail(kExitProblems, r.where + " is encoded as " + ms_encodingstr(msr->encoding) +
                                     "; only Steim-1, Steim-2, 16-bit and 32-bit integer records can be imported");
    if (!blockRateOf(msr->samprate, &rate))
      return fail(kExitProblems, r.where + " has a sample rate of " + rateText(msr->samprate) +
                                     " Hz; ring buffer files hold whole samples per second (1 to 32767) or one "
                                     "sample every whole number of seconds");
    if (wanted(r.codes) && msr->sampletype != 'i')
      return fail(kExitProblems, r.where + ": libmseed gave no integer samples");
    return onRecord(r, rate);
  });
}

// The output file of a channel: the pattern with {id} replaced.
std::string outputName(const std::string& pattern, const StreamCodes& codes) {
  std::string name = pattern;
  for (size_t at; (at = name.find(kIdPlaceholder)) != std::string::npos;)
    name.replace(at, std::strlen(kIdPlaceholder), codes.id());
  return name;
}

using Packers = std::map<std::string, ChannelPacker>;  // by NET.STA.LOC.CHA
using Channels = std::map<std::string, StreamCodes>;   // by NET.STA.LOC.CHA

// Packs the records of the channels `group` with one packer per channel, made by makeSink.
int packFile(const std::string& input, const std::string& label, const Channels& group, const ContinuityRule& rule,
             Packers* packers, const std::function<PacketSink(const StreamCodes&)>& makeSink) {
  int code = forEachRecord(
      input, label, [&](const StreamCodes& codes) { return group.count(codes.id()) != 0; },
      [&](const MseedRecord& r, const BlockRate& rate) {
        if (group.count(r.codes.id()) == 0) return kExitOk;
        auto it = packers->find(r.codes.id());
        if (it == packers->end())
          it = packers->emplace(r.codes.id(), ChannelPacker(r.codes, rule, makeSink(r.codes))).first;
        it->second.seeQuality(r.msr->dataquality, r.msr->Blkt1001 ? r.msr->Blkt1001->timing_qual : -1);
        const auto* samples = static_cast<const int32_t*>(r.msr->datasamples);
        const auto n = static_cast<size_t>(r.msr->numsamples);
        return it->second.add(msr_starttime(r.msr), rate, samples, n) ? kExitOk : kExitCannotRun;
      });
  for (auto& [id, packer] : *packers)
    if (code == kExitOk && !packer.finish()) code = kExitCannotRun;
  return code;
}

// An open ring per channel, removed again unless the import completes.
struct OutputRing {
  std::string path;
  RsRing* ring = nullptr;  // set once the file is created here
  int64_t newestStartUs = 0;
  bool any = false;
};

std::string statusText(RsStatus s) { return rsStatusText(s); }

// A failed call of the ring store, with the system's reason when the
// system refused (errno was cleared before the call).
std::string storeFailure(RsStatus s) {
  if (s != RS_IO_ERROR && s != RS_NOT_FOUND) return statusText(s);
  const std::string why = files::lastError();
  return why == files::errnoText(0) ? statusText(s) : why;
}

// Stores a packet: behind the newest, or as a late packet when it starts before it.
bool store(OutputRing* out, const uint8_t* packet, int64_t startUs) {
  RsStatus s;
  errno = 0;
  if (out->any && startUs < out->newestStartUs) {
    s = rsFlushAppendBuffer(out->ring);
    if (s == RS_OK) s = rsInsertPacket(out->ring, packet, 0);
  } else {
    s = rsAddPacket(out->ring, packet);
    out->newestStartUs = startUs;
  }
  out->any = true;
  if (s != RS_OK) fail(kExitCannotRun, out->path + ": storing a packet failed: " + storeFailure(s));
  return s == RS_OK;
}

// Rings open at once, and the packets their append buffers hold together:
// memory and open files stay the same for any number of channels, which
// are imported a group at a time.
constexpr size_t kOpenRings = 32;
constexpr int32_t kBufferedPackets = 256;  // 1 MiB

// Creates one ring per channel, sized for the packets counted; false with a
// message on failure (closeRings removes what was made).
bool createRings(const Packers& counted, const std::map<std::string, std::string>& names, bool replace,
                 const ImportMetadata& metadata, std::map<std::string, OutputRing>* rings) {
  const auto buffered = static_cast<int32_t>(
      std::clamp<size_t>(static_cast<size_t>(kBufferedPackets) / std::max<size_t>(counted.size(), 1), 8, 256));
  for (const auto& [id, packer] : counted) {
    OutputRing& out = (*rings)[id];
    out.path = names.at(id);
    if (packer.packets() > RS_MAX_PACKETS)
      return fail(kExitProblems, id + " needs " + std::to_string(packer.packets()) + " packets; a ring holds at most " +
                                     std::to_string(RS_MAX_PACKETS)),
             false;
    errno = 0;
    const RsStatus s = rsCreateRingBuffer(out.path.c_str(), static_cast<int32_t>(packer.packets()),
                                          static_cast<int32_t>(RS_PACKET_SIZE), 0, metadata.any() ? 1 : 0, &out.ring,
                                          replace ? RS_CREATE_REPLACE : 0);
    if (s != RS_OK) return fail(kExitCannotRun, out.path + ": cannot create the ring: " + storeFailure(s)), false;
    if (metadata.any()) {  // the calibration record puts the metadata into the file header
      const RsCalRecord cal =
          calibrationRecordOf(metadata.of(packer.codes()), static_cast<uint32_t>(packer.firstUs() / 1000000));
      errno = 0;
      const RsStatus c = rsAddSohCal(out.ring, reinterpret_cast<const uint8_t*>(&cal));
      if (c != RS_OK)
        return fail(kExitCannotRun, out.path + ": cannot store the station metadata: " + storeFailure(c)), false;
    }
    // Packets go out in batches; close syncs them.
    if (rsSetAppendBuffer(out.ring, buffered, 0) != RS_OK)
      return fail(kExitCannotRun, out.path + ": cannot set the append buffer"), false;
  }
  return true;
}

// Closes every ring; false (with a message) when a close failed.
bool closeRings(std::map<std::string, OutputRing>* rings, bool report) {
  bool closed = true;
  for (auto& [id, out] : *rings)
    if (out.ring && rsCloseRingBuffer(out.ring) != RS_OK) {
      if (report) fail(kExitCannotRun, out.path + ": writing the ring out failed");
      closed = false;
    }
  return closed;
}

// What the import has made so far: removed again unless it completes.
class MadeFiles {
 public:
  ~MadeFiles() {
    if (!kept_)
      for (const std::string& path : paths_) files::remove(path);
  }
  void add(const std::string& path) { paths_.push_back(path); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> paths_;
  bool kept_ = false;
};

// The input as a file that can be read more than once: the file named, or
// for "-" what standard input holds, copied into a temporary file beside
// the output.
class ImportInput {
 public:
  bool open(const std::string& in, const std::string& pattern, int* exitCode) {
    label_ = in == "-" ? "standard input" : in;
    if (in != "-") {
      path_ = in;
      std::FILE* f = files::openForReading(in);
      if (!f) return *exitCode = fail(kExitCannotRun, in + ": cannot open the file: " + files::lastError()), false;
      std::fclose(f);
      return true;
    }
    std::FILE* copy = files::createBeside(pattern, &path_);
    if (!copy)
      return *exitCode = fail(kExitCannotRun,
                              pattern + ": cannot make a file beside it for standard input: " + files::lastError()),
             false;
    made_.add(path_);
    std::vector<char> buffer(64 * 1024);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0)
      if (std::fwrite(buffer.data(), 1, n, copy) != n) break;
    const int readError = std::ferror(stdin) ? errno : 0;
    const bool written = !std::ferror(copy) && std::fclose(copy) == 0;
    if (readError)
      return *exitCode = fail(kExitCannotRun, "reading standard input failed: " + files::errnoText(readError)), false;
    if (!written)
      return *exitCode = fail(kExitCannotRun, path_ + ": cannot write the file: " + files::lastError()), false;
    return true;
  }
  const std::string& path() const { return path_; }
  const std::string& label() const { return label_; }

 private:
  std::string path_, label_;
  MadeFiles made_;  // the copy, removed in the end
};

// The channels of the input, every record checked; false with the exit code.
bool listChannels(const ImportInput& input, Channels* channels, int* exitCode) {
  *exitCode = forEachRecord(
      input.path(), input.label(), [](const StreamCodes&) { return false; },
      [&](const MseedRecord& r, const BlockRate&) {
        channels->emplace(r.codes.id(), r.codes);
        return kExitOk;
      });
  return *exitCode == kExitOk;
}

// The output of every channel, each checked before any is made: none is
// one of the inputs (the miniSEED, a StationXML document), none exists
// unless `replace`.
bool nameOutputs(const Channels& channels, const std::vector<std::string>& inputs, const std::string& pattern,
                 bool replace, std::map<std::string, std::string>* names, int* exitCode) {
  for (const auto& [id, codes] : channels) {
    const std::string name = outputName(pattern, codes);
    uint64_t size;
    if (!isNoInput(name, inputs, exitCode) || !isNoFolder(name, exitCode)) return false;
    if (!replace && fileSizeOf(name, &size))
      return *exitCode = fail(kExitCannotRun, name + " exists; give --replace to overwrite it"), false;
    (*names)[id] = name;
  }
  return true;
}

// What the import says in the end: warnings (standard error), then a line
// per channel written (standard output).
struct ImportReport {
  std::vector<std::string> warnings, lines;
};

// What the import says of a channel it wrote.
std::string summaryLine(const ChannelPacker& packer, const std::string& name) {
  char counts[128];
  std::snprintf(counts, sizeof counts, ": %llu samples from %llu records in %llu packets, ",
                static_cast<unsigned long long>(packer.samples()), static_cast<unsigned long long>(packer.records()),
                static_cast<unsigned long long>(packer.packets()));
  return packer.codes().id() + counts + utcMicros(packer.firstUs()) + " to " + utcMicros(packer.lastUs()) +
         ", written to " + shown(name);
}

// One group of channels, packed twice: counted, then written into rings of
// the counted size, which are closed before the next group.
int importGroup(const ImportInput& input, const Channels& group, const std::map<std::string, std::string>& names,
                bool replace, const ContinuityRule& rule, const ImportMetadata& metadata, MadeFiles* made,
                ImportReport* report) {
  Packers counted;
  int code = packFile(input.path(), input.label(), group, rule, &counted,
                      [](const StreamCodes&) { return [](const uint8_t*, int64_t) { return true; }; });
  if (code != kExitOk) return code;
  std::map<std::string, OutputRing> rings;
  const bool created = createRings(counted, names, replace, metadata, &rings);
  for (const auto& [id, out] : rings)
    if (out.ring) made->add(out.path);
  if (!created) {
    closeRings(&rings, false);
    return kExitCannotRun;
  }
  Packers written;
  code = packFile(input.path(), input.label(), group, rule, &written, [&](const StreamCodes& codes) -> PacketSink {
    OutputRing* out = &rings.at(codes.id());
    return [out](const uint8_t* packet, int64_t startUs) { return store(out, packet, startUs); };
  });
  if (!closeRings(&rings, code == kExitOk) && code == kExitOk) code = kExitCannotRun;
  for (const auto& [id, packer] : written) {
    if (!packer.qualityLeftBehind().empty())
      report->warnings.push_back(
          id + ": the records' " + packer.qualityLeftBehind() +
          " are not kept: ring buffer files hold neither (mseed --quality sets the data quality again)");
    report->lines.push_back(summaryLine(packer, names.at(id)));
  }
  return code;
}

}  // namespace

int runImport(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& pattern = args.positional[1];
  const bool replace = args.has("--replace");
  ms_loginit(nullptr, nullptr, nullptr, "rbf-inspect: libmseed: ");
  int code = kExitOk;
  ContinuityRule rule;
  ImportMetadata metadata;
  if (!continuityRuleOf(args, &rule, &code) || !metadata.parse(args, &code)) return code;
  ImportInput input;
  if (!input.open(in, pattern, &code)) return code;

  // First every record checked and the channels listed; then the rings,
  // a group of channels at a time.
  Channels channels;
  if (!listChannels(input, &channels, &code)) return code;
  if (channels.empty()) return fail(kExitProblems, input.label() + ": no miniSEED data records");
  if (channels.size() > 1 && pattern.find(kIdPlaceholder) == std::string::npos) {
    std::string ids;
    for (const auto& [id, codes] : channels) ids += (ids.empty() ? "" : ", ") + id;
    return fail(kExitCannotRun, input.label() + " holds " + std::to_string(channels.size()) + " channels (" + ids +
                                    "): put {id} into the output name for one ring per channel, e.g. out.{id}.rbf");
  }
  std::vector<std::string> inputs = {in};
  if (const std::string* document = args.value("--stationxml")) inputs.push_back(*document);
  std::map<std::string, std::string> names;
  if (!nameOutputs(channels, inputs, pattern, replace, &names, &code)) return code;

  MadeFiles made;
  ImportReport report;
  for (auto from = channels.begin(); from != channels.end();) {
    Channels group;
    for (; from != channels.end() && group.size() < kOpenRings; ++from) group.insert(*from);
    code = importGroup(input, group, names, replace, rule, metadata, &made, &report);
    if (code != kExitOk) return code;
  }
  made.keep();
  for (const std::string& warning : report.warnings) fail(kExitOk, warning);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  return kExitOk;
}

}  // namespace inspector
