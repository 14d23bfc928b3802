#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mseed_records.h"
#include "output_file.h"
#include "progress.h"
#include "utc.h"

namespace inspector {

bool Args::has(const std::string& name) const {
  return values.count(name) != 0 || std::find(flags.begin(), flags.end(), name) != flags.end();
}

const std::string* Args::value(const std::string& name) const {
  const auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

int fail(int code, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "rbf-inspect: %s\n", shown(message, true).c_str());
  return code;
}

namespace {

void appendEscape(std::string* out, unsigned char c) {
  if (c == 0) {
    *out += "\\0";
  } else if (c == '\n') {
    *out += "\\n";
  } else {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    *out += buf;
  }
}

// Length of the UTF-8 sequence at `p` (n bytes left) of a character that is
// no control character, or 0 when the bytes there are no such sequence.
size_t printableSequence(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
  size_t len;
  uint32_t cp;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, cp = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, cp = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, cp = c & 0x07u;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = cp >= least[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
  return valid && !(cp >= 0x80 && cp <= 0x9f) ? len : 0;  // C1 controls are escaped too
}

}  // namespace

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7f || c == '\\')
      appendEscape(&out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string shown(const std::string& text, bool keepLineEnds) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    if (keepLineEnds && p[i] == '\n') {
      out += '\n';
      ++i;
    } else if (const size_t len = printableSequence(p + i, n - i)) {
      out.append(text, i, len);
      i += len;
    } else {
      appendEscape(&out, p[i++]);
    }
  }
  return out;
}

