// Any bytes as a ring store file: opening (with its commit and index
// checks), reading every kind of record back, finding by time and filling a
// Y-file header never read past the file or a buffer, whatever the file says;
// a follower's read-only analysis of the file tells what the open then finds.
// Built a second time with FUZZ_KEEP_CHECKSUMS (fuzz_ring_store_valid): a
// mutator then recomputes every checksum the store checks after each
// mutation, so that inputs get past the checksums to what they guard.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "basert.h"
#include "fuzz_scratch.h"
#include "ringstore.h"
#include "yfile_record.h"

#ifdef FUZZ_KEEP_CHECKSUMS
#include <algorithm>

#include "le.h"
#include "store_format.h"

namespace {
using namespace ringstore;

void setCrc(uint8_t* d, size_t size, size_t at, size_t covered) {
  if (at + covered + 4 <= size) le::store<uint32_t>(d + at + covered, crc32(d + at, covered));
}

// The commit record at `at`: its CRC of the newest packet, of the unsynced
// packets' seals, and of itself, as the store would have written them.
void fixCommit(uint8_t* d, size_t size, uint32_t at, uint32_t capacity) {
  if (at + sizeof(Commit) > size || capacity == 0) return;
  uint8_t* c = d + at;
  const uint32_t dataOffset = rbf::dataOffsetFor(capacity - 1);
  const uint32_t next = LE_GET(c, Commit, nextSlot) % capacity;
  const uint32_t count = std::min(LE_GET(c, Commit, count), capacity);
  const uint64_t newest = uint64_t{LE_GET(c, Commit, newestSequenceHigh)} << 32 | LE_GET(c, Commit, newestSequence);
  const uint64_t synced = LE_GET(c, Commit, syncedSequence);
  auto packetAt = [&](uint32_t back) -> const uint8_t* {  // `back` packets before the newest
    const uint64_t off = dataOffset + uint64_t{(next + capacity - 1 - back % capacity) % capacity} * RS_PACKET_SIZE;
    return off + RS_PACKET_SIZE <= size ? d + off : nullptr;
  };
  if (count > 0)
    if (const uint8_t* p = packetAt(0)) LE_SET(c, Commit, headCrc, crc32(p, RS_PACKET_SIZE));
  if (synced < newest && newest - synced <= count) {
    uint32_t crc = 0;
    for (uint64_t seq = synced + 1; seq <= newest; ++seq) {
      const uint8_t* p = packetAt(static_cast<uint32_t>(newest - seq));
      if (p == nullptr) break;
      uint8_t seal[4];
      le::store<uint32_t>(seal, sealOf(p, seq));
      crc = crc32Continue(crc, seal, sizeof seal);
    }
    LE_SET(c, Commit, unsyncedCrc, crc);
  }
  setCrc(d, size, at, offsetof(Commit, crc));
}

void fixChecksums(uint8_t* d, size_t size) {
  setCrc(d, size, kIdentityOffset, offsetof(Identity, crc));
  for (uint32_t i = 0; i < RS_MAX_SOH_LABELS; ++i)
    setCrc(d, size, labelSlotOffset(kFormatVersion, i), offsetof(LabelSlot, crc));
  for (uint32_t i = 0; i < RS_MAX_SOH_CALS; ++i)
    setCrc(d, size, kCalOffset + i * sizeof(CalSlot), offsetof(CalSlot, crc));
  if (kIdentityOffset + sizeof(Identity) > size) return;
  const uint32_t capacity = std::min(LE_GET(d + kIdentityOffset, Identity, capacity), RS_MAX_PACKETS);
  for (uint32_t at : kCommitOffset) fixCommit(d, size, at, capacity);
}
}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fixChecksums(data, size);
  return size;
}
#endif

namespace {

// What the read-only analysis says an open for writing finds; its status.
RsStatus analyse(const std::string& path, RsRecovery* found) {
  RsFollower* f = nullptr;
  RsStatus s = rsFollowRingBuffer(path.c_str(), &f);
  if (s != RS_OK) return s;
  s = rsFollowerGetRecovery(f, found);
  rsFollowerClose(f);
  return s;
}

bool same(const RsRecovery& a, const RsRecovery& b) {
  return a.record == b.record && a.records == b.records && a.recordsValid == b.recordsValid &&
         a.newerSkipped == b.newerSkipped && a.cutNewest == b.cutNewest && a.cutOldest == b.cutOldest &&
         a.reasons == b.reasons && a.entriesRebuilt == b.entriesRebuilt && a.identityRebuilt == b.identityRebuilt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratchFile("fuzz_ring_store");
  const fuzz::ScratchInput input(path, data, size);

  RsRecovery predicted{}, found{};
  const RsStatus expected = analyse(path, &predicted);
  RsRing* ring = nullptr;
  const RsStatus opened = rsOpenRingBuffer(path.c_str(), &ring, 0);
  if (opened != expected) std::abort();  // the analysis foretold another status
  if (opened != RS_OK) {
    if (ring != nullptr) std::abort();  // a failed open leaves the handle alone
    return 0;
  }
  if (rsGetRecovery(ring, &found) != RS_OK || !same(found, predicted)) std::abort();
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
