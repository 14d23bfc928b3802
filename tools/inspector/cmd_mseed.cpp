// mseed: a time window of the ring as miniSEED (Steim-1, big-endian
// records) through libmseed, so the usual seismology tools can open it.
// Continuous stretches of samples (continuity.h) become one trace segment
// each; a gap, an overlap or a change of rate starts the next.
#include "mseed_api.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "civil_date.h"
#include "commands.h"
#include "output_file.h"
#include "seed_codes.h"
#include "utc.h"

namespace inspector {
namespace {

struct Output {
  std::FILE* file = nullptr;
  bool failed = false;
  int records = 0;
  void write(const char* record, int length) {
    if (std::fwrite(record, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) failed = true;
    ++records;
  }
};

uint16_t bigEndian16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]));
}
void putBigEndian16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v & 0xff);
}

// Sets a packed record's start time (big-endian, as packed here), to 100
// microseconds in the fixed header and the microseconds beyond in
// blockette 1001 when the record has one.
void setRecordTime(char* record, int length, int64_t us) {
  // The nearest 100 us and the microseconds from there (-50 to 49), as
  // libmseed splits a time (hptime_t counts microseconds).
  hptime_t tenths = civil::floorDiv(us, 100) * 100;
  if (us - tenths > 49) tenths += 100;
  const auto microseconds = static_cast<int8_t>(us - tenths);
  BTime t;
  ms_hptime2btime(tenths, &t);
  char* at = record + offsetof(fsdh_s, start_time);
  putBigEndian16(at, t.year);
  putBigEndian16(at + 2, t.day);
  at[4] = static_cast<char>(t.hour);
  at[5] = static_cast<char>(t.min);
  at[6] = static_cast<char>(t.sec);
  putBigEndian16(at + 8, t.fract);
  for (int offset = bigEndian16(record + offsetof(fsdh_s, blockette_offset)), hops = 0;
       offset >= 48 && offset + 8 <= length && hops < 8; offset = bigEndian16(record + offset + 2), ++hops)
    if (bigEndian16(record + offset) == 1001) record[offset + 4 + offsetof(blkt_1001_s, usec)] = microseconds;
}

bool streamCodes(const RingView& ring, const Args& args, StreamCodes* codes, int* exitCode) {
  uint8_t raw[rbf::FILE_HEADER_SIZE];
  if (ring.readHeader(raw)) *codes = streamCodesOf(parseFileHeader(raw));
  for (const SeedCodeKind& kind : kSeedCodeKinds) {
    std::string& code = codes->*kind.code;
    if (const std::string* v = args.value(kind.option)) code = *v;
    if (!validSeedCode(code, kind)) {
      *exitCode = fail(kExitCannotRun, seedCodeProblem(code, kind) + "; give " + kind.option);
      return false;
    }
  }
  return true;
}

// --quality: the data quality of the records; D unless given (ring buffer
// files keep none, nor any timing quality).
bool dataQuality(const Args& args, char* quality, int* exitCode) {
  *quality = 'D';
  const std::string* v = args.value("--quality");
  if (!v) return true;
  if (v->size() != 1 || std::string("DRQM").find((*v)[0]) == std::string::npos) {
    *exitCode = fail(kExitCannotRun, "--quality wants D, R, Q or M, not '" + escaped(*v) + "'");
    return false;
  }
  *quality = (*v)[0];
  return true;
}

bool recordLength(const Args& args, int* reclen, int* exitCode) {
  *reclen = 4096;
  const std::string* v = args.value("--reclen");
  uint32_t n = 0;
  if (!v) return true;
  if (!parseIndex(*v, &n) || n < 256 || n > 8192 || (n & (n - 1)) != 0) {
    *exitCode = fail(kExitCannotRun, "--reclen wants a power of two from 256 to 8192, not '" + *v + "'");
    return false;
  }
  *reclen = static_cast<int>(n);
  return true;
}

