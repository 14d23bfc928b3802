/*
 * Makes miniSEED test input with libmseed. The fields of a piece fill one record header, msr_pack
 * splits its samples into as many records as they need, and writeRecord appends those to the open
 * file. Two helpers make a synthetic trace and cut ranges out of it.
 */
#include "mseed_pieces.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "seismogram.h"

namespace inspectortest::pieces {

namespace {

void writeRecord(char* record, int length, void* file) {
  std::fwrite(record, 1, static_cast<size_t>(length), static_cast<std::FILE*>(file));
}

}  // namespace

void writeMseed(const std::string& path, const std::vector<Piece>& pieces) {
  // Append mode, so a second call adds records to the same path.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  for (const Piece& p : pieces) {
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", p.net.c_str());
    std::snprintf(msr->station, sizeof msr->station, "%s", p.sta.c_str());
    std::snprintf(msr->location, sizeof msr->location, "%s", p.loc.c_str());
    std::snprintf(msr->channel, sizeof msr->channel, "%s", p.cha.c_str());
    msr->dataquality = p.quality;
    if (p.timingQuality >= 0) {
      blkt_1001_s timing{};
      timing.timing_qual = static_cast<uint8_t>(p.timingQuality);
      EXPECT_NE(msr_addblockette(msr, reinterpret_cast<char*>(&timing), sizeof timing, 1001, 0), nullptr);
    }
    msr->starttime = p.startUs;
    msr->samprate = p.rate;
    msr->reclen = p.reclen;
    msr->encoding = p.encoding;
    msr->byteorder = 1;
    // These buffers must live until msr_pack has run, as the record only points to them. ASCII
    // pieces carry just the letter a, once per sample.
    std::vector<float> floats(p.samples.begin(), p.samples.end());
    std::vector<char> text(p.samples.size(), 'a');
    if (p.encoding == DE_FLOAT32) {
      msr->datasamples = floats.data();
      msr->sampletype = 'f';
    } else if (p.encoding == DE_ASCII) {
      msr->datasamples = text.data();
      msr->sampletype = 'a';
    } else {
      msr->datasamples = const_cast<int32_t*>(p.samples.data());
      msr->sampletype = 'i';
    }
    msr->numsamples = static_cast<int64_t>(p.samples.size());
    int64_t packed = 0;
    // The flush flag 1 also writes the last, partly filled record, so all samples must be packed.
    EXPECT_GT(msr_pack(msr, writeRecord, file, &packed, 1, 0), 0);
    EXPECT_EQ(packed, msr->numsamples);
    msr->datasamples = nullptr;  // ours, not libmseed's to free
    msr_free(&msr);
  }
  std::fclose(file);
}

// Arrivals scale with the length: 20 s put P at 6 s and S at 8 s.
std::vector<int32_t> seismogram(double seconds, double rate, uint32_t seed, double peak) {
  testsupport::SeismogramSpec spec;
  spec.rate = rate;
  spec.seconds = seconds;
  spec.pArrival = seconds * 0.3;
  spec.sArrival = seconds * 0.4;
  spec.eventPeak = peak;
  spec.seed = seed;
  return testsupport::makeSeismogram(spec);
}

// Half open: v[to] is left out. Needs from <= to <= v.size().
std::vector<int32_t> slice(const std::vector<int32_t>& v, size_t from, size_t to) {
  return std::vector<int32_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace inspectortest::pieces
