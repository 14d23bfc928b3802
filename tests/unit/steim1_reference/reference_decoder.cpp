#include "reference_decoder.h"

#include <algorithm>

namespace reference {
namespace {

uint32_t u32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The signed differences of one data word, in stored order.
std::vector<int32_t> differences(uint32_t word, unsigned code) {
  switch (code) {
    case 1:
      return {int8_t(word & 0xFF), int8_t(word >> 8 & 0xFF), int8_t(word >> 16 & 0xFF), int8_t(word >> 24)};
    case 2:
      return {int16_t(word & 0xFFFF), int16_t(word >> 16)};
    case 3:
      return {int32_t(word)};
    default:
      return {};
  }
}

}  // namespace

Decoded decode(const uint8_t* block) {
  constexpr size_t kBufferSamples = 3776;
  const uint16_t count = static_cast<uint16_t>(block[30] | block[31] << 8);
  // Past the buffer nothing can be written, so decoding stops there too.
  const size_t wanted = std::min<size_t>(count, kBufferSamples);
  Decoded d{count, std::vector<int32_t>(wanted, 0)};
  uint32_t running = u32At(block + 64 + 4);  // first-sample constant
  size_t produced = 0;
  for (unsigned f = 1; f <= 63; ++f) {
    const uint8_t* frame = block + 64 * f;
    const uint32_t codeWord = u32At(frame);
    for (unsigned j = 1; j <= 15; ++j) {
      const unsigned code = (codeWord >> (30 - 2 * j)) & 3;
      const std::vector<int32_t> diffs = differences(u32At(frame + 4 * j), code);
      for (size_t k = 0; k < diffs.size(); ++k) {
        if (produced == wanted) return d;
        const bool skipped = f == 1 && j == 3 && k == 0;
        if (!skipped) running += static_cast<uint32_t>(diffs[k]);
        d.samples[produced++] = static_cast<int32_t>(running);
      }
    }
  }
  return d;
}

}  // namespace reference
