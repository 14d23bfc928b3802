// A straightforward Steim-1 decoder written from the format's definition, one
// difference at a time with every check spelled out: the reference that the
// fast decoder is compared with (differential tests and fuzzing).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The samples decodeXBlock must produce for block (4096 bytes): the header's
// count of them, capped at `capacity`, with 0 where no difference reached.
std::vector<int32_t> referenceDecode(const uint8_t* block, size_t capacity);

}  // namespace testsupport
