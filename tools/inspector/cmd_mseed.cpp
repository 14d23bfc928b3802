// mseed: a time window of the ring as miniSEED (Steim-1, big-endian
// records) through libmseed, so the usual seismology tools can open it.
// Continuous stretches of samples become one trace segment each; a gap, an
// overlap or a change of rate starts the next.
#include "mseed_api.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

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
};

void writeRecord(char* record, int length, void* handlerData) {
  auto* out = static_cast<Output*>(handlerData);
  if (std::fwrite(record, 1, static_cast<size_t>(length), out->file) != static_cast<size_t>(length)) out->failed = true;
  ++out->records;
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

// Packs samples into records as they come, holding at most kBuffered of
// them: whenever the buffer is full, the complete records it holds are
// written and the rest moves to its front. Memory stays the same however
// long a continuous stretch runs.
class Packer {
 public:
  static constexpr size_t kBuffered = 1 << 16;  // far more than one record holds

  Packer(const StreamCodes& codes, int reclen, Output* out) : out_(out), msr_(msr_init(nullptr)) {
    buffer_.reserve(kBuffered);
    if (!msr_) {
      out_->failed = true;
      return;
    }
    std::snprintf(msr_->network, sizeof msr_->network, "%s", codes.net.c_str());
    std::snprintf(msr_->station, sizeof msr_->station, "%s", codes.sta.c_str());
    std::snprintf(msr_->location, sizeof msr_->location, "%s", codes.loc.c_str());
    std::snprintf(msr_->channel, sizeof msr_->channel, "%s", codes.cha.c_str());
    msr_->dataquality = 'D';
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

  void add(int64_t timeUs, double rate, int32_t value) {
    const bool continues =
        inSegment_ > 0 && rate_ == rate && std::llabs(timeUs - timeAfter(inSegment_)) <= std::llround(0.5e6 / rate);
    if (!continues) {
      flush();
      startSegment(timeUs, rate);
    }
    buffer_.push_back(value);
    ++inSegment_;
    ++samples_;
    if (buffer_.size() == kBuffered) pack(false);
  }

  // Writes every record of the current segment, the last one partly filled.
  void flush() {
    if (!buffer_.empty()) pack(true);
  }

  uint64_t samples() const { return samples_; }
  int segments() const { return segments_; }

 private:
  // Microseconds after the segment's start of its sample `n`.
  int64_t timeAfter(uint64_t n) const { return startUs_ + std::llround(static_cast<double>(n) * 1e6 / rate_); }

  void startSegment(int64_t timeUs, double rate) {
    startUs_ = timeUs;
    rate_ = rate;
    inSegment_ = packedInSegment_ = 0;
    ++segments_;
    if (!msr_) return;
    // The fixed header holds times to 100 microseconds; blockette 1001
    // carries the microseconds beyond, and only records that need them get
    // it. Its timing quality stays 0: the file says nothing about the clock.
    msr_free_blktchain(msr_);
    const double periodInTenths = 1e4 / rate;  // of a millisecond
    if (timeUs % 100 != 0 || periodInTenths != std::floor(periodInTenths)) {
      blkt_1001_s microseconds{};
      if (!msr_addblockette(msr_, reinterpret_cast<char*>(&microseconds), sizeof microseconds, 1001, 0))
        out_->failed = true;
    }
  }

  void pack(bool last) {
    if (!msr_ || out_->failed) {
      out_->failed = true;
      buffer_.clear();
      return;
    }
    msr_->starttime = timeAfter(packedInSegment_);  // hptime_t counts microseconds
    msr_->samprate = rate_;
    msr_->datasamples = buffer_.data();
    msr_->numsamples = static_cast<int64_t>(buffer_.size());
    int64_t packed = 0;
    if (msr_pack(msr_, writeRecord, out_, &packed, last ? 1 : 0, 0) < 0 || packed < 0 || packed > msr_->numsamples ||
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
  MSRecord* msr_;
  std::vector<int32_t> buffer_;
  int64_t startUs_ = 0;
  double rate_ = 0;
  uint64_t inSegment_ = 0, packedInSegment_ = 0, samples_ = 0;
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
  if (!streamCodes(*ring, args, &codes, &code) || !recordLength(args, &reclen, &code)) return code;
  auto file = OutputFile::open(args.positional[1], {args.positional[0]}, &code);
  if (!file) return code;

  Output out;
  out.file = file->stream();
  const double fileRate = fileRateOf(*ring);
  const TimeWindow& window = selection.window;
  {
    Packer packer(codes, reclen, &out);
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
          int64_t t;
          for (size_t k = 0; k < b.usable; ++k)
            if (clock.micros(k, &t) && window.contains(t)) packer.add(t, rate, b.samples[k]);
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
