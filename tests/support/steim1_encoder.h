// A Steim-1 encoder for test fixtures: real compressed blocks, written the
// way the acquisition side writes them (little-endian words, 63 frames).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

constexpr size_t kFramesBytes = 63 * 64;

// Encodes as many of samples[0..n) as fit into the 63 frames at `frames`
// (4032 bytes). `previous` is the sample before the block: the first
// difference is taken from it. Frame 1 words 1 and 2 get the first and the
// last encoded sample. Returns the number of samples encoded.
size_t encodeSteim1(const int32_t* samples, size_t n, int32_t previous, uint8_t* frames);

// Data word codes used by the last encodeSteim1 calls, for tests that want
// all three difference sizes: counts of code 1, 2 and 3 words.
struct CodeCounts {
  size_t bytes = 0, halves = 0, words = 0;
};
CodeCounts codeCounts(const uint8_t* frames);

}  // namespace testsupport
