// blocks, samples and export-csv: the ring's blocks with their times, and
// their decoded samples as text or CSV.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "utc.h"

namespace inspector {
namespace {

constexpr const char* kCsvHeader = "index,sample,epoch,utc,value\n";

std::string rateText(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", rate);
  return buf;
}

// Time of sample k of a block, or false when the block gives no usable rate.
bool sampleTime(const DecodedBlock& b, double rate, size_t k, double* t) {
  if (!(rate > 0)) return false;
  *t = b.header.startTime + static_cast<double>(k) / rate;
  int64_t us;
  return toMicros(*t, &us);
}

void writeCsvRows(std::FILE* out, const DecodedBlock& b, double fileRate) {
  const double rate = samplesPerSecond(b.header, fileRate);
  for (size_t k = 0; k < b.usable; ++k) {
    double t;
    if (sampleTime(b, rate, k, &t))
      std::fprintf(out, "%u,%zu,%.6f,%s,%d\n", b.index, k, t, utcOf(t).c_str(), b.samples[k]);
    else
      std::fprintf(out, "%u,%zu,,,%d\n", b.index, k, b.samples[k]);
  }
}

}  // namespace

int runBlocks(const Args& args) {
  int code = kExitOk;
  std::vector<IndexRun> runs;
  auto ring = openSelection(args, &runs, &code);
  if (!ring) return code;
  if (runs.empty()) {
    std::printf("The ring is empty.\n");
    return kExitOk;
  }
  std::printf("%10s  %-27s  %-27s  %7s  %s\n", "index", "start (UTC)", "end (UTC)", "samples", "rate");
  forEachBlock(
      *ring, runs, "blocks",
      [](const DecodedBlock& b) {
        std::printf("%10u  %-27s  %-27s  %7u  %d\n", b.index, utcOf(b.header.startTime).c_str(),
                    utcOf(b.header.endTime).c_str(), b.header.count, b.header.rate);
      },
      [&](const IndexRun& r) { code = reportBeyondFile(r); });
  return code;
}

int runSamples(const Args& args) {
  int code = kExitOk;
  auto ring = openRing(args.positional[0], &code);
  if (!ring) return code;
  uint32_t index;
  uint64_t pos;
  if (!parseIndex(*args.value("--block"), &index))
    return fail(kExitCannotRun, "--block wants a block index, not '" + *args.value("--block") + "'");
  if (!ring->positionOf(index, &pos))
    return fail(kExitCannotRun, "block " + std::to_string(index) + " is not in the ring" +
                                    (ring->empty() ? std::string(" (the ring is empty)")
                                                   : " (its blocks run from tail " + std::to_string(ring->tail()) +
                                                         " to head " + std::to_string(ring->head()) + ")"));
  auto b = std::make_unique<DecodedBlock>();
  if (!readAndDecode(*ring, index, b.get())) return reportBeyondFile({index, index});
  if (warnIfShort(*b)) code = kExitProblems;
  const double fileRate = fileRateOf(*ring);
  if (args.has("--csv")) {
    std::fputs(kCsvHeader, stdout);
    writeCsvRows(stdout, *b, fileRate);
    return code;
  }
  const double rate = samplesPerSecond(b->header, fileRate);
  std::printf("Block %u: %u samples from %s at %s samples/s\n", index, b->header.count,
              utcOf(b->header.startTime).c_str(), rateText(rate).c_str());
  for (size_t k = 0; k < b->usable; ++k) {
    double t;
    std::printf("%6zu  %-27s  %d\n", k, sampleTime(*b, rate, k, &t) ? utcOf(t).c_str() : "-", b->samples[k]);
  }
  return code;
}

int runExportCsv(const Args& args) {
  int code = kExitOk;
  std::vector<IndexRun> runs;
  auto ring = openSelection(args, &runs, &code);
  if (!ring) return code;
  const std::string& outPath = args.positional[1];
  const bool toStdout = outPath == "-";
  std::FILE* out = toStdout ? stdout : std::fopen(outPath.c_str(), "wb");
  if (!out) return fail(kExitCannotRun, outPath + ": cannot write the file");
  std::fputs(kCsvHeader, out);

  const double fileRate = fileRateOf(*ring);
  uint64_t blocks = 0, samples = 0;
  forEachBlock(
      *ring, runs, "export",
      [&](const DecodedBlock& b) {
        if (warnIfShort(b)) code = kExitProblems;
        writeCsvRows(out, b, fileRate);
        samples += b.usable;
        ++blocks;
      },
      [&](const IndexRun& r) { code = reportBeyondFile(r); });
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (!toStdout && std::fclose(out) != 0) return fail(kExitCannotRun, outPath + ": cannot write the file");
  if (!written) return fail(kExitCannotRun, outPath + ": cannot write the file");
  if (!toStdout)
    std::printf("%llu samples of %llu blocks written to %s\n", static_cast<unsigned long long>(samples),
                static_cast<unsigned long long>(blocks), outPath.c_str());
  return code;
}

}  // namespace inspector
