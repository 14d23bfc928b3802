// The reader of one open ring buffer file: opening and checking it, the file
// header, and single XBlocks. No JVM needed; Zerk32DataRbfReader.cpp is the
// JNI glue around it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "rbf_layout.h"

namespace rbf {

// Reader state: the info record as read at open time, with the stream and the
// path in place of its first two fields. Indices and offsets are never refreshed.
struct ReaderState {
  std::FILE* pStream;
  char szFileName[255];  // first 255 bytes of the path, zero-padded, no terminator if full
  uint32_t ulHeadIndex;
  uint32_t ulTailIndex;
  uint32_t ulMaxIndex;
  uint32_t ulDataOffset;
  uint32_t ulIndexOffset;
};

// Outcome of openReader, in the order the checks run; the first failure wins.
enum class OpenResult {
  Ok,
  FileNotExist,
  NoMemory,
  InfoSeekFailed,  // its message stays; positional reads have no seek step that could fail
  InfoReadFailed,
  IndexOutOfRange,
  IndexOffsetWrong,
  DataOffsetWrong,
};

// The exact text written to standard output for a failed open (null for Ok).
const char* openMessage(OpenResult r);

// Opens and checks path; on Ok *out is a new reader state (closeReader frees it).
// Nothing stays open or allocated on failure.
OpenResult openReader(const char* path, ReaderState** out);
void closeReader(ReaderState* state);

// The 134-byte file header, read afresh at offset 0. True when all of it was read.
bool readFileHeader(ReaderState* state, uint8_t header[FILE_HEADER_SIZE]);

// ulStartTime of a file header.
uint32_t startTimeOf(const uint8_t header[FILE_HEADER_SIZE]);

// End time of a file header in unsigned 32-bit arithmetic:
// ulStartTime + (ulSampleCount - 1) / usSampleRate. False when the rate is 0.
bool endTimeOf(const uint8_t header[FILE_HEADER_SIZE], uint32_t* end);

// Reads XBlock `index` (offset ulDataOffset + index * 4096, wrapping modulo
// 2^32) into block with one positional read. 0 on success, -1 when the offset
// is 2^31 or more or the block is short.
int readXBlock(ReaderState* state, uint32_t index, uint8_t block[XBLOCK_SIZE]);

}  // namespace rbf
