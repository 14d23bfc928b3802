#include "packets.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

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

void overwrite(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f.good()) throw std::runtime_error("cannot write over " + path);
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace rstest
