// Realistic XBlocks for the reader benchmarks: hour-long windows of microseism
// noise, each with one local event, Steim-1 encoded by the test support code.
// Quiet noise fills blocks with 8-bit differences, the coda with 16-bit ones
// and the strong motion of the S wave with 32-bit ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace benchdata {

using Block = std::vector<uint8_t>;  // 4096 bytes

// The blocks of `windows` consecutive windows of `seconds` each (100 Hz), the
// event of window w at a time that differs from window to window.
std::vector<Block> realisticBlocks(size_t windows, double seconds, size_t maxBlocks = SIZE_MAX);

// Share of the data words of `blocks` that hold 8-, 16- and 32-bit differences.
struct CodeMix {
  double bytes = 0, halves = 0, words = 0;
};
CodeMix codeMix(const std::vector<Block>& blocks);

// Writes a ring buffer file of exactly `count` realistic blocks (head at the
// last block) and returns the file offset of XBlock 0.
uint32_t writeRingFile(const std::string& path, size_t count);

}  // namespace benchdata
