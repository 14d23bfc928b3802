#include "realistic_blocks.h"

#include <stdexcept>

#include "ring_file.h"
#include "seismogram.h"
#include "steim1_codes.h"

namespace benchdata {

std::vector<Block> realisticBlocks(size_t windows, double seconds, size_t maxBlocks) {
  const double rate = 100.0;
  std::vector<Block> blocks;
  for (size_t w = 0; w < windows && blocks.size() < maxBlocks; ++w) {
    testsupport::SeismogramSpec spec;
    spec.rate = rate;
    spec.seconds = seconds;
    spec.pArrival = seconds * (0.2 + 0.6 * static_cast<double>((w * 37) % 100) / 100.0);
    spec.sArrival = spec.pArrival + 15.0;
    spec.seed = static_cast<uint32_t>(w + 1);
    const std::vector<int32_t> s = testsupport::makeSeismogram(spec);
    size_t done = 0;
    while (done < s.size() && blocks.size() < maxBlocks) {
      const int32_t previous = done == 0 ? s[0] : s[done - 1];
      const double start = 1.7e9 + (static_cast<double>(w) * seconds) + static_cast<double>(done) / rate;
      testsupport::XBlockBytes b = testsupport::makeXBlock(s.data() + done, s.size() - done, previous, start, rate);
      done += b.samples;
      blocks.push_back(std::move(b.bytes));
    }
  }
  return blocks;
}

CodeMix codeMix(const std::vector<Block>& blocks) {
  double bytes = 0, halves = 0, words = 0;
  for (const Block& b : blocks) {
    const testsupport::CodeCounts c = testsupport::codeCounts(b.data() + 64);
    bytes += static_cast<double>(c.bytes);
    halves += static_cast<double>(c.halves);
    words += static_cast<double>(c.words);
  }
  const double all = bytes + halves + words;
  return all == 0 ? CodeMix{} : CodeMix{bytes / all, halves / all, words / all};
}

uint32_t writeRingFile(const std::string& path, size_t count) {
  if (count == 0) throw std::invalid_argument("a ring of no blocks");
  testsupport::RingFile ring(static_cast<uint32_t>(count - 1));
  // Hour-long windows until the ring is full; the last window is cut short.
  for (const Block& b : realisticBlocks(SIZE_MAX, 3600.0, count)) ring.appendBlock(b);
  ring.setIndices(static_cast<uint32_t>(count - 1), 0);
  ring.save(path);
  return ring.dataOffset();
}

}  // namespace benchdata
