#include "rbf_bridge.h"

#include "basert.h"
#include "yfile_record.h"

namespace rbfbridge {

void* readYFileHeader(RsRing* ring) {
  // Not cleared here: the store owns the record's slots from the start.
  void* record = BASE_ALLOC(static_cast<int32_t>(yfile::kTopLevelSize));
  if (record == nullptr) return nullptr;
  if (rsReadYFileHeader(ring, record) == RS_OK) return record;
  rsReleaseYFileHeader(record);
  return nullptr;
}

}  // namespace rbfbridge
