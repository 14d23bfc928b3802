// gaps: the gaps and overlaps between blocks that follow each other in ring
// order, with the times of the samples on either side and their length, by
// the continuity rule of every command (continuity.h).
#include <cmath>
#include <cstdio>

#include "commands.h"
#include "json_out.h"
#include "utc.h"

namespace inspector {

int runGaps(const Args& args) {
  int code = kExitOk;
  Selection selection;
  auto ring = openSelection(args, &selection, &code);
  ContinuityRule rule;
  if (!ring || !continuityRuleOf(args, &rule, &code)) return code;
  const bool json = args.has("--json");
  const double fileRate = fileRateOf(*ring);
  std::unique_ptr<JsonArrayWriter> list;
  if (json)
    list = std::make_unique<JsonArrayWriter>();
  else
    std::printf("%-7s  %10s  %10s  %-27s  %-27s  %14s  %10s\n", "kind", "before", "after", "last sample (UTC)",
                "next sample (UTC)", "seconds", "samples");
  bool havePrevious = false, any = false;
  uint32_t previousIndex = 0;
  int64_t previousEnd = 0;
  uint64_t gaps = 0, overlaps = 0;
  double gapSeconds = 0, overlapSeconds = 0;
  forEachHeader(
      *ring, selection, "gaps",
      [&](uint32_t index, const BlockHeaderView& h) {
        any = true;
        int64_t start, end;
        if (!toMicros(h.startTime, &start) || !toMicros(h.endTime, &end)) {
          havePrevious = false;  // 'check' reports such blocks
          return;
        }
        const Discontinuity d =
            havePrevious ? rule.between(previousEnd, start, samplesPerSecond(h, fileRate)) : Discontinuity{};
        havePrevious = true;
        const uint32_t before = previousIndex;
        previousIndex = index;
        previousEnd = end;
        if (!d.found) return;
        const bool gap = d.seconds > 0;
        const char* kind = gap ? "gap" : "overlap";
        (gap ? gaps : overlaps) += 1;
        (gap ? gapSeconds : overlapSeconds) += std::fabs(d.seconds);
        if (json) {
          list->add({{"kind", kind},
                     {"before", before},
                     {"after", index},
                     {"last", timeJsonMicros(d.lastUs)},
                     {"next", timeJsonMicros(d.nextUs)},
                     {"seconds", d.seconds},
                     {"samples", d.samples}});
          return;
        }
        std::printf("%-7s  %10u  %10u  %-27s  %-27s  %14.6f  %10.1f\n", kind, before, index,
                    utcMicros(d.lastUs).c_str(), utcMicros(d.nextUs).c_str(), d.seconds, d.samples);
      },
      [&](const IndexRun& r) {
        havePrevious = false;
        code = reportBeyondFile(r);
      });
  if (!json)
    std::printf("%llu gap%s (%.6f s), %llu overlap%s (%.6f s)\n", static_cast<unsigned long long>(gaps),
                gaps == 1 ? "" : "s", gapSeconds, static_cast<unsigned long long>(overlaps), overlaps == 1 ? "" : "s",
                overlapSeconds);
  if (selection.window.set && !any) return reportEmptyWindow(selection.window);
  return code;
}

}  // namespace inspector
