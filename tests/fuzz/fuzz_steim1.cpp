// Any 4096 bytes as an XBlock: every decoder variant this CPU runs stays
// inside its buffer, returns the header's count and agrees sample for sample
// with the reference decoder.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "le.h"
#include "rbf_layout.h"
#include "steim1.h"
#include "steim1_reference.h"

namespace {

uint16_t headerCount(const uint8_t* block) { return LE_GET(block, rbf::XBlockHeader, usNumberOfSamples); }

// Exactly as many samples as the count allows on the heap, so one sample
// too many is caught.
void checkVariant(rbf::Steim1Variant v, const uint8_t* block, const std::vector<int32_t>& expected) {
  std::unique_ptr<int32_t[]> out(new int32_t[expected.empty() ? 1 : expected.size()]);
  const uint16_t n = rbf::decodeXBlockWith(v, out.get(), block);
  if (n != headerCount(block)) std::abort();
  if (expected.size() != rbf::usableSamples(n)) std::abort();
  if (!expected.empty() && std::memcmp(expected.data(), out.get(), expected.size() * sizeof(int32_t)) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[rbf::XBLOCK_SIZE] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  const auto expected = testsupport::referenceDecode(block, rbf::kSampleCapacity);
  for (rbf::Steim1Variant v : rbf::kSteim1Variants)
    if (rbf::variantRuns(v)) checkVariant(v, block, expected);
  // And the one decodeXBlock uses, into a buffer of the full capacity.
  std::unique_ptr<int32_t[]> full(new int32_t[rbf::kSampleCapacity]);
  if (rbf::decodeXBlock(full.get(), block) != headerCount(block)) std::abort();
  if (!expected.empty() && std::memcmp(expected.data(), full.get(), expected.size() * sizeof(int32_t)) != 0)
    std::abort();
  return 0;
}
