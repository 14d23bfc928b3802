// A deliberately plain Steim-1 decoder of one XBlock, one difference at a
// time, exactly in the order the format defines. It is the yardstick for the
// optimised decoder: slow, obvious, and sharing no code with it.
#pragma once
#include <cstdint>
#include <vector>

namespace reference {

struct Decoded {
  uint16_t count;               // usNumberOfSamples of the header
  std::vector<int32_t> samples;  // min(count, 3776) samples, 0 where no difference wrote
};

Decoded decode(const uint8_t* block);

}  // namespace reference
