#include "steim1_reference.h"

namespace testsupport {
namespace {
uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

std::vector<int32_t> referenceDecode(const uint8_t* block, size_t capacity) {
  const size_t n = static_cast<size_t>(block[30] | block[31] << 8);
  const size_t wanted = n < capacity ? n : capacity;
  std::vector<int32_t> out(wanted, 0);
  uint32_t running = word(block + 68);
  size_t produced = 0;
  for (unsigned f = 1; f <= 63; ++f) {
    const uint8_t* frame = block + 64 * f;
    const uint32_t codes = word(frame);
    for (unsigned j = 1; j <= 15; ++j) {
      const uint32_t w = word(frame + 4 * j);
      const unsigned code = (codes >> (30 - 2 * j)) & 3;
      const unsigned count = code == 1 ? 4 : code == 2 ? 2 : code == 3 ? 1 : 0;
      for (unsigned k = 0; k < count; ++k) {
        if (produced == wanted) return out;
        int32_t d;
        if (code == 1)
          d = static_cast<int8_t>(w >> (8 * k));
        else if (code == 2)
          d = static_cast<int16_t>(w >> (16 * k));
        else
          d = static_cast<int32_t>(w);
        const bool skipped = f == 1 && j == 3 && k == 0;
        if (!skipped) running += static_cast<uint32_t>(d);
        out[produced++] = static_cast<int32_t>(running);
      }
    }
  }
  return out;
}

}  // namespace testsupport
