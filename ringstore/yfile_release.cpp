#include "basert.h"
#include "ringstore.h"
#include "yfile_record.h"

extern "C" RINGSTORE_API void rsReleaseYFileHeader(void* record) {
  if (record == nullptr) return;
  for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot) baseFree(yfile::sectionOf(record, slot));
  baseFree(record);
}
