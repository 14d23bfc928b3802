#include <cstddef>
#include <cstring>

#include "basert.h"
#include "ringstore.h"
#include "yfile_record.h"

extern "C" RINGSTORE_API void rsReleaseYFileHeader(void* record) {
  if (record == nullptr) return;
  // A copy of the address that Java still holds then no longer reads as a record.
  if (uint8_t* id = yfile::sectionOf(record, yfile::kFileIdentification))
    std::memset(id + offsetof(yfile::FileIdentification, formatName), 0, sizeof(yfile::FileIdentification::formatName));
  for (unsigned slot = 0; slot < yfile::kSlotCount; ++slot) {
    baseFree(yfile::sectionOf(record, slot));
    yfile::setSection(record, slot, nullptr);
  }
  baseFree(record);
}
