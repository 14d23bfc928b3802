#include "steim1_encoder.h"

#include <cstring>

namespace testsupport {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
bool fits(int64_t d, int bits) { return d >= -(int64_t{1} << (bits - 1)) && d < (int64_t{1} << (bits - 1)); }

}  // namespace

size_t encodeSteim1(const int32_t* samples, size_t n, int32_t previous, uint8_t* frames) {
  std::memset(frames, 0, kFramesBytes);
  std::vector<int32_t> diffs(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t before = static_cast<uint32_t>(i == 0 ? previous : samples[i - 1]);
    diffs[i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) - before);
  }
  size_t i = 0;
  for (size_t f = 0; f < 63 && i < n; ++f) {
    uint8_t* frame = frames + 64 * f;
    uint32_t codes = 0;
    for (unsigned j = (f == 0 ? 3 : 1); j < 16 && i < n; ++j) {
      uint8_t* w = frame + 4 * j;
      unsigned code;
      if (i + 4 <= n && fits(diffs[i], 8) && fits(diffs[i + 1], 8) && fits(diffs[i + 2], 8) &&
          fits(diffs[i + 3], 8)) {
        code = 1;
        for (int k = 0; k < 4; ++k) w[k] = static_cast<uint8_t>(diffs[i + k]);
        i += 4;
      } else if (i + 2 <= n && fits(diffs[i], 16) && fits(diffs[i + 1], 16)) {
        code = 2;
        put32(w, (static_cast<uint32_t>(diffs[i]) & 0xFFFF) | static_cast<uint32_t>(diffs[i + 1]) << 16);
        i += 2;
      } else {
        code = 3;
        put32(w, static_cast<uint32_t>(diffs[i]));
        i += 1;
      }
      codes |= code << (30 - 2 * j);
    }
    put32(frame, codes);
  }
  if (i > 0) {
    put32(frames + 4, static_cast<uint32_t>(samples[0]));
    put32(frames + 8, static_cast<uint32_t>(samples[i - 1]));
  }
  return i;
}

CodeCounts codeCounts(const uint8_t* frames) {
  CodeCounts c;
  for (size_t f = 0; f < 63; ++f) {
    const uint32_t codes = get32(frames + 64 * f);
    for (unsigned j = 1; j < 16; ++j) {
      switch ((codes >> (30 - 2 * j)) & 3) {
        case 1: ++c.bytes; break;
        case 2: ++c.halves; break;
        case 3: ++c.words; break;
        default: break;
      }
    }
  }
  return c;
}

}  // namespace testsupport
