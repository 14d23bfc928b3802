#include "mseed_records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli.h"
#include "output_file.h"

namespace inspector {
namespace {

constexpr size_t kFixedHeader = 48;  // bytes of a record's fixed section of data header
constexpr size_t kReadChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// The record libmseed parses into, freed by libmseed.
struct ParsedRecord {
  MSRecord* msr = nullptr;
  ~ParsedRecord() { msr_free(&msr); }
};

// The bytes of a file from a moving position on, read in chunks.
class ByteWindow {
 public:
  explicit ByteWindow(std::FILE* f) : file_(f) {}
  // At least n bytes from the position when the file has them; returns how
  // many there are (fewer only at the end of the file or on a read error).
  size_t have(size_t n) {
    if (end_ - begin_ >= n) return end_ - begin_;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() < n) buffer_.resize(std::max(n, kReadChunk));
    while (end_ < n && !ended_) {
      const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
      end_ += got;
      if (got == 0) {
        ended_ = true;
        error_ = std::ferror(file_) ? errno : 0;
      }
    }
    return end_;
  }
  char* data() { return buffer_.data() + begin_; }
  void consume(size_t n) {
    begin_ += n;
    offset_ += n;
  }
  uint64_t offset() const { return offset_; }
  int error() const { return error_; }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  uint64_t offset_ = 0;  // of data() in the file
  bool ended_ = false;
  int error_ = 0;
};

StreamCodes codesOf(const MSRecord* msr) { return {msr->network, msr->station, msr->location, msr->channel}; }

// Why a record's header does not fit its data; empty when it does.
std::string countProblem(const MSRecord* msr) {
  const int64_t offset = msr->fsdh ? msr->fsdh->data_offset : 0;
  if (offset < static_cast<int64_t>(kFixedHeader) || offset >= msr->reclen)
    return "its data begin at byte " + std::to_string(offset) + ", outside its " + std::to_string(msr->reclen) +
           " bytes";
  const int64_t bytes = msr->reclen - offset;
  const int64_t most = sampleCapacity(msr->encoding, bytes);
  if (most >= 0 && msr->samplecnt > most)
    return "declares " + std::to_string(msr->samplecnt) + " samples, but its " + std::to_string(bytes) +
           " data bytes of " + ms_encodingstr(msr->encoding) + " hold at most " + std::to_string(most);
  return "";
}

}  // namespace

int64_t sampleCapacity(int8_t encoding, int64_t dataBytes) {
  // A Steim frame is 16 words, the first of them the nibbles; frame 1 also
  // carries the first and last sample. Steim-1 packs at most 4 differences
  // into a word, Steim-2 at most 7.
  const int64_t frames = dataBytes / 64, words = frames > 0 ? 15 * frames - 2 : 0;
  switch (encoding) {
    case DE_ASCII:
      return dataBytes;
    case DE_INT16:
      return dataBytes / 2;
    case DE_INT32:
    case DE_FLOAT32:
      return dataBytes / 4;
    case DE_FLOAT64:
      return dataBytes / 8;
    case DE_STEIM1:
      return 4 * words;
    case DE_STEIM2:
      return 7 * words;
    default:
      return -1;
  }
}

int forEachMseedRecord(const std::string& path, const std::string& label,
                       const std::function<bool(const StreamCodes&)>& wanted,
                       const std::function<int(const MseedRecord&)>& onRecord) {
  std::unique_ptr<std::FILE, FileCloser> file(files::openForReading(path));
  if (!file) return fail(kExitCannotRun, label + ": cannot open the file: " + files::lastError());
  ParsedRecord record;
  MSRecord*& msr = record.msr;
  ByteWindow bytes(file.get());
  uint64_t number = 0;
  for (;;) {
    size_t available = bytes.have(kReadChunk);
    if (bytes.error()) return fail(kExitCannotRun, label + ": reading failed: " + files::errnoText(bytes.error()));
    if (available == 0) return kExitOk;
    const std::string at = label + ": byte " + std::to_string(bytes.offset());
    const int parsed = msr_parse(bytes.data(), static_cast<int>(available), &msr, -1, 0, 0);
    if (parsed > 0) {
      // A record longer than what is there: more bytes, or the file ends inside it.
      const size_t wantedBytes = available + static_cast<size_t>(parsed);
      if (wantedBytes > MAXRECLEN || bytes.have(wantedBytes) < wantedBytes)
        return fail(kExitProblems, at + ": the file ends inside a record, after record " + std::to_string(number));
      continue;
    }
    if (parsed == MS_NOTSEED) {
      bytes.consume(MINRECLEN < available ? MINRECLEN : available);  // no data record here: on to the next
      continue;
    }
    if (parsed < 0)
      return fail(kExitProblems, at + ", after record " + std::to_string(number) + ": " + ms_errorstr(parsed));
    const size_t reclen = static_cast<size_t>(msr->reclen);
    const MseedRecord r{msr, codesOf(msr),
                        label + ": record " + std::to_string(++number) + " (" + escapedId(codesOf(msr)) + ")"};
    if (msr->samplecnt > 0) {
      const std::string codeProblem = streamCodesProblem(r.codes);
      if (!codeProblem.empty()) return fail(kExitProblems, r.where + ": " + codeProblem + "; nothing written");
      const std::string countIssue = countProblem(msr);
      if (!countIssue.empty()) return fail(kExitProblems, r.where + ": " + countIssue + "; nothing written");
      if (wanted(r.codes)) {
        const int decoded = msr_parse(bytes.data(), static_cast<int>(reclen), &msr, msr->reclen, 1, 0);
        if (decoded != MS_NOERROR)
          return fail(kExitProblems, r.where + ": its samples cannot be decoded: " + ms_errorstr(decoded));
        if (msr->numsamples != msr->samplecnt)
          return fail(kExitProblems, r.where + ": declares " + std::to_string(msr->samplecnt) +
                                         " samples, but its data decode to " + std::to_string(msr->numsamples));
      }
      const int code = onRecord(r);
      if (code != kExitOk) return code;
    }
    bytes.consume(reclen);
  }
}

bool startsWithMseed(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(files::openForReading(path));
  if (!file) return false;
  char head[512];
  const size_t n = std::fread(head, 1, sizeof head, file.get());
  return n >= kFixedHeader && ms_detect(head, static_cast<int>(n)) >= 0;
}

}  // namespace inspector
