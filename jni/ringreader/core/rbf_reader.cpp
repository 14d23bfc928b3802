#include "rbf_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "le.h"
#include "shared_file.h"

namespace rbf {

const char* openMessage(OpenResult r) {
  switch (r) {
    case OpenResult::Ok:
      return nullptr;
    case OpenResult::FileNotExist:
      return "file not exist\n";
    case OpenResult::NoMemory:
      return "No enought memory\n";
    case OpenResult::InfoSeekFailed:
      return "RINGBUFFINFO_OFFSET error seek\n";
    case OpenResult::InfoReadFailed:
      return "!!RINGBUFFINFO_OFFSET error read here!!!\n";
    case OpenResult::IndexOutOfRange:
      return "INdex out of range\n";
    case OpenResult::IndexOffsetWrong:
      return "RINGBUFFINDEX_OFFSET error \n";
    case OpenResult::DataOffsetWrong:
      return "ulDataOffset error \n ";
  }
  return nullptr;
}

// Runs the checks of an info record in their fixed order.
static OpenResult checkInfo(const ReaderState& s) {
  if (s.ulHeadIndex > s.ulMaxIndex || s.ulTailIndex > s.ulMaxIndex) return OpenResult::IndexOutOfRange;
  if (s.ulIndexOffset != RINGBUFFINDEX_OFFSET) return OpenResult::IndexOffsetWrong;
  if (s.ulDataOffset != dataOffsetFor(s.ulMaxIndex)) return OpenResult::DataOffsetWrong;
  return OpenResult::Ok;
}

// Every read of the file is one positional read (readAt): no seek comes
// first, so the only way reading the info record fails is a short file.
static OpenResult readInfo(std::FILE* f, ReaderState* s) {
  uint8_t info[INFO_RECORD_SIZE];
  if (!readAt(f, RINGBUFFINFO_OFFSET, info, sizeof info)) return OpenResult::InfoReadFailed;
  s->ulHeadIndex = LE_GET(info, InfoRecord, ulHeadIndex);
  s->ulTailIndex = LE_GET(info, InfoRecord, ulTailIndex);
  s->ulMaxIndex = LE_GET(info, InfoRecord, ulMaxIndex);
  s->ulDataOffset = LE_GET(info, InfoRecord, ulDataOffset);
  s->ulIndexOffset = LE_GET(info, InfoRecord, ulIndexOffset);
  return checkInfo(*s);
}

OpenResult openReader(const char* path, ReaderState** out) {
  if (path == nullptr) return OpenResult::FileNotExist;
  std::FILE* f = openSharedForReading(path);
  if (f == nullptr) return OpenResult::FileNotExist;
  auto* s = new (std::nothrow) ReaderState{};
  if (s == nullptr) {
    std::fclose(f);
    return OpenResult::NoMemory;
  }
  const OpenResult r = readInfo(f, s);
  if (r != OpenResult::Ok) {
    std::fclose(f);
    delete s;
    return r;
  }
  const size_t len = std::min(std::strlen(path), sizeof s->szFileName);
  std::memcpy(s->szFileName, path, len);  // the rest is already zero
  s->pStream = f;
  *out = s;
  return OpenResult::Ok;
}

void closeReader(ReaderState* state) {
  if (state == nullptr) return;
  if (state->pStream) std::fclose(state->pStream);
  delete state;
}

bool readFileHeader(ReaderState* state, uint8_t header[FILE_HEADER_SIZE]) {
  return readAt(state->pStream, 0, header, FILE_HEADER_SIZE);
}

uint32_t startTimeOf(const uint8_t header[FILE_HEADER_SIZE]) { return LE_GET(header, FileHeader, ulStartTime); }

bool endTimeOf(const uint8_t header[FILE_HEADER_SIZE], uint32_t* end) {
  const uint32_t rate = LE_GET(header, FileHeader, usSampleRate);
  if (rate == 0) return false;
  const uint32_t count = LE_GET(header, FileHeader, ulSampleCount);
  *end = startTimeOf(header) + (count - 1u) / rate;
  return true;
}

int readXBlock(ReaderState* state, uint32_t index, uint8_t block[XBLOCK_SIZE]) {
  const uint32_t offset = state->ulDataOffset + index * XBLOCK_SIZE;
  return readAt(state->pStream, offset, block, XBLOCK_SIZE) ? 0 : -1;
}

}  // namespace rbf
