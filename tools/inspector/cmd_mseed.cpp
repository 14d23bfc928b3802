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
#include "utc.h"

namespace inspector {
namespace {

struct StreamCodes {
  std::string net, sta, loc, cha;
};

struct Segment {
  int64_t startUs = 0;
  double rate = 0;
  std::vector<int32_t> samples;
  int64_t expectedNextUs() const {
    return startUs + std::llround(static_cast<double>(samples.size()) * 1e6 / rate);
  }
};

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

std::string upToNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// SEED codes: letters and digits, at most `width` of them; an empty
// location is allowed, the others need at least one character.
bool validCode(const std::string& code, size_t width, bool mayBeEmpty) {
  if (code.size() > width || (code.empty() && !mayBeEmpty)) return false;
  for (unsigned char c : code)
    if (!std::isalnum(c)) return false;
  return true;
}

bool streamCodes(const Ring& ring, const Args& args, StreamCodes* codes, int* exitCode) {
  uint8_t raw[rbf::FILE_HEADER_SIZE];
  if (ring.readHeader(raw)) {
    const FileHeaderView h = parseFileHeader(raw);
    *codes = {upToNul(h.networkId), upToNul(h.stationPart1), upToNul(h.stationPart2), upToNul(h.orientation)};
  }
  struct Field {
    const char* option;
    std::string* code;
    size_t width;
    bool mayBeEmpty;
  };
  for (const Field& f : {Field{"--net", &codes->net, 2, false}, Field{"--sta", &codes->sta, 5, false},
                         Field{"--loc", &codes->loc, 2, true}, Field{"--cha", &codes->cha, 3, false}}) {
    if (const std::string* v = args.value(f.option)) *f.code = *v;
    if (!validCode(*f.code, f.width, f.mayBeEmpty)) {
      *exitCode = fail(kExitCannotRun, "the code '" + escaped(*f.code) + "' is no SEED code of up to " +
                                           std::to_string(f.width) + " letters and digits; give " + f.option);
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

class Packer {
 public:
  Packer(const StreamCodes& codes, int reclen, Output* out) : codes_(codes), reclen_(reclen), out_(out) {}

  void add(int64_t timeUs, double rate, int32_t value) {
    const bool continues = !segment_.samples.empty() && segment_.rate == rate &&
                           std::llabs(timeUs - segment_.expectedNextUs()) <= std::llround(0.5e6 / rate);
    if (!continues) {
      flush();
      segment_.startUs = timeUs;
      segment_.rate = rate;
    }
    segment_.samples.push_back(value);
  }

  // Packs the current segment into records.
  void flush() {
    if (segment_.samples.empty()) return;
    MSRecord* msr = msr_init(nullptr);
    if (!msr) {
      out_->failed = true;
      return;
    }
    std::snprintf(msr->network, sizeof msr->network, "%s", codes_.net.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", codes_.sta.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", codes_.loc.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", codes_.cha.c_str());
    msr->dataquality = 'D';
    msr->starttime = segment_.startUs;  // hptime_t counts microseconds
    msr->samprate = segment_.rate;
    msr->reclen = reclen_;
    msr->encoding = DE_STEIM1;
    msr->byteorder = 1;
    msr->sequence_number = sequence_;
    msr->datasamples = segment_.samples.data();
    msr->numsamples = static_cast<int64_t>(segment_.samples.size());
    msr->sampletype = 'i';
    // The fixed header holds times to 100 microseconds; blockette 1001
    // carries the microseconds beyond, which libmseed fills in per record.
    blkt_1001_s microseconds{};
    if (!msr_addblockette(msr, reinterpret_cast<char*>(&microseconds), sizeof microseconds, 1001, 0)) {
      out_->failed = true;
    }
    int64_t packed = 0;
    const int before = out_->records;
    if (out_->failed || msr_pack(msr, writeRecord, out_, &packed, 1, 0) < 0 || packed != msr->numsamples)
      out_->failed = true;
    sequence_ = (sequence_ + (out_->records - before) - 1) % 999999 + 1;
    msr->datasamples = nullptr;  // ours, not libmseed's to free
    msr_free(&msr);
    samples_ += static_cast<uint64_t>(segment_.samples.size());
    ++segments_;
    segment_.samples.clear();
  }

  uint64_t samples() const { return samples_; }
  int segments() const { return segments_; }

 private:
  StreamCodes codes_;
  int reclen_;
  Output* out_;
  Segment segment_;
  int32_t sequence_ = 1;
  uint64_t samples_ = 0;
  int segments_ = 0;
};

bool timeOption(const Args& args, const char* name, int64_t* us, int* exitCode) {
  if (parseTime(*args.value(name), us)) return true;
  *exitCode = fail(kExitCannotRun, std::string(name) + " wants a UTC time such as 2024-03-01T12:00:00 or seconds "
                                                       "since 1970, not '" + *args.value(name) + "'");
  return false;
}

}  // namespace

int runMseed(const Args& args) {
  int code = kExitOk;
  auto ring = openRing(args.positional[0], &code);
  if (!ring) return code;
  int64_t fromUs, toUs;
  if (!timeOption(args, "--start", &fromUs, &code) || !timeOption(args, "--end", &toUs, &code)) return code;
  if (toUs <= fromUs) return fail(kExitCannotRun, "--end must come after --start");
  StreamCodes codes;
  int reclen;
  if (!streamCodes(*ring, args, &codes, &code) || !recordLength(args, &reclen, &code)) return code;

  const std::string& outPath = args.positional[1];
  Output out;
  out.file = std::fopen(outPath.c_str(), "wb");
  if (!out.file) return fail(kExitCannotRun, outPath + ": cannot write the file");

  const double fileRate = fileRateOf(*ring);
  Packer packer(codes, reclen, &out);
  forEachBlock(
      *ring, ring->runs(), "mseed",
      [&](const DecodedBlock& b) {
        const double rate = samplesPerSecond(b.header, fileRate);
        int64_t startUs;
        if (!(rate > 0) || !toMicros(b.header.startTime, &startUs)) {
          code = fail(kExitProblems, "block " + std::to_string(b.index) + ": no usable start time or rate, left out");
          return;
        }
        if (warnIfShort(b)) code = kExitProblems;
        for (size_t k = 0; k < b.usable; ++k) {
          const int64_t t = startUs + std::llround(static_cast<double>(k) * 1e6 / rate);
          if (t >= fromUs && t < toUs) packer.add(t, rate, b.samples[k]);
        }
      },
      [&](const IndexRun& r) { code = reportBeyondFile(r); });
  packer.flush();
  const bool closed = std::fclose(out.file) == 0;
  if (out.failed || !closed) {
    std::remove(outPath.c_str());
    return fail(kExitCannotRun, outPath + ": writing the miniSEED records failed");
  }
  if (packer.samples() == 0) {
    std::remove(outPath.c_str());
    return fail(kExitProblems, "no samples from " + utcMicros(fromUs) + " to " + utcMicros(toUs) + " in the ring");
  }
  std::printf("%llu samples in %d segment%s, %d records of %d bytes, %s.%s.%s.%s, written to %s\n",
              static_cast<unsigned long long>(packer.samples()), packer.segments(), packer.segments() == 1 ? "" : "s",
              out.records, reclen, codes.net.c_str(), codes.sta.c_str(), codes.loc.c_str(), codes.cha.c_str(),
              outPath.c_str());
  return code;
}

}  // namespace inspector
