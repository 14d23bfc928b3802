// What the data words of Steim-1 frames use, for tests and benchmarks that
// want all three difference sizes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace testsupport {

// Counts of code 1 (four 8-bit), 2 (two 16-bit) and 3 (one 32-bit
// difference) data words in the 63 frames at `frames`.
struct CodeCounts {
  size_t bytes = 0, halves = 0, words = 0;
};
CodeCounts codeCounts(const uint8_t* frames);

}  // namespace testsupport