// Packs samples into records as they come, a block's samples at a time,
// holding at most about kBuffered of them: whenever the buffer is full, the
// complete records it holds are written and the rest moves to its front.
// Memory stays the same however long a continuous stretch runs.
//
// Continuity is judged once per block, by the rule of every command: a
// block that continues the segment adds its samples to it, whatever small
// drift its own time has. Every record still starts at the time its first
// sample has in its own block, so a sample's time is the same whatever the
// selection; only within a record do samples take the record's rate.
class Packer {
 public:
  static constexpr size_t kBuffered = 1 << 16;  // far more than one record holds

  Packer(const StreamCodes& codes, int reclen, char quality, const ContinuityRule& rule, Output* out)
      : out_(out), rule_(rule), msr_(msr_init(nullptr)) {
    buffer_.reserve(kBuffered + rbf::kSampleCapacity);
    if (!msr_) {
      out_->failed = true;
      return;
    }
    std::snprintf(msr_->network, sizeof msr_->network, "%s", codes.net.c_str());
    std::snprintf(msr_->station, sizeof msr_->station, "%s", codes.sta.c_str());
    std::snprintf(msr_->location, sizeof msr_->location, "%s", codes.loc.c_str());
    std::snprintf(msr_->channel, sizeof msr_->channel, "%s", codes.cha.c_str());
    msr_->dataquality = quality;
    msr_->reclen = reclen;
    msr_->encoding = DE_STEIM1;
    msr_->byteorder = 1;
    msr_->sequence_number = 1;  // libmseed counts on from here, record by record
    msr_->sampletype = 'i';
  }
  ~Packer() {
    if (!msr_) return;
    msr_->datasamples = nullptr;  // ours, not libmseed's to free
    msr_free(&msr_);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // The samples [range.first, range.end) of a block whose times `clock` gives.
  void addBlock(const SampleClock& clock, double rate, const int32_t* samples, SampleClock::Range range) {
    if (range.size() == 0) return;
    int64_t firstUs, lastUs;
    clock.micros(range.first, &firstUs);
    clock.micros(range.end - 1, &lastUs);
    if (inSegment_ == 0 || rate != rate_ || !rule_.continues(lastUs_, firstUs, rate)) {
      flush();
      startSegment(rate);
    }
    anchors_.push_back({inSegment_, range.first, clock});
    // The fixed header holds times to 100 microseconds; blockette 1001
    // carries the microseconds beyond, and only segments that need them get it.
    needMicroseconds_ = needMicroseconds_ || !clock.onGridOf(100);
    buffer_.insert(buffer_.end(), samples + range.first, samples + range.end);
    inSegment_ += range.size();
    samples_ += range.size();
    lastUs_ = lastUs;
    if (buffer_.size() >= kBuffered) pack(false);
  }

  // Writes every record of the current segment, the last one partly filled.
  void flush() {
    if (!buffer_.empty()) pack(true);
  }

  uint64_t samples() const { return samples_; }
  int segments() const { return segments_; }

 private:
  // Where a block's samples begin in the segment, and their clock.
  struct Anchor {
    uint64_t inSegment;
    size_t inBlock;
    SampleClock clock;
  };

  // Microseconds since 1970 of the segment's sample n, from its own block
  // (anchors before the one that holds n are dropped: records go forward).
  int64_t timeOf(uint64_t n) {
    while (anchors_.size() > 1 && anchors_[1].inSegment <= n) anchors_.pop_front();
    const Anchor& a = anchors_.front();
    int64_t us = 0;
    a.clock.micros(a.inBlock + (n - a.inSegment), &us);
    return us;
  }

  static void onRecord(char* record, int length, void* handlerData) {
    auto* self = static_cast<Packer*>(handlerData);
    setRecordTime(record, length, self->timeOf(self->recordStart_));
    self->recordStart_ += bigEndian16(record + offsetof(fsdh_s, numsamples));
    self->out_->write(record, length);
  }

  void startSegment(double rate) {
    rate_ = rate;
    inSegment_ = packedInSegment_ = 0;
    anchors_.clear();
    needMicroseconds_ = false;
    ++segments_;
    if (msr_) msr_free_blktchain(msr_);
  }

  void pack(bool last) {
    if (!msr_ || out_->failed) {
      out_->failed = true;
      buffer_.clear();
      return;
    }
    if (needMicroseconds_ && !msr_->Blkt1001) {
      // Its timing quality stays 0: the file says nothing about the clock.
      blkt_1001_s microseconds{};
      if (!msr_addblockette(msr_, reinterpret_cast<char*>(&microseconds), sizeof microseconds, 1001, 0))
        out_->failed = true;
    }
    recordStart_ = packedInSegment_;
    msr_->starttime = timeOf(packedInSegment_);
    msr_->samprate = rate_;
    msr_->datasamples = buffer_.data();
    msr_->numsamples = static_cast<int64_t>(buffer_.size());
    int64_t packed = 0;
    if (msr_pack(msr_, onRecord, this, &packed, last ? 1 : 0, 0) < 0 || packed < 0 || packed > msr_->numsamples ||
        (last && packed != msr_->numsamples))
      out_->failed = true;
    if (out_->failed) {
      buffer_.clear();
      return;
    }
    packedInSegment_ += static_cast<uint64_t>(packed);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(packed));
  }

