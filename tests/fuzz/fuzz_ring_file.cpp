// Any bytes as a ring buffer file: opening, the checks, the file header
// times and extraction of the blocks the info record names never read past
// the file or a buffer; decoding every block that was read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "le.h"
#include "rbf_reader.h"
#include "steim1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFile("fuzz_ring_file");
  const fuzz::ScratchInput input(path, data, size);

  rbf::ReaderState* s = nullptr;
  const rbf::OpenResult r = rbf::openReader(path.c_str(), &s);
  if ((r == rbf::OpenResult::Ok) != (s != nullptr)) std::abort();
  if (s == nullptr) return 0;
  uint8_t header[rbf::FILE_HEADER_SIZE];
  if (rbf::readFileHeader(s, header)) {
    uint32_t end;
    (void)rbf::endTimeOf(header, &end);
  }
  uint8_t block[rbf::XBLOCK_SIZE];
  int32_t samples[rbf::kSampleCapacity];
  const uint32_t picks[] = {0, 1, s->ulTailIndex, s->ulHeadIndex, s->ulMaxIndex, s->ulHeadIndex + 1};
  for (uint32_t index : picks) {
    if (rbf::readXBlock(s, index, block) == 0) (void)rbf::decodeXBlock(samples, block);
  }
  rbf::closeReader(s);
  return 0;
}
