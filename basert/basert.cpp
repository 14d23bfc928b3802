#include "basert.h"

#include <cstdlib>

extern "C" {

BASERT_API void* baseAlloc(int32_t size, int32_t /*line*/, const char* /*file*/) {
  if (size < 0) return nullptr;
  // malloc(0) may return null; a caller asking for nothing still gets a block.
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

BASERT_API void baseFree(void* block) { std::free(block); }
}