bool parseIndex(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::unique_ptr<RingView> openRing(const std::string& path, int* exitCode) {
  rbf::OpenResult r;
  auto ring = RingView::open(path, &r);
  if (ring) return ring;
  if (r == rbf::OpenResult::FileNotExist) {
    *exitCode = fail(kExitCannotRun, path + ": " + unopenableReason(path));
  } else if (startsWithMseed(path)) {
    *exitCode = fail(kExitProblems, path + ": " + kMseedNotRing);
  } else {
    *exitCode = fail(kExitProblems, path + ": not a readable ring buffer file (the reader says \"" + readerMessage(r) +
                                        "\"); 'rbf-inspect info' shows its info record");
  }
  return nullptr;
}

std::string unopenableReason(const std::string& path) {
  std::FILE* f = files::openForReading(path);
  if (!f) return "cannot open the file: " + files::lastError();
  std::fclose(f);
  uint64_t size;
  return fileSizeOf(path, &size) ? "cannot open the file" : "cannot open the file: it is no file";
}

bool TimeWindow::mayHold(const BlockHeaderView& block) const {
  if (!set) return true;
  int64_t start, end;
  return toMicros(block.startTime, &start) && toMicros(block.endTime, &end) && start < toUs && end >= fromUs;
}

bool timeOption(const Args& args, const char* name, int64_t* us, int* exitCode) {
  if (parseTime(*args.value(name), us)) return true;
  *exitCode = fail(kExitCannotRun, std::string(name) +
                                       " wants a UTC time such as 2024-03-01T12:00:00[.5][Z], 2024,061,12:00:00 "
                                       "(day of the year) or seconds since 1970, not '" +
                                       *args.value(name) + "'");
  return false;
}

std::string TimeWindow::text() const {
  if (fromUs == INT64_MIN) return "before " + utcMicros(toUs);
  if (toUs == INT64_MAX) return "from " + utcMicros(fromUs) + " on";
  return "from " + utcMicros(fromUs) + " to " + utcMicros(toUs);
}

int reportEmptyWindow(const TimeWindow& window) {
  return fail(kExitProblems, "no samples " + window.text() + " in the ring");
}

bool parseWindow(const Args& args, TimeWindow* window, int* exitCode) {
  *window = {};
  const bool start = args.has("--start"), end = args.has("--end");
  if (!start && !end) return true;
  if ((start && !timeOption(args, "--start", &window->fromUs, exitCode)) ||
      (end && !timeOption(args, "--end", &window->toUs, exitCode)))
    return false;
  if (window->toUs <= window->fromUs) {
    *exitCode = fail(kExitCannotRun, "--end must come after --start");
    return false;
  }
  window->set = true;
  return true;
}

namespace {

bool selectRuns(const RingView& ring, const Args& args, std::vector<IndexRun>* runs, int* exitCode) {
  if (ring.empty()) {
    runs->clear();
    return true;
  }
  uint32_t from = ring.tail(), to = ring.head();
  for (auto [name, target] : {std::pair{"--from", &from}, std::pair{"--to", &to}}) {
    const std::string* v = args.value(name);
    if (!v) continue;
    uint64_t pos;
    if (!parseIndex(*v, target)) {
      *exitCode = fail(kExitCannotRun, std::string(name) + " wants a block index, not '" + *v + "'");
      return false;
    }
    if (!ring.positionOf(*target, &pos)) {
      *exitCode =
          fail(kExitCannotRun, std::string(name) + " " + *v + " is not in the ring (its blocks run from tail " +
                                   std::to_string(ring.tail()) + " to head " + std::to_string(ring.head()) + ")");
      return false;
    }
  }
  uint64_t a, b;
  ring.positionOf(from, &a);
  ring.positionOf(to, &b);
  if (a > b) {
    *exitCode = fail(kExitCannotRun, "--to " + std::to_string(to) + " comes before --from " + std::to_string(from) +
                                         " in ring order (tail " + std::to_string(ring.tail()) + " to head " +
                                         std::to_string(ring.head()) + ")");
    return false;
  }
  *runs = ring.runsBetween(from, to);
  return true;
}

}  // namespace

bool select(const RingView& ring, const Args& args, Selection* selection, int* exitCode) {
  return parseWindow(args, &selection->window, exitCode) && selectRuns(ring, args, &selection->runs, exitCode);
}

std::unique_ptr<RingView> openSelection(const Args& args, Selection* selection, int* exitCode) {
  auto ring = openRing(args.positional[0], exitCode);
  if (!ring || !select(*ring, args, selection, exitCode)) return nullptr;
  return ring;
}

namespace {

bool readHeaderOf(const RingView& ring, uint32_t index, DecodedBlock* out) {
  out->index = index;
  if (!ring.readBlock(index, out->raw)) return false;
  out->header = parseBlockHeader(out->raw);
  return true;
}

void decode(DecodedBlock* out) {
  rbf::decodeXBlock(out->samples, out->raw);
  out->carried = rbf::censusOf(out->raw, out->header.count).differences;
  out->usable = std::min({rbf::usableSamples(out->header.count), out->carried});
}

// Walks the selected blocks: each readable one goes to onRead, which says
// whether it was taken; runs beyond the file go to onBeyond.
void walk(const RingView& ring, const Selection& selection, const char* label, DecodedBlock* b,
          const std::function<void(DecodedBlock&)>& onRead, const std::function<void(const IndexRun&)>& onBeyond) {
  uint64_t total = 0, done = 0;
  for (const IndexRun& r : selection.runs) total += r.size();
  Progress progress(label, total);
  for (const IndexRun& r : selection.runs) {
    IndexRun part;
    if (ring.reachablePart(r, &part)) {
      for (uint64_t i = part.first; i <= part.last; ++i) {
        const auto index = static_cast<uint32_t>(i);
        if (readHeaderOf(ring, index, b))
          onRead(*b);
        else
          onBeyond({index, index});
        progress.update(++done);
      }
    }
    if (ring.beyondPart(r, &part)) {
      onBeyond(part);
      done += part.size();
    }
  }
}

}  // namespace

bool readAndDecode(const RingView& ring, uint32_t index, DecodedBlock* out) {
  if (!readHeaderOf(ring, index, out)) return false;
  decode(out);
  return true;
}

std::string beyondFileText(const IndexRun& r) {
  if (r.first == r.last) return "block " + std::to_string(r.first) + ": beyond the end of the file";
  return "blocks " + std::to_string(r.first) + " to " + std::to_string(r.last) + ": beyond the end of the file (" +
         std::to_string(r.size()) + " blocks)";
}

int reportBeyondFile(const IndexRun& r) { return fail(kExitProblems, beyondFileText(r)); }

bool warnIfShort(const DecodedBlock& b) {
  if (b.usable == b.header.count) return false;
  fail(kExitProblems, "block " + std::to_string(b.index) + ": count " + std::to_string(b.header.count) +
                          ", but its frames carry " + std::to_string(b.carried) + " samples; " +
                          std::to_string(b.usable) + " taken");
  return true;
}

void forEachBlock(const RingView& ring, const Selection& selection, const char* label,
                  const std::function<void(const DecodedBlock&)>& onBlock,
                  const std::function<void(const IndexRun&)>& onBeyond) {
  auto b = std::make_unique<DecodedBlock>();
  walk(
      ring, selection, label, b.get(),
      [&](DecodedBlock& block) {
        if (!selection.window.mayHold(block.header)) return;
        decode(&block);
        onBlock(block);
      },
      onBeyond);
}

void forEachHeader(const RingView& ring, const Selection& selection, const char* label,
                   const std::function<void(uint32_t index, const BlockHeaderView&)>& onHeader,
                   const std::function<void(const IndexRun&)>& onBeyond) {
  auto b = std::make_unique<DecodedBlock>();
  walk(
      ring, selection, label, b.get(),
      [&](DecodedBlock& block) {
        if (selection.window.mayHold(block.header)) onHeader(block.index, block.header);
      },
      onBeyond);
}

double samplesPerSecond(const BlockHeaderView& block, double fileRate) {
  return block.rate > 0 ? block.rate : fileRate;
}

double fileRateOf(const RingView& ring) {
  uint8_t raw[rbf::FILE_HEADER_SIZE];
  return ring.readHeader(raw) ? parseFileHeader(raw).rate() : 0.0;
}

}  // namespace inspector
