#include "steim1.h"

#include <algorithm>
#include <cstring>

#include "le.h"

namespace rbf {
namespace {

constexpr size_t kWordsPerFrame = 16;

// Loads one frame's 16 words; a local copy keeps the hot loop free of
// unaligned or aliased reads.
inline void loadFrame(const uint8_t* src, uint32_t w[kWordsPerFrame]) {
  for (size_t i = 0; i < kWordsPerFrame; ++i) w[i] = le::load<uint32_t>(src + 4 * i);
}

inline unsigned codeOf(uint32_t codeWord, unsigned j) { return (codeWord >> (30 - 2 * j)) & 3u; }

// Differences of one data word, in order; returns how many (0 to 4).
inline unsigned differencesOf(uint32_t word, unsigned code, uint32_t d[4]) {
  switch (code) {
    case 1:
      d[0] = static_cast<uint32_t>(static_cast<int8_t>(word));
      d[1] = static_cast<uint32_t>(static_cast<int8_t>(word >> 8));
      d[2] = static_cast<uint32_t>(static_cast<int8_t>(word >> 16));
      d[3] = static_cast<uint32_t>(static_cast<int8_t>(word >> 24));
      return 4;
    case 2:
      d[0] = static_cast<uint32_t>(static_cast<int16_t>(word));
      d[1] = static_cast<uint32_t>(static_cast<int16_t>(word >> 16));
      return 2;
    case 3:
      d[0] = word;
      return 1;
    default:
      return 0;
  }
}

// Running state of one decode. Sums are unsigned so a wrap is defined.
struct Decoder {
  int32_t* out;
  size_t limit;  // samples wanted, capped at the buffer
  size_t produced = 0;
  uint32_t running;

  bool full() const { return produced == limit; }

  // The careful path: one difference at a time, stopping at the limit.
  // skipFirst drops the word's first difference (the one relative to the
  // sample before the block).
  void word(uint32_t w, unsigned code, bool skipFirst) {
    uint32_t d[4];
    const unsigned n = differencesOf(w, code, d);
    for (unsigned k = 0; k < n && !full(); ++k) {
      if (!(skipFirst && k == 0)) running += d[k];
      out[produced++] = static_cast<int32_t>(running);
    }
  }

  // The hot path for frames 2 to 63, taken while a whole word still fits.
  void frame(const uint32_t w[kWordsPerFrame]) {
    const uint32_t codes = w[0];
    for (unsigned j = 1; j < kWordsPerFrame; ++j) {
      const uint32_t x = w[j];
      const unsigned code = codeOf(codes, j);
      if (limit - produced < 4) {
        word(x, code, false);
        if (full()) return;
        continue;
      }
      int32_t* o = out + produced;
      switch (code) {
        case 1: {
          uint32_t r = running;
          o[0] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int8_t>(x)));
          o[1] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int8_t>(x >> 8)));
          o[2] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int8_t>(x >> 16)));
          o[3] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int8_t>(x >> 24)));
          running = r;
          produced += 4;
          break;
        }
        case 2: {
          uint32_t r = running;
          o[0] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int16_t>(x)));
          o[1] = static_cast<int32_t>(r += static_cast<uint32_t>(static_cast<int16_t>(x >> 16)));
          running = r;
          produced += 2;
          break;
        }
        case 3:
          o[0] = static_cast<int32_t>(running += x);
          produced += 1;
          break;
        default:
          break;
      }
    }
  }
};

}  // namespace

uint16_t decodeXBlock(int32_t out[kSampleCapacity], const uint8_t block[XBLOCK_SIZE]) {
  const uint16_t count = LE_GET(block, XBlockHeader, usNumberOfSamples);
  const uint8_t* frames = block + XBLOCK_HEADER_SIZE;
  // The running value starts at the first-sample constant, word 1 of frame 1.
  Decoder dec{out, usableSamples(count), 0, le::load<uint32_t>(frames + 4)};

  uint32_t w[kWordsPerFrame];
  // Frame 1 carries the two constants and the skipped first difference:
  // the careful path throughout.
  loadFrame(frames, w);
  for (unsigned j = 1; j < kWordsPerFrame && !dec.full(); ++j) dec.word(w[j], codeOf(w[0], j), j == 3);
  for (unsigned f = 1; f < FRAME_COUNT && !dec.full(); ++f) {
    loadFrame(frames + f * FRAME_SIZE, w);
    dec.frame(w);
  }
  std::fill(out + dec.produced, out + dec.limit, 0);
  return count;
}

}  // namespace rbf
