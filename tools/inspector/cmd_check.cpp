// check: every block of the ring is read and decoded and held against its
// header, its frames and the block before it. Problems (damage) are listed
// with their block index; gaps and overlaps in time are findings, noted
// but no problem unless --strict (an archive often holds a record twice).
#include <cmath>
#include <cstdio>

#include "commands.h"
#include "json_out.h"
#include "utc.h"

namespace inspector {
namespace {

class Checker {
 public:
  // Text goes to standard output at once; for JSON it is kept for the document.
  Checker(double fileRate, bool json, const ContinuityRule& rule, bool strict)
      : fileRate_(fileRate), json_(json), strict_(strict), rule_(rule) {}

  void block(const DecodedBlock& b) {
    ++checked_;
    checkFrames(b);
    checkTimes(b);
  }

  void beyondFile(const IndexRun& r) {
    problem(beyondFileText(r));
    havePrevious_ = false;
  }

  uint64_t checked() const { return checked_; }
  uint64_t problems() const { return problems_; }
  Json& problemList() { return problemList_; }
  Json& noteList() { return noteList_; }

 private:
  void problem(const std::string& text, const Json& block = nullptr) {
    ++problems_;
    if (json_)
      problemList_.push_back({{"block", block}, {"text", text}});
    else
      std::printf("%s\n", text.c_str());
  }
  void problem(uint32_t index, const std::string& text) {
    problem("block " + std::to_string(index) + ": " + text, index);
  }
  // A gap or an overlap: a note, or with --strict a problem.
  void finding(uint32_t index, const std::string& text) {
    if (strict_) return problem(index, text);
    const std::string line = "block " + std::to_string(index) + ": " + text;
    if (json_)
      noteList_.push_back({{"block", index}, {"text", line}});
    else
      std::printf("note: %s\n", line.c_str());
  }

  void checkFrames(const DecodedBlock& b) {
    const uint16_t n = b.header.count;
    const rbf::FrameCensus c = rbf::censusOf(b.raw, n);
    if (c.constantsCoded) problem(b.index, "frame 1 carries data codes in its sample constants (words 1 and 2)");
    if (n == 0) {
      problem(b.index, "holds no samples (count 0)");
    } else if (n > c.differences) {
      problem(b.index, "count " + std::to_string(n) + ", but its frames carry only " + std::to_string(c.differences) +
                           " samples");
    } else if (n > rbf::kSampleCapacity) {
      problem(b.index, "count " + std::to_string(n) + " is more than a block can hold");
    } else if (b.samples[n - 1] != c.lastConstant) {
      problem(b.index, "last-sample constant " + std::to_string(c.lastConstant) + ", but the last decoded sample is " +
                           std::to_string(b.samples[n - 1]));
    }
    if (c.wordsPastCount)
      problem(b.index, "its frames carry " + std::to_string(c.wordsPastCount) + " data words past the count of " +
                           std::to_string(n));
  }

  void checkTimes(const DecodedBlock& b) {
    const BlockHeaderView& h = b.header;
    int64_t start, end;
    const bool timesUsable = toMicros(h.startTime, &start) && toMicros(h.endTime, &end);
    if (!timesUsable) {
      problem(b.index,
              "its times are no usable times (start " + utcOf(h.startTime) + ", end " + utcOf(h.endTime) + ")");
      havePrevious_ = false;
      return;
    }
    if (end < start) problem(b.index, "ends at " + utcOf(h.endTime) + ", before it starts at " + utcOf(h.startTime));
    if (h.rate <= 0) problem(b.index, "sample rate " + std::to_string(h.rate) + " is not a rate");
    if (havePrevious_) {
      const std::string after = " the block before it (" + std::to_string(previousIndex_) + ")";
      if (start <= previousStart_) {
        finding(b.index, "starts at " + utcOf(h.startTime) + ", not after the start of" + after + " at " +
                             utcMicros(previousStart_));
      } else if (start < previousEnd_) {
        finding(b.index,
                "starts at " + utcOf(h.startTime) + ", before the end of" + after + " at " + utcMicros(previousEnd_));
      } else {
        noteGap(b, start);
      }
    }
    havePrevious_ = true;
    previousIndex_ = b.index;
    previousStart_ = start;
    previousEnd_ = end;
  }

  void noteGap(const DecodedBlock& b, int64_t start) {
    const Discontinuity d = rule_.between(previousEnd_, start, samplesPerSecond(b.header, fileRate_));
    if (!d.found || d.seconds < 0) return;
    char text[64];
    std::snprintf(text, sizeof text, "gap of %.6f s before it", d.seconds);
    finding(b.index, text);
  }

  double fileRate_;
  bool json_, strict_;
  ContinuityRule rule_;
  Json problemList_ = Json::array(), noteList_ = Json::array();
  uint64_t checked_ = 0, problems_ = 0;
  bool havePrevious_ = false;
  uint32_t previousIndex_ = 0;
  int64_t previousStart_ = 0, previousEnd_ = 0;
};

}  // namespace

int runCheck(const Args& args) {
  int code = kExitOk;
  const std::string& path = args.positional[0];
  auto ring = openRing(path, &code);
  ContinuityRule rule;
  if (!ring || !continuityRuleOf(args, &rule, &code)) return code;
  const bool json = args.has("--json");
  if (ring->empty() && !json) {
    std::printf("%s: the ring is empty, nothing to check\n", shown(path).c_str());
    return kExitOk;
  }
  Checker checker(fileRateOf(*ring), json, rule, args.has("--strict"));
  forEachBlock(
      *ring, Selection{ring->runs(), {}}, "check", [&](const DecodedBlock& b) { checker.block(b); },
      [&](const IndexRun& r) { checker.beyondFile(r); });
  const uint64_t total = ring->blockCount();
  if (json) {
    printJson({{"file", shown(path)},
               {"blocks", total},
               {"checked", checker.checked()},
               {"tail", ring->tail()},
               {"head", ring->head()},
               {"empty", ring->empty()},
               {"problems", std::move(checker.problemList())},
               {"notes", std::move(checker.noteList())}});
    return checker.problems() ? kExitProblems : kExitOk;
  }
  std::printf("%s: %llu of %llu blocks checked (tail %u to head %u), %llu problem%s\n", shown(path).c_str(),
              static_cast<unsigned long long>(checker.checked()), static_cast<unsigned long long>(total), ring->tail(),
              ring->head(), static_cast<unsigned long long>(checker.problems()), checker.problems() == 1 ? "" : "s");
  return checker.problems() ? kExitProblems : kExitOk;
}

}  // namespace inspector
