// A Y-file header record made from the file header of a ring buffer file.
#pragma once
#include <cstdint>

#include "basert.h"
#include "rbf_layout.h"
#include "yfile_fields.h"

namespace rbf {

// A new record (Y-file header record layout, every block from `alloc`)
// describing the station and sensor of the 134-byte file header. Null when
// the top-level record cannot be allocated. A section that cannot be
// allocated stays a null slot: this library cannot free the blocks already
// taken (that belongs to the ring store), so it hands over a record that is
// still fit for release instead of leaking it.
void* yFileHeaderFromRbf(const uint8_t header[FILE_HEADER_SIZE], yfile::Allocator alloc = baseAlloc);

}  // namespace rbf
