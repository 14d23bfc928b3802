// Writes a ring through the ring store for the SeedLink tests: packets
// 1..total of one deterministic seismogram (100 Hz, station CZ.KRUC.00.HHZ),
// so that a later run continues the same signal. Each packet written is also
// listed in the samples file: "sequence start_us samples s1 s2 ...".
//
//   seedlink_ring_writer RING --capacity N --total N [--from K] [--to K]
//                        [--interval-ms MS] [--samples FILE] [--start UNIXTIME] [--channel CHA]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ring_file.h"
#include "ringstore.h"
#include "seismogram.h"

namespace {

struct Args {
  std::string ring, samples, channel = "HHZ";
  long capacity = 100, total = 10, from = 1, to = -1, intervalMs = 0;
  double start = 1700000000.0;
};

bool parse(int argc, char** argv, Args* a) {
  if (argc < 2 || argv[1][0] == '-') return false;  // an option where the ring's path goes (--help)
  a->ring = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--capacity")
      a->capacity = std::atol(v);
    else if (k == "--total")
      a->total = std::atol(v);
    else if (k == "--from")
      a->from = std::atol(v);
    else if (k == "--to")
      a->to = std::atol(v);
    else if (k == "--interval-ms")
      a->intervalMs = std::atol(v);
    else if (k == "--samples")
      a->samples = v;
    else if (k == "--start")
      a->start = std::atof(v);
    else if (k == "--channel" && std::strlen(v) == 3)
      a->channel = v;
    else
      return false;
  }
  if (a->to < 0) a->to = a->total;
  return a->capacity > 0 && a->from >= 1 && a->to <= a->total;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, &a)) {
    std::fprintf(stderr,
                 "usage: seedlink_ring_writer RING --capacity N --total N [--from K] [--to K] "
                 "[--interval-ms MS] [--samples FILE] [--start UNIXTIME] [--channel CHA]\n");
    return 2;
  }
  constexpr double kRate = 100.0;
  testsupport::SeismogramSpec spec;
  spec.rate = kRate;
  spec.seconds = static_cast<double>(a.total) * 38.0;  // more than the packets can take
  spec.pArrival = 10;
  spec.sArrival = 20;
  const std::vector<int32_t> signal = testsupport::makeSeismogram(spec);

  RsRing* ring = nullptr;
  RsStatus s = a.from == 1 ? rsCreateRingBuffer(a.ring.c_str(), static_cast<int32_t>(a.capacity), 0, 0, 0, &ring,
                                                RS_CREATE_WRAP | RS_CREATE_REPLACE)
                           : rsOpenRingBuffer(a.ring.c_str(), &ring, 0);
  if (s != RS_OK) {
    std::fprintf(stderr, "seedlink_ring_writer: cannot open %s (status %u)\n", a.ring.c_str(), s);
    return 1;
  }
  std::FILE* out = a.samples.empty() ? nullptr : std::fopen(a.samples.c_str(), a.from == 1 ? "w" : "a");
  const std::string codes = "KRUC 00" + a.channel + "CZ";
  const auto blocks = testsupport::consecutiveXBlocks(signal, static_cast<size_t>(a.to), a.start, kRate, codes.c_str());
  size_t done = 0;
  for (long seq = 1; seq <= static_cast<long>(blocks.size()) && s == RS_OK; ++seq) {
    const testsupport::XBlockBytes& b = blocks[static_cast<size_t>(seq - 1)];
    if (seq >= a.from) {
      s = rsAddPacket(ring, b.bytes.data());
      if (out != nullptr) {
        std::string line = std::to_string(seq) + " " +
                           std::to_string(std::llround((a.start + static_cast<double>(done) / kRate) * 1e6)) + " " +
                           std::to_string(b.samples);
        for (size_t i = 0; i < b.samples; ++i) line += " " + std::to_string(signal[done + i]);
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
      }
      if (a.intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.intervalMs));
    }
    done += b.samples;
  }
  if (out != nullptr) std::fclose(out);
  const RsStatus c = rsCloseRingBuffer(ring);
  if (s != RS_OK || c != RS_OK) {
    std::fprintf(stderr, "seedlink_ring_writer: writing failed (status %u, close %u)\n", s, c);
    return 1;
  }
  return 0;
}
