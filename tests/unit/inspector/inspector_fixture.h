// The fixture of the rbf-inspect tests: the built tool run as a process on
// ring buffer files written by the test support's Steim-1 ring builder, and
// readers of what it writes (libmseed for miniSEED).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "le.h"
#include "rbf_layout.h"
#include "ring_file.h"
#include "seismogram.h"

#include "mseed_api.h"
#include "tool_run.h"

namespace inspector_test {

namespace fs = std::filesystem;
using rbf::InfoRecord;
using rbf::XBlockHeader;
using testing::HasSubstr;
using testing::Not;
using testsupport::RingFile;

constexpr double kStart = 1700000000.0;  // 2023-11-14T22:13:20Z, the header's start time
constexpr double kRate = 100.0;

using inspectortest::nativePath;
using inspectortest::readMseed;
using inspectortest::Result;
using inspectortest::Trace;

inline std::string slurp(const fs::path& p) { return inspectortest::slurp(p.string()); }

inline std::vector<int32_t> seismogram(double seconds, uint32_t seed = 7) {
  testsupport::SeismogramSpec spec;
  spec.seconds = seconds;
  spec.pArrival = seconds * 0.3;
  spec.sArrival = seconds * 0.4;
  spec.seed = seed;
  return testsupport::makeSeismogram(spec);
}

// Block boundaries of a ring built by appendSeismogram, in time order.
struct Layout {
  std::vector<size_t> firstSample;  // per block
  std::vector<size_t> count;
};

inline Layout layoutOf(RingFile& ring) {
  Layout l;
  size_t at = 0;
  for (size_t i = 0; i < ring.blockCount(); ++i) {
    const uint16_t n = LE_GET(ring.block(i), XBlockHeader, usNumberOfSamples);
    l.firstSample.push_back(at);
    l.count.push_back(n);
    at += n;
  }
  return l;
}

class Inspector : public inspectortest::ToolFolder {
 protected:
  std::string save(const RingFile& ring, const std::string& name) const {
    ring.save(path(name));
    return path(name);
  }
  std::string saveBytes(const std::vector<uint8_t>& bytes, const std::string& name) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  // The file header of a ring as info --json gives it.
  nlohmann::json header(const std::string& ring) const {
    const Result r = inspect({"info", ring, "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    return nlohmann::json::parse(r.out)[0]["header"];
  }

  // An intact ring of `seconds` of seismogram, not wrapped (head = last block, tail 0).
  RingFile intactRing(double seconds, std::vector<int32_t>* samples = nullptr, uint32_t maxIndex = 1023) {
    RingFile ring(maxIndex);
    std::vector<int32_t> s = seismogram(seconds);
    ring.appendSeismogram(s, kStart, kRate);
    if (samples) *samples = s;
    return ring;
  }

  // The blocks of `linear` laid into a ring of exactly as many slots, the
  // oldest at slot `tail`, so that the ring wraps: slot i holds block
  // (i - tail) mod n.
  std::vector<uint8_t> wrapped(RingFile& linear, uint32_t tail) {
    const auto n = static_cast<uint32_t>(linear.blockCount());
    RingFile ring(n - 1);
    std::copy(linear.header(), linear.header() + rbf::FILE_HEADER_SIZE, ring.header());
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* b = linear.block((i + n - tail) % n);
      ring.appendBlock(std::vector<uint8_t>(b, b + rbf::XBLOCK_SIZE));
    }
    ring.setIndices(tail - 1, tail);
    return ring.bytes();
  }
};

// Values of the CSV rows in order (last column).
inline std::vector<int32_t> csvValues(const std::string& csv) {
  std::vector<int32_t> v;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "index,sample,epoch,utc,value");
  while (std::getline(in, line)) v.push_back(static_cast<int32_t>(std::stol(line.substr(line.rfind(',') + 1))));
  return v;
}

// UTC text of a time `offset` seconds (under two minutes) after kStart.
inline std::string utcOfFixture(double offset) {
  const double sinceHour = 13 * 60 + 20 + offset;  // kStart is 22:13:20
  const int minute = static_cast<int>(sinceHour / 60);
  char buf[40];
  std::snprintf(buf, sizeof buf, "2023-11-14T22:%02d:%09.6fZ", minute, sinceHour - minute * 60);
  return buf;
}

// The blocks from `first` on, `seconds` later than they were written.
inline void shiftBlocks(RingFile& ring, size_t first, double seconds) {
  for (size_t i = first; i < ring.blockCount(); ++i) {
    LE_SET(ring.block(i), XBlockHeader, dStartTime, LE_GET(ring.block(i), XBlockHeader, dStartTime) + seconds);
    LE_SET(ring.block(i), XBlockHeader, dEndTime, LE_GET(ring.block(i), XBlockHeader, dEndTime) + seconds);
  }
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline bool allSteim1(const std::string& file, int reclen) {
  MSRecord* msr = nullptr;
  bool ok = true;
  int n = 0;
  while (ms_readmsr(&msr, file.c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
    ok = ok && msr->encoding == DE_STEIM1 && msr->reclen == reclen;
    ++n;
  }
  ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
  return ok && n > 0;
}

}  // namespace inspector_test
