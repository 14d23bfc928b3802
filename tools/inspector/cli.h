// Command-line plumbing shared by the commands: parsed arguments, exit
// codes, messages, and the steps most commands start with.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ring.h"
#include "steim1.h"

namespace inspector {

// Exit codes: 1 when the file has problems (or the reader refuses it),
// 2 when the command cannot run (usage, a file that cannot be opened or written).
constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitCannotRun = 2;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--from" -> "12"
  std::vector<std::string> flags;             // "--csv"
  bool has(const std::string& name) const;
  const std::string* value(const std::string& name) const;
};

// Writes "rbf-inspect: <message>" to standard error and returns code.
int fail(int code, const std::string& message);
// A byte string with NULs, line ends and other unprintable bytes as escapes (\0, \n, \xNN).
std::string escaped(const std::string& bytes);

bool parseIndex(const std::string& text, uint32_t* out);

// Opens FILE (the first positional argument); on failure reports why and
// sets *exitCode.
std::unique_ptr<Ring> openRing(const std::string& path, int* exitCode);

// The runs of blocks from --from to --to (XBlock indices, default tail and
// head), in ring order. False, with a message reported, on a bad range.
bool selectRuns(const Ring& ring, const Args& args, std::vector<IndexRun>* runs, int* exitCode);
// openRing and selectRuns together: null, with *exitCode set, on failure.
std::unique_ptr<Ring> openSelection(const Args& args, std::vector<IndexRun>* runs, int* exitCode);

// One XBlock read and decoded; `usable` counts the samples its frames carry
// (never more than the count, never more than the decoder's buffer).
struct DecodedBlock {
  uint32_t index = 0;
  BlockHeaderView header{};
  size_t carried = 0;
  size_t usable = 0;
  int32_t samples[rbf::kSampleCapacity];
  uint8_t raw[rbf::XBLOCK_SIZE];
};
bool readAndDecode(const Ring& ring, uint32_t index, DecodedBlock* out);

// "block 7: beyond the end of the file", or "blocks 7 to 9: ..." for a run.
std::string beyondFileText(const IndexRun& run);
// Reports a run of blocks beyond the end of the file; returns kExitProblems.
int reportBeyondFile(const IndexRun& run);
// Warns when a block's frames carry fewer samples than its count (only the
// carried ones are ever shown or exported); true then.
bool warnIfShort(const DecodedBlock& b);

// Reads and decodes the blocks of runs in order, with a progress bar; runs
// of blocks beyond the end of the file go to onBeyond, one call per run.
void forEachBlock(const Ring& ring, const std::vector<IndexRun>& runs, const char* label,
                  const std::function<void(const DecodedBlock&)>& onBlock,
                  const std::function<void(const IndexRun&)>& onBeyond);

// Samples per second of a block: its own rate when positive, else the
// file header's (with its divisor); 0 when neither says.
double samplesPerSecond(const BlockHeaderView& block, double fileRate);
double fileRateOf(const Ring& ring);

}  // namespace inspector
