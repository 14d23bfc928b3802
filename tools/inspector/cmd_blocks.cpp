// blocks, samples and export-csv: the ring's blocks with their times, and
// their decoded samples as text or CSV.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "csv.h"
#include "json_out.h"
#include "output_file.h"
#include "utc.h"

namespace inspector {
namespace {

std::string rateText(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", rate);
  return buf;
}

std::string notInRing(const RingView& ring, uint32_t index) {
  return "block " + std::to_string(index) + " is not in the ring" +
         (ring.empty() ? std::string(" (the ring is empty)")
                       : " (its blocks run from tail " + std::to_string(ring.tail()) + " to head " +
                             std::to_string(ring.head()) + ")");
}

// Samples as text: a line per block, then one per sample in the window;
// returns the samples shown.
size_t printSamples(const DecodedBlock& b, double rate, const TimeWindow& window) {
  std::printf("Block %u: %u samples from %s at %s samples/s\n", b.index, b.header.count,
              utcOf(b.header.startTime).c_str(), rateText(rate).c_str());
  const SampleClock clock(b.header.startTime, rate);
  size_t shownSamples = 0;
  for (size_t k = 0; k < b.usable; ++k) {
    int64_t us;
    const bool timed = clock.micros(k, &us);
    if (window.set && !(timed && window.contains(us))) continue;
    std::printf("%6zu  %-27s  %d\n", k, timed ? utcMicros(us).c_str() : "-", b.samples[k]);
    ++shownSamples;
  }
  return shownSamples;
}

}  // namespace

int runBlocks(const Args& args) {
  int code = kExitOk;
  Selection selection;
  auto ring = openSelection(args, &selection, &code);
  if (!ring) return code;
  const auto beyond = [&](const IndexRun& r) { code = reportBeyondFile(r); };
  uint64_t listed = 0;
  const auto emptyWindow = [&] {
    return selection.window.set && listed == 0 ? reportEmptyWindow(selection.window) : code;
  };
  if (args.has("--json")) {
    JsonArrayWriter list;
    forEachHeader(
        *ring, selection, "blocks",
        [&](uint32_t index, const BlockHeaderView& h) {
          list.add(blockJson(index, h));
          ++listed;
        },
        beyond);
    return emptyWindow();
  }
  if (selection.runs.empty() && !selection.window.set) {
    std::printf("The ring is empty.\n");
    return kExitOk;
  }
  std::printf("%10s  %-27s  %-27s  %7s  %s\n", "index", "start (UTC)", "end (UTC)", "samples", "rate");
  forEachHeader(
      *ring, selection, "blocks",
      [&](uint32_t index, const BlockHeaderView& h) {
        std::printf("%10u  %-27s  %-27s  %7u  %d\n", index, utcOf(h.startTime).c_str(), utcOf(h.endTime).c_str(),
                    h.count, h.rate);
        ++listed;
      },
      beyond);
  return emptyWindow();
}

// One block by --block, or the blocks of a window (and of --from/--to).
int runSamples(const Args& args) {
  int code = kExitOk;
  Selection selection;
  auto ring = openSelection(args, &selection, &code);
  if (!ring) return code;
  if (const std::string* v = args.value("--block")) {
    uint32_t index;
    uint64_t pos;
    if (!parseIndex(*v, &index)) return fail(kExitCannotRun, "--block wants a block index, not '" + *v + "'");
    if (!ring->positionOf(index, &pos)) return fail(kExitCannotRun, notInRing(*ring, index));
    if (!ring->reachable(index)) return reportBeyondFile({index, index});
    selection.runs = {{index, index}};
  } else if (!selection.window.set) {
    return fail(kExitCannotRun, "samples needs --block or a time window (--start, --end or both)");
  }
  const double fileRate = fileRateOf(*ring);
  const bool csv = args.has("--csv");
  CsvWriter writer(stdout);
  if (csv) writer.header();
  uint64_t rows = 0;
  forEachBlock(
      *ring, selection, "samples",
      [&](const DecodedBlock& b) {
        if (warnIfShort(b)) code = kExitProblems;
        const double rate = samplesPerSecond(b.header, fileRate);
        rows += csv ? writer.block(b, rate, selection.window) : printSamples(b, rate, selection.window);
      },
      [&](const IndexRun& r) { code = reportBeyondFile(r); });
  return selection.window.set && rows == 0 ? reportEmptyWindow(selection.window) : code;
}

int runExportCsv(const Args& args) {
  int code = kExitOk;
  Selection selection;
  auto ring = openSelection(args, &selection, &code);
  if (!ring) return code;
  auto out = OutputFile::open(args.positional[1], {args.positional[0]}, &code);
  if (!out) return code;
  CsvWriter writer(out->stream());
  writer.header();
  const double fileRate = fileRateOf(*ring);
  uint64_t blocks = 0, rows = 0;
  forEachBlock(
      *ring, selection, "export",
      [&](const DecodedBlock& b) {
        if (warnIfShort(b)) code = kExitProblems;
        rows += writer.block(b, samplesPerSecond(b.header, fileRate), selection.window);
        ++blocks;
      },
      [&](const IndexRun& r) { code = reportBeyondFile(r); });
  if (selection.window.set && rows == 0) return reportEmptyWindow(selection.window);  // no file made
  if (!out->commit(&code)) return code;
  if (!out->toStdout())
    std::printf("%llu samples of %llu blocks written to %s\n", static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(blocks), shown(out->target()).c_str());
  return code;
}

}  // namespace inspector
