#include "frames.h"

#include "le.h"

namespace inspector {

FrameCensus censusOf(const uint8_t block[rbf::XBLOCK_SIZE], uint16_t count) {
  static constexpr unsigned kPerCode[4] = {0, 4, 2, 1};
  FrameCensus c;
  const uint8_t* frames = block + rbf::XBLOCK_HEADER_SIZE;
  c.firstConstant = le::load<int32_t>(frames + 4);
  c.lastConstant = le::load<int32_t>(frames + 8);
  for (unsigned f = 0; f < rbf::FRAME_COUNT; ++f) {
    const uint32_t codes = le::load<uint32_t>(frames + f * rbf::FRAME_SIZE);
    for (unsigned j = 1; j < 16; ++j) {
      const unsigned code = (codes >> (30 - 2 * j)) & 3u;
      if (code == 0) continue;
      if (f == 0 && j <= 2) c.constantsCoded = true;
      if (c.differences >= count) ++c.wordsPastCount;
      c.differences += kPerCode[code];
    }
  }
  return c;
}

}  // namespace inspector
