#include "steim1_encoder.h"

#include <cstring>

#include "le.h"

namespace rbf {
namespace {

constexpr unsigned kWordsPerFrame = 16;
constexpr unsigned kFirstDataWordOfFrame1 = 3;  // words 1 and 2 of frame 1 hold the constants

bool fits(int32_t d, int bits) { return d >= -(int32_t{1} << (bits - 1)) && d < (int32_t{1} << (bits - 1)); }

// Differences in 32-bit two's complement: adding them back wraps as the decoder does.
struct Differences {
  const int32_t* samples;
  size_t n;
  int32_t previous;
  int32_t at(size_t i) const {
    const uint32_t before = static_cast<uint32_t>(i == 0 ? previous : samples[i - 1]);
    return static_cast<int32_t>(static_cast<uint32_t>(samples[i]) - before);
  }
  bool allFit(size_t i, size_t count, int bits) const {
    if (i + count > n) return false;
    for (size_t k = 0; k < count; ++k)
      if (!fits(at(i + k), bits)) return false;
    return true;
  }
};

// Fills data word w with the next differences from *i on; returns its code.
unsigned encodeWord(const Differences& d, size_t* i, uint8_t* w) {
  if (d.allFit(*i, 4, 8)) {
    for (size_t k = 0; k < 4; ++k) w[k] = static_cast<uint8_t>(d.at(*i + k));
    *i += 4;
    return 1;
  }
  if (d.allFit(*i, 2, 16)) {
    le::store<uint32_t>(w, (static_cast<uint32_t>(d.at(*i)) & 0xFFFF) | static_cast<uint32_t>(d.at(*i + 1)) << 16);
    *i += 2;
    return 2;
  }
  le::store<uint32_t>(w, static_cast<uint32_t>(d.at(*i)));
  *i += 1;
  return 3;
}

}  // namespace

size_t encodeSteim1(const int32_t* samples, size_t n, int32_t previous, uint8_t frames[kFramesBytes]) {
  std::memset(frames, 0, kFramesBytes);
  const Differences d{samples, n, previous};
  size_t i = 0;
  for (size_t f = 0; f < FRAME_COUNT && i < n; ++f) {
    uint8_t* frame = frames + FRAME_SIZE * f;
    uint32_t codes = 0;
    for (unsigned j = (f == 0 ? kFirstDataWordOfFrame1 : 1); j < kWordsPerFrame && i < n; ++j)
      codes |= encodeWord(d, &i, frame + 4 * j) << (30 - 2 * j);
    le::store<uint32_t>(frame, codes);
  }
  if (i > 0) {
    le::store<uint32_t>(frames + 4, static_cast<uint32_t>(samples[0]));
    le::store<uint32_t>(frames + 8, static_cast<uint32_t>(samples[i - 1]));
  }
  return i;
}

}  // namespace rbf
