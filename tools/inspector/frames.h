// What the compression frames of one XBlock carry, for checking a block
// against its header (the decoder itself validates nothing).
#pragma once
#include <cstddef>
#include <cstdint>

#include "rbf_layout.h"

namespace inspector {

struct FrameCensus {
  size_t differences = 0;      // differences of all data words, as the decoder walks them
  size_t wordsPastCount = 0;   // data words that start after the count is reached
  bool constantsCoded = false; // frame 1 words 1 or 2 (the constants) carry a data code
  int32_t firstConstant = 0;
  int32_t lastConstant = 0;
};

FrameCensus censusOf(const uint8_t block[rbf::XBLOCK_SIZE], uint16_t count);

}  // namespace inspector
