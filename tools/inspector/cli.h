// Command-line plumbing shared by the commands: parsed arguments, exit
// codes, messages, and the steps most commands start with.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ring_view.h"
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

// Writes "rbf-inspect: <message>" to standard error and returns code; the
// message goes out as shown() makes it, its line ends kept.
int fail(int code, const std::string& message);
// A byte string with NULs, line ends and other unprintable bytes as escapes (\0, \n, \xNN).
std::string escaped(const std::string& bytes);
// Text that cannot steer a terminal: valid UTF-8 stays as it is (a name
// such as "Ω.csv" is printed as given), control characters (C0, DEL, C1)
// and bytes that are no UTF-8 become escapes as in escaped(); line ends
// too unless `keepLineEnds`. For names from the command line or a file.
std::string shown(const std::string& text, bool keepLineEnds = false);

bool parseIndex(const std::string& text, uint32_t* out);

// Opens FILE (the first positional argument); on failure reports why (the
// system's reason, or that it is miniSEED) and sets *exitCode.
std::unique_ptr<RingView> openRing(const std::string& path, int* exitCode);
// Why a file cannot be opened: "cannot open the file: <the system's reason>".
std::string unopenableReason(const std::string& path);
// What a miniSEED file given for a ring is told.
constexpr const char* kMseedNotRing = "a miniSEED file, not a ring buffer file; 'rbf-inspect import' makes rings of it";

// A time window from --start to --end (start <= time < end), in
// microseconds since 1970; either may be left out (open on that side); not
// set when neither is given.
struct TimeWindow {
  bool set = false;
  int64_t fromUs = INT64_MIN, toUs = INT64_MAX;  // all time when not set
  bool contains(int64_t us) const { return !set || (us >= fromUs && us < toUs); }
  // Whether a block may hold samples of the window, by its header's times
  // alone (no decoding); a block without usable times is in no window.
  bool mayHold(const BlockHeaderView& block) const;
  // "from ... to ...", "from ... on" or "before ...".
  std::string text() const;
};
// A window that holds no samples of the ring, reported the same way by
// every command: "no samples <window.text()> in the ring"; returns kExitProblems.
int reportEmptyWindow(const TimeWindow& window);
// The window of --start and --end; false with a message reported on a bad time.
bool parseWindow(const Args& args, TimeWindow* window, int* exitCode);

// The blocks a command works on: the runs from --from to --to (XBlock
// indices, default tail and head) in ring order, and the time window.
struct Selection {
  std::vector<IndexRun> runs;
  TimeWindow window;
};
// False, with a message reported, on a bad range or window.
bool select(const RingView& ring, const Args& args, Selection* selection, int* exitCode);
// openRing and select together: null, with *exitCode set, on failure.
std::unique_ptr<RingView> openSelection(const Args& args, Selection* selection, int* exitCode);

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
bool readAndDecode(const RingView& ring, uint32_t index, DecodedBlock* out);

// "block 7: beyond the end of the file", or "blocks 7 to 9: ..." for a run.
std::string beyondFileText(const IndexRun& run);
// Reports a run of blocks beyond the end of the file; returns kExitProblems.
int reportBeyondFile(const IndexRun& run);
// Warns when a block's frames carry fewer samples than its count (only the
// carried ones are ever shown or exported); true then.
bool warnIfShort(const DecodedBlock& b);

// Reads and decodes the selected blocks in order, with a progress bar;
// blocks outside the window are passed over by their header times, before
// any decoding. Runs of blocks beyond the end of the file go to onBeyond,
// one call per run.
void forEachBlock(const RingView& ring, const Selection& selection, const char* label,
                  const std::function<void(const DecodedBlock&)>& onBlock,
                  const std::function<void(const IndexRun&)>& onBeyond);
// The same for headers only: every selected block that can be read, in order.
void forEachHeader(const RingView& ring, const Selection& selection, const char* label,
                   const std::function<void(uint32_t index, const BlockHeaderView&)>& onHeader,
                   const std::function<void(const IndexRun&)>& onBeyond);

// Samples per second of a block: its own rate when positive, else the
// file header's (with its divisor); 0 when neither says.
double samplesPerSecond(const BlockHeaderView& block, double fileRate);
double fileRateOf(const RingView& ring);

// A time option's value; false with a message reported when it is no time.
bool timeOption(const Args& args, const char* name, int64_t* us, int* exitCode);

}  // namespace inspector
