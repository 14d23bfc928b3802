// Packing through libmseed.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "le.h"
#include "rbf_layout.h"
#include "records.h"
#include "seed_code.h"
#include "steim1.h"

// Last: for MinGW it defines stat and fstat as macros.
#include <libmseed.h>

namespace seedlink {
namespace {

void copyCode(char* dst, size_t room, const std::string& code) {
  std::memset(dst, 0, room);
  std::memcpy(dst, code.data(), std::min(code.size(), room - 1));
}

struct Packer {
  MSRecord* msr = msr_init(nullptr);
  ~Packer() {
    if (msr != nullptr) {
      msr->datasamples = nullptr;  // ours, not libmseed's
      msr_free(&msr);
    }
  }
};

template <class Sink>
bool pack(MSRecord* msr, Sink& sink) {
  int64_t packed = 0;
  auto handler = [](char* record, int length, void* data) {
    if (length == static_cast<int>(kRecordSize)) (*static_cast<Sink*>(data))(reinterpret_cast<const uint8_t*>(record));
  };
  return msr_pack(msr, handler, &sink, &packed, 1, 0) >= 0 && packed == msr->numsamples;
}

// What the packet header says of its samples: count, rate (Hz) and start (s).
struct PacketTiming {
  size_t samples;
  double rate, start;
};

bool timingOf(const uint8_t* xblock, PacketTiming* t) {
  const int16_t rateCode = LE_GET(xblock, rbf::XBlockHeader, sSampleRate);
  t->samples = rbf::usableSamples(LE_GET(xblock, rbf::XBlockHeader, usNumberOfSamples));
  t->start = LE_GET(xblock, rbf::XBlockHeader, dStartTime);
  t->rate = rateCode > 0 ? rateCode : rateCode < 0 ? 1.0 / -rateCode : 0;
  return t->samples != 0 && t->rate != 0 && std::isfinite(t->start) && std::fabs(t->start) < 1e11;
}

int64_t startUsOf(const PacketTiming& t) { return std::llround(t.start * HPTMODULUS); }

}  // namespace

bool packetSpan(const uint8_t* xblock, Span* span) {
  PacketTiming t{};
  if (!timingOf(xblock, &t)) return false;
  span->startUs = startUsOf(t);
  span->endUs = span->startUs + std::llround(static_cast<double>(t.samples - 1) * 1e6 / t.rate);
  span->intervalUs = std::llround(1e6 / t.rate);
  return true;
}

std::string sequenceHex(uint32_t position) {
  char b[8];
  std::snprintf(b, sizeof b, "%06X", position & kSequenceMask);
  return b;
}

bool streamOfPacket(const uint8_t* xblock, StreamId* id) {
  const auto code = [xblock](size_t offset, size_t width) {
    return rbf::seedCodeOf(reinterpret_cast<const char*>(xblock) + offset, width);
  };
  using rbf::XBlockHeader;
  *id = {code(offsetof(XBlockHeader, achNetwork), sizeof XBlockHeader::achNetwork),
         code(offsetof(XBlockHeader, achStation), sizeof XBlockHeader::achStation),
         code(offsetof(XBlockHeader, achLocation), sizeof XBlockHeader::achLocation),
         code(offsetof(XBlockHeader, achChannel), sizeof XBlockHeader::achChannel)};
  return !id->station.empty() && !id->channel.empty();
}

std::vector<Record> packPacket(const uint8_t* xblock, const StreamId& id, uint32_t firstSequence) {
  std::vector<Record> out;
  int32_t samples[rbf::kSampleCapacity];
  const size_t n = rbf::usableSamples(rbf::decodeXBlock(samples, xblock));
  PacketTiming t{};
  if (n == 0 || !timingOf(xblock, &t)) return out;
  Packer p;
  if (p.msr == nullptr) return out;
  copyCode(p.msr->network, sizeof p.msr->network, id.network);
  copyCode(p.msr->station, sizeof p.msr->station, id.station);
  copyCode(p.msr->location, sizeof p.msr->location, id.location);
  copyCode(p.msr->channel, sizeof p.msr->channel, id.channel);
  p.msr->dataquality = 'D';
  p.msr->starttime = static_cast<hptime_t>(startUsOf(t));
  p.msr->samprate = t.rate;
  p.msr->reclen = kRecordSize;
  p.msr->encoding = DE_STEIM1;
  p.msr->byteorder = 1;
  p.msr->sequence_number = static_cast<int32_t>(firstSequence % 1000000);
  p.msr->datasamples = samples;
  p.msr->numsamples = static_cast<int64_t>(n);
  p.msr->sampletype = 'i';
  auto sink = [&out, firstSequence](const uint8_t* rec) {
    Record r;
    r.sequence = firstSequence + static_cast<uint32_t>(out.size());
    r.frame.reserve(kFrameSize);
    r.frame.append("SL").append(sequenceHex(r.sequence));
    r.frame.append(reinterpret_cast<const char*>(rec), kRecordSize);
    MSRecord* head = nullptr;
    if (msr_unpack(&r.frame[kFrameSize - kRecordSize], kRecordSize, &head, 0, 0) == MS_NOERROR) {
      r.startUs = head->starttime;
      r.endUs = msr_endtime(head);
    }
    msr_free(&head);
    out.push_back(std::move(r));
  };
  if (!pack(p.msr, sink) || out.size() > kRecordsPerPacket) out.clear();
  return out;
}

std::vector<std::array<uint8_t, kRecordSize>> packLog(const std::string& text, const std::string& station,
                                                      const std::string& channel) {
  std::vector<std::array<uint8_t, kRecordSize>> out;
  Packer p;
  if (p.msr == nullptr || text.empty()) return out;
  copyCode(p.msr->station, sizeof p.msr->station, station);
  copyCode(p.msr->channel, sizeof p.msr->channel, channel);
  p.msr->dataquality = 'D';
  p.msr->starttime = 0;
  p.msr->samprate = 0;
  p.msr->reclen = kRecordSize;
  p.msr->encoding = DE_ASCII;
  p.msr->byteorder = 1;
  p.msr->datasamples = const_cast<char*>(text.data());
  p.msr->numsamples = static_cast<int64_t>(text.size());
  p.msr->sampletype = 'a';
  auto sink = [&out](const uint8_t* rec) {
    std::array<uint8_t, kRecordSize> r;
    std::memcpy(r.data(), rec, kRecordSize);
    out.push_back(r);
  };
  if (!pack(p.msr, sink)) out.clear();
  return out;
}

}  // namespace seedlink
