#include "steim1_codes.h"

#include "le.h"

namespace testsupport {

CodeCounts codeCounts(const uint8_t* frames) {
  CodeCounts c;
  for (size_t f = 0; f < 63; ++f) {
    const uint32_t codes = le::load<uint32_t>(frames + 64 * f);
    for (unsigned j = 1; j < 16; ++j) {
      switch ((codes >> (30 - 2 * j)) & 3) {
        case 1:
          ++c.bytes;
          break;
        case 2:
          ++c.halves;
          break;
        case 3:
          ++c.words;
          break;
        default:
          break;
      }
    }
  }
  return c;
}

}  // namespace testsupport
