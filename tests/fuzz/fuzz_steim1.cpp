// Any 4096 bytes as an XBlock: the decoder stays inside its buffer, returns
// the header's count and agrees sample for sample with the reference decoder.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "steim1.h"
#include "steim1_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[rbf::XBLOCK_SIZE] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  // Exactly the buffer's size on the heap, so one sample too many is caught.
  std::unique_ptr<int32_t[]> out(new int32_t[rbf::kSampleCapacity]);
  const uint16_t n = rbf::decodeXBlock(out.get(), block);
  if (n != (block[30] | block[31] << 8)) std::abort();
  const auto expected = testsupport::referenceDecode(block, rbf::kSampleCapacity);
  if (expected.size() != rbf::usableSamples(n)) std::abort();
  if (!expected.empty() && std::memcmp(expected.data(), out.get(), expected.size() * sizeof(int32_t)) != 0)
    std::abort();
  return 0;
}