  Output* out_;
  const ContinuityRule& rule_;
  MSRecord* msr_;
  std::vector<int32_t> buffer_;
  std::deque<Anchor> anchors_;
  bool needMicroseconds_ = false;
  double rate_ = 0;
  int64_t lastUs_ = 0;  // the segment's last sample so far
  uint64_t inSegment_ = 0, packedInSegment_ = 0, recordStart_ = 0, samples_ = 0;
  int segments_ = 0;
};

}  // namespace

int runMseed(const Args& args) {
  int code = kExitOk;
  Selection selection;
  auto ring = openSelection(args, &selection, &code);
  if (!ring) return code;
  StreamCodes codes;
  int reclen;
  ContinuityRule rule;
  char quality;
  if (!streamCodes(*ring, args, &codes, &code) || !recordLength(args, &reclen, &code) ||
      !dataQuality(args, &quality, &code) || !continuityRuleOf(args, &rule, &code))
    return code;
  auto file = OutputFile::open(args.positional[1], {args.positional[0]}, &code);
  if (!file) return code;

  Output out;
  out.file = file->stream();
  const double fileRate = fileRateOf(*ring);
  const TimeWindow& window = selection.window;
  {
    Packer packer(codes, reclen, quality, rule, &out);
    forEachBlock(
        *ring, selection, "mseed",
        [&](const DecodedBlock& b) {
          const double rate = samplesPerSecond(b.header, fileRate);
          const SampleClock clock(b.header.startTime, rate);
          if (!clock.usable()) {
            code = fail(kExitProblems, "block " + std::to_string(b.index) + ": no usable start time or rate, left out");
            return;
          }
          if (warnIfShort(b)) code = kExitProblems;
          packer.addBlock(clock, rate, b.samples, clock.within(window.fromUs, window.toUs, b.usable));
        },
        [&](const IndexRun& r) { code = reportBeyondFile(r); });
    packer.flush();
    // A failed write is reported by commit, with the system's reason.
    if (out.failed && !std::ferror(out.file))
      return fail(kExitCannotRun, file->target() + ": writing the miniSEED records failed");
    if (packer.samples() == 0)
      return window.set ? reportEmptyWindow(window) : fail(kExitProblems, "no samples in the ring");
    if (!file->commit(&code)) return code;
    if (!file->toStdout())
      std::printf("%llu samples in %d segment%s, %d records of %d bytes, %s, written to %s\n",
                  static_cast<unsigned long long>(packer.samples()), packer.segments(),
                  packer.segments() == 1 ? "" : "s", out.records, reclen, codes.id().c_str(),
                  shown(file->target()).c_str());
  }
  return code;
}

}  // namespace inspector
