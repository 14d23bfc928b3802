// Any bytes as a ring store file: opening (with its commit and index
// checks), reading every kind of record back, finding by time and filling a
// Y-file header never read past the file or a buffer, whatever the file says.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "basert.h"
#include "ringstore.h"
#include "yfile_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_ring_store." + std::to_string(getpid()) + ".rbf";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  RsRing* ring = nullptr;
  if (rsOpenRingBuffer(path.c_str(), &ring, 0) != RS_OK) {
    if (ring != nullptr) std::abort();  // a failed open leaves the handle alone
    return 0;
  }
  uint8_t packet[RS_PACKET_SIZE];
  for (uint32_t e = 0; e <= ring->maxEntry && e < 8; ++e) (void)rsReadPacket(ring, packet, static_cast<int32_t>(e));
  for (int i = 0; i < 16 && rsReadNextPacket(ring, packet) == RS_OK; ++i) {
  }
  if (rsFindFirstPacket(ring, packet, 0, 0xFFFFFFFFu) == RS_OK) {
    for (int i = 0; i < 16 && rsFindNextPacket(ring, packet, 0, 0xFFFFFFFFu) == RS_OK; ++i) {
    }
  }
  uint32_t t;
  (void)rsGetIndexTime(ring, static_cast<int32_t>(ring->newestEntry), &t);
  uint8_t label[RS_SOH_LABEL_SIZE];
  for (int32_t c = 0; c < static_cast<int32_t>(RS_MAX_SOH_LABELS); ++c) (void)rsReadSohLabel(ring, c, label);
  uint8_t cal[RS_SOH_CAL_SIZE];
  for (int32_t a = 0; a < static_cast<int32_t>(RS_MAX_SOH_CALS); ++a) (void)rsReadSohCal(ring, a, cal);
  if (void* record = baseAlloc(yfile::kTopLevelSize, __LINE__, __FILE__)) {
    (void)rsReadYFileHeader(ring, record);
    rsReleaseYFileHeader(record);
  }
  (void)rsCloseRingBuffer(ring);
  return 0;
}
