#pragma once
#include "rbf_layout.h"
#include "ringstore.h"

namespace ringstore {

// Sets the thirteen slots of a top-level record to null.
void clearYFileHeader(void* record);

// Fills a bare top-level Y-file header record from a ring buffer file header:
// clears its slots, then allocates and fills the seven sections through
// baseAlloc. RS_NO_MEMORY when an allocation fails (the record then holds the
// sections made so far, fit for rsReleaseYFileHeader); RS_BAD_ARGUMENT for a null record.
RsStatus fillYFileHeader(const uint8_t header[rbf::FILE_HEADER_SIZE], void* record);

}  // namespace ringstore
