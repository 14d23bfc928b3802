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
// The file is read twice: first to check every record and to count the
// packets of each channel (the capacity of its ring), then to write them.
#include "mseed_api.h"

#include <algorithm>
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
  std::vector<int32_t> pending_;  // samples of the current stretch not yet in a block
  std::deque<RecordStart> recordStarts_;  // of the pending samples
  uint64_t stretchTaken_ = 0;  // samples of the stretch already in blocks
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

StreamCodes codesOf(const MSRecord* msr) { return {msr->network, msr->station, msr->location, msr->channel}; }

// Reads every data record of `path` in file order. onRecord gets each with
// its samples and returns an exit code (kExitOk to go on). A record that
// cannot be imported (encoding, rate) ends the read with kExitProblems.
int forEachRecord(const std::string& path, const std::function<int(MSRecord*, const BlockRate&)>& onRecord) {
  MSFileParam* file = nullptr;
  MSRecord* msr = nullptr;
  int code = kExitOk, status;
  uint64_t number = 0;
  while (code == kExitOk &&
         (status = ms_readmsr_r(&file, &msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR) {
    const std::string where = path + ": record " + std::to_string(++number) + " (" + codesOf(msr).id() + ")";
    BlockRate rate;
    if (!importable(msr->encoding))
      code = fail(kExitProblems, where + " is encoded as " + ms_encodingstr(msr->encoding) +
                                     "; only Steim-1, Steim-2, 16-bit and 32-bit integer records can be imported");
    else if (msr->numsamples > 0 && !blockRateOf(msr->samprate, &rate))
      code = fail(kExitProblems, where + " has a sample rate of " + rateText(msr->samprate) +
                                     " Hz; ring buffer files hold whole samples per second (1 to 32767) or one "
                                     "sample every whole number of seconds");
    else if (msr->numsamples > 0 && msr->sampletype != 'i')
      code = fail(kExitProblems, where + ": libmseed gave no integer samples");
    else if (msr->numsamples > 0)
      code = onRecord(msr, rate);
  }
  if (code == kExitOk && status != MS_ENDOFFILE)
    code = fail(kExitProblems,
                path + ": stopped reading after record " + std::to_string(number) + ": " + ms_errorstr(status));
  ms_readmsr_r(&file, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);  // closes the file, frees the record
  return code;
}

// The output file of a channel: the pattern with {id} replaced.
std::string outputName(const std::string& pattern, const StreamCodes& codes) {
  std::string name = pattern;
  for (size_t at; (at = name.find(kIdPlaceholder)) != std::string::npos;)
    name.replace(at, std::strlen(kIdPlaceholder), codes.id());
  return name;
}

using Packers = std::map<std::string, ChannelPacker>;  // by NET.STA.LOC.CHA

// Packs the records of `path` with one packer per channel, made by makeSink.
int packFile(const std::string& path, const ContinuityRule& rule, Packers* packers,
             const std::function<PacketSink(const StreamCodes&)>& makeSink) {
  int code = forEachRecord(path, [&](MSRecord* msr, const BlockRate& rate) {
    const StreamCodes codes = codesOf(msr);
    auto it = packers->find(codes.id());
    if (it == packers->end()) it = packers->emplace(codes.id(), ChannelPacker(codes, rule, makeSink(codes))).first;
    it->second.seeQuality(msr->dataquality, msr->Blkt1001 ? msr->Blkt1001->timing_qual : -1);
    const auto* samples = static_cast<const int32_t*>(msr->datasamples);
    if (!it->second.add(msr_starttime(msr), rate, samples, static_cast<size_t>(msr->numsamples))) return kExitCannotRun;
    return kExitOk;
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

// Stores a packet: behind the newest, or as a late packet when it starts before it.
bool store(OutputRing* out, const uint8_t* packet, int64_t startUs) {
  RsStatus s;
  if (out->any && startUs < out->newestStartUs) {
    s = rsFlushAppendBuffer(out->ring);
    if (s == RS_OK) s = rsInsertPacket(out->ring, packet, 0);
  } else {
    s = rsAddPacket(out->ring, packet);
    out->newestStartUs = startUs;
  }
  out->any = true;
  if (s != RS_OK) fail(kExitCannotRun, out->path + ": storing a packet failed: " + statusText(s));
  return s == RS_OK;
}

// Creates one ring per channel, sized for the packets counted; false with a
// message (and nothing left behind) on failure.
bool createRings(const Packers& counted, const std::string& pattern, bool replace, const ImportMetadata& metadata,
                 std::map<std::string, OutputRing>* rings) {
  for (const auto& [id, packer] : counted) {
    OutputRing& out = (*rings)[id];
    out.path = outputName(pattern, packer.codes());
    if (packer.packets() > RS_MAX_PACKETS)
      return fail(kExitProblems, id + " needs " + std::to_string(packer.packets()) + " packets; a ring holds at most " +
                                     std::to_string(RS_MAX_PACKETS)),
             false;
    uint64_t size;
    if (!replace && fileSizeOf(out.path, &size))
      return fail(kExitCannotRun, out.path + " exists; give --replace to overwrite it"), false;
    const RsStatus s =
        rsCreateRingBuffer(out.path.c_str(), static_cast<int32_t>(packer.packets()),
                           static_cast<int32_t>(RS_PACKET_SIZE), 0, metadata.any() ? 1 : 0, &out.ring,
                           replace ? RS_CREATE_REPLACE : 0);
    if (s != RS_OK) return fail(kExitCannotRun, out.path + ": cannot create the ring: " + statusText(s)), false;
    if (metadata.any()) {  // the calibration record puts the metadata into the file header
      const RsCalRecord cal =
          calibrationRecordOf(metadata.of(packer.codes()), static_cast<uint32_t>(packer.firstUs() / 1000000));
      if (rsAddSohCal(out.ring, reinterpret_cast<const uint8_t*>(&cal)) != RS_OK)
        return fail(kExitCannotRun, out.path + ": cannot store the station metadata"), false;
    }
    // Packets go out in batches; close syncs them.
    if (rsSetAppendBuffer(out.ring, 256, 0) != RS_OK)
      return fail(kExitCannotRun, out.path + ": cannot set the append buffer"), false;
  }
  return true;
}

// Closes every ring; removes them all unless `keep` and every close succeeded.
bool closeRings(std::map<std::string, OutputRing>* rings, bool keep) {
  bool closed = true;
  for (auto& [id, out] : *rings)
    if (out.ring && rsCloseRingBuffer(out.ring) != RS_OK) {
      if (keep) fail(kExitCannotRun, out.path + ": writing the ring out failed");
      closed = false;
    }
  if (!keep || !closed)
    for (auto& [id, out] : *rings)
      if (out.ring) std::remove(out.path.c_str());  // only what this import created
  return keep && closed;
}

}  // namespace

int runImport(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& pattern = args.positional[1];
  if (std::FILE* f = std::fopen(in.c_str(), "rb")) {
    std::fclose(f);
  } else {
    return fail(kExitCannotRun, in + ": cannot open the file");
  }
  ms_loginit(nullptr, nullptr, nullptr, "rbf-inspect: libmseed: ");

  // First pass: every record checked, packets counted per channel.
  Packers counted;
  ContinuityRule rule;
  ImportMetadata metadata;
  int code = kExitOk;
  if (!continuityRuleOf(args, &rule, &code) || !metadata.parse(args, &code)) return code;
  code = packFile(in, rule, &counted, [](const StreamCodes&) { return [](const uint8_t*, int64_t) { return true; }; });
  if (code != kExitOk) return code;
  if (counted.empty()) return fail(kExitProblems, in + ": no miniSEED data records");
  if (counted.size() > 1 && pattern.find(kIdPlaceholder) == std::string::npos) {
    std::string ids;
    for (const auto& [id, packer] : counted) ids += (ids.empty() ? "" : ", ") + id;
    return fail(kExitCannotRun, in + " holds " + std::to_string(counted.size()) + " channels (" + ids +
                                    "): put {id} into the output name for one ring per channel, e.g. out.{id}.rbf");
  }

  std::map<std::string, OutputRing> rings;
  if (!createRings(counted, pattern, args.has("--replace"), metadata, &rings)) {
    closeRings(&rings, false);
    return kExitCannotRun;
  }
  // Second pass: the same packing, into the rings.
  Packers written;
  code = packFile(in, rule, &written, [&](const StreamCodes& codes) -> PacketSink {
    OutputRing* out = &rings.at(codes.id());
    return [out](const uint8_t* packet, int64_t startUs) { return store(out, packet, startUs); };
  });
  if (!closeRings(&rings, code == kExitOk)) return code == kExitOk ? kExitCannotRun : code;

  for (const auto& [id, packer] : written)
    if (!packer.qualityLeftBehind().empty())
      fail(kExitOk, id + ": the records' " + packer.qualityLeftBehind() +
                        " are not kept: ring buffer files hold neither (mseed --quality sets the data quality again)");
  for (const auto& [id, packer] : written)
    std::printf("%s: %llu samples from %llu records in %llu packets, %s to %s, written to %s\n", id.c_str(),
                static_cast<unsigned long long>(packer.samples()), static_cast<unsigned long long>(packer.records()),
                static_cast<unsigned long long>(packer.packets()), utcMicros(packer.firstUs()).c_str(),
                utcMicros(packer.lastUs()).c_str(), rings.at(id).path.c_str());
  return kExitOk;
}

}  // namespace inspector
