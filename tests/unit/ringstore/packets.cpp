#include "packets.h"

#include <cstring>
#include <map>

#include "le.h"
#include "native_library.h"
#include "rbf_layout.h"
#include "ring_file.h"
#include "seismogram.h"

namespace rstest {

namespace {
// Sixteen encoded blocks of a realistic signal, reused round robin.
const std::vector<std::vector<uint8_t>>& blocks() {
  static const std::vector<std::vector<uint8_t>> all = [] {
    testsupport::SeismogramSpec spec;
    spec.seconds = 1200;
    spec.pArrival = 20;
    spec.sArrival = 35;
    const std::vector<int32_t> s = testsupport::makeSeismogram(spec);
    std::vector<std::vector<uint8_t>> out;
    size_t done = 0;
    while (out.size() < 16) {
      auto b = testsupport::makeXBlock(s.data() + done, s.size() - done, done ? s[done - 1] : s[0], 0, spec.rate);
      out.push_back(b.bytes);
      done += b.samples;
    }
    return out;
  }();
  return all;
}
}  // namespace

std::vector<uint8_t> packet(uint32_t seq, double startTime) {
  std::vector<uint8_t> p = blocks()[seq % 16];
  const double start =
      startTime >= 0 ? startTime : static_cast<double>(kBaseTime) + static_cast<double>(seq) * kSecondsPerPacket;
  le::store<uint32_t>(p.data(), seq);
  std::memcpy(p.data() + 8, "KRUC 00HHZCZ", 12);
  LE_SET(p.data(), rbf::XBlockHeader, dStartTime, start);
  LE_SET(p.data(), rbf::XBlockHeader, dEndTime, start + kSecondsPerPacket - 0.5);
  return p;
}

uint32_t stampOf(const uint8_t* packet) { return le::load<uint32_t>(packet); }
double startOf(const uint8_t* packet) { return LE_GET(packet, rbf::XBlockHeader, dStartTime); }
uint16_t samplesOf(const uint8_t* packet) { return LE_GET(packet, rbf::XBlockHeader, usNumberOfSamples); }

std::string freshPath(const std::string& tag) { return testsupport::tempDir("ringstore") + "/" + tag + ".rbf"; }

}  // namespace rstest
