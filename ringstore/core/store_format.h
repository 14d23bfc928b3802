// The ring store's own records inside a ring buffer file. The file is laid
// out as the reader expects (rbf_layout.h: file header at 0, info record at
// 2048, index area at 4096, one 4096-byte packet per slot in the data area);
// the store's records sit in the parts of the first two pages that the
// reader never reads. Page 0, by 512-byte sector (version 2 on):
//
//   sector 0    file header (134) at 0     kept true for the reader
//               identity (64) at 256       written by create
//   sector 1    SOH label slots 5-15 (40 bytes each, slot n at 320 + 40 n;
//               slots 0-4 lie in sector 7)
//   sectors 1-3 calibration slots (8 x 136) at 960
//   sector 4    info record (283) at 2048  head and tail for the reader
//   sector 5    commit records 0 and 1 (96 each) at 2560 and 2688
//   sector 6    commit records 2 and 3 at 3072 and 3200
//   sector 7    SOH label slots 0-4 at 3584
//   4096        index: one 8-byte entry per slot
//   data area: one packet per slot
//   behind the data area: one 4-byte seal per slot (sealOffset), once the
//                         ring has been full (kSealsFlag), and from
//                         version 2 a copy in sectors of its own
//                         (sealCopyOffsetFor)
//
// Files of version 1 have two commit records, 0 and 1, and every label slot
// from 320 on; they open and are written as before. Files of version 2 have
// this layout, but every packet's index entry and seal is written with it;
// they too open and are written as before.
//
// Since version 3 the index entries and seals of the newest packets are
// written in groups (Ring::writeDeferred): at a sync once kDeferredGroup of
// them wait, and always before a packet's slot is taken (rule 4 of
// commit_records.h). A commit names the packets whose entries and seals
// were synced before it (indexedSequence, kept as its distance below the
// newest sequence) and carries the CRC of the seals of those after it
// (deferredCrc): a reopen rebuilds their entries and seals from the
// packets, and a follower checks them by that CRC. So a durable packet
// dirties two pages: its slot and page 0.
//
// A commit writes its commit record, and the file header and info record
// where they changed, each by a write of its own; label and calibration
// slots are written only when they change. So a power loss that garbles the
// sector being written takes one of: the records of one sector (never that
// of the last synced commit: rule 2 of commit_records.h), the reader's
// header or info record (rebuilt at open from the chosen record), or the
// identity (repeated in every commit record since version 2). Which record
// a commit goes to, and the ordering rules that make one whole record hold
// whatever the disk keeps of an interrupted run of commits: commit_records.h.
//
// A close of a ring of more than one chunk of 512 index entries (version 2
// on) writes the time bounds table: per chunk, the lowest and highest index
// time of the ring's packets in it (TimesTableHead, then one ChunkTimes per
// chunk). It names the close's record and is written and synced before it;
// an open that takes that very record, cutting nothing, takes the bounds, so
// that its first find in a ring holding late packets reads only the chunks
// that may answer. Anything else (another record, a failed CRC, a file
// closed by a writer that wrote none) leaves the bounds to be built from the
// whole index when a find first needs them. It lies where the record says
// nothing is (timesTableOffsetFor), never where it would make the file grow
// by more than itself (no gap of zeros), nor make it reach the seal table's
// end before the seal table is written (which tells a follower of an
// earlier version that the table is there): no part of any version's layout.
//
// A seal is the CRC-32 of a packet's bytes followed by its 64-bit sequence
// number (little-endian): it proves on reopen that a slot holds exactly the
// packet a commit names. A commit carries the CRC of the seals of its packets
// written since the last sync (unsyncedCrc), and once the ring wraps over
// its packets the seal table lets a reopen check the oldest ones, whose
// slots later packets may have taken. Records of files written before these
// fields existed lack kSyncInfoFlag and are taken as synced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rbf_layout.h"
#include "ringstore.h"

namespace ringstore {

constexpr uint32_t kIdentityOffset = 256;
constexpr uint32_t kLabelOffset = 320;
constexpr uint32_t kCalOffset = 960;
constexpr uint32_t kCommitOffset[4] = {2560, 2688, 3072, 3200};  // version 2 on: two per sector
constexpr uint32_t kCommitOffsetV1[2] = {2560, 2688};            // version 1
constexpr int kMaxCommitRecords = 4;
constexpr uint32_t kMovedLabelOffset = 3584;  // version 2 on: slots 0 to kMovedLabels - 1
constexpr uint32_t kMovedLabels = 5;          // the slots that would share sector 0 with the header
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kFormatVersion = 3;  // written by create
constexpr uint32_t kOldestFormatVersion = 1;
constexpr char kIdentityMagic[8] = {'V', 'R', 'I', 'N', 'G', 'S', 'T', '1'};
constexpr uint32_t kCommitMagic = 0x4D435352;  // "RSCM"
constexpr uint32_t kTimesMagic = 0x54545352;   // "RSTT"

#pragma pack(push, 1)

struct Identity {
  char magic[8];
  uint32_t version;
  uint32_t packetSize;
  uint32_t capacity;
  uint32_t sohLabels;
  uint32_t sohCals;
  uint8_t reserved[32];
  uint32_t crc;  // CRC-32 of the bytes before it
};

// A SOH label or calibration record as stored: the caller's bytes, a stamp
// that orders writes (0: never written) and a CRC of both.
template <uint32_t N>
struct Slot {
  uint8_t data[N];
  uint32_t stamp;
  uint32_t crc;
};
using LabelSlot = Slot<RS_SOH_LABEL_SIZE>;
using CalSlot = Slot<RS_SOH_CAL_SIZE>;

struct Commit {
  uint32_t magic;
  uint32_t newestSequenceHigh;  // high 32 bits of the newest sequence
  uint64_t txn;                 // rises by one per commit; the larger valid one holds
  uint32_t nextSlot;            // slot the next packet goes to
  uint32_t count;               // packets in the ring, ending in the slot before nextSlot
  uint32_t newestSequence;      // low 32 bits, of the packet before nextSlot; 0 before the first
  uint32_t flags;               // kWrapFlag, kCleanFlag, ...
  uint32_t headCrc;             // CRC-32 of the newest packet's 4096 bytes
  uint64_t syncedSequence;      // every packet up to this sequence was synced before this record was written
  uint32_t unsyncedCrc;         // CRC-32 of the seals of the packets after syncedSequence, oldest first
  // With kIdentityFlag: the identity's facts, and what tells this ring from
  // one made anew in its place or reset (for a follower).
  uint32_t version;
  uint32_t capacity;
  uint32_t sohLabels;
  uint32_t sohCals;
  uint32_t birth;  // chosen at random by create
  uint32_t epoch;  // rises by one whenever the newest sequence may go back (a reset, a reopen that cut)
  // With kDeferredFlag (version 3 on): every packet up to the newest
  // sequence minus indexedBehind had its index entry and seal synced before
  // this record was written (indexedSequence); the CRC-32 of the seals of the
  // packets after it, oldest first.
  uint32_t indexedBehind;
  uint32_t deferredCrc;
  // With kTimesFlag: what an open would otherwise sum over the whole index.
  uint32_t sampleTotal;    // samples of the ring's packets
  uint32_t newestTimeMax;  // highest index time up to the newest packet
  // The newest packet that started before an older one did, as the newest
  // sequence minus lateBehind; kNoneBehind: none in the ring.
  uint32_t lateBehind;
  uint32_t crc;  // CRC-32 of the bytes before it
};

// The head of the time bounds table.
struct TimesTableHead {
  uint32_t magic;  // kTimesMagic
  uint32_t chunks;
  uint64_t txn;  // of the close's record it was written for, and what that record says:
  uint32_t newestSequence, newestSequenceHigh;
  uint32_t count;
  uint32_t nextSlot;
  uint32_t epoch;
  uint32_t boundsCrc;  // CRC-32 of the chunks' bounds behind the head
  uint32_t reserved;
  uint32_t crc;  // CRC-32 of the bytes before it
};

// Index times of the ring's packets in one chunk lie in [low, high];
// low > high: none there.
struct ChunkTimes {
  uint32_t low;
  uint32_t high;
};

// One entry per slot: the packet's start in whole seconds, and a tag of the
// low bits of its sequence number and its sample count. The sequence bits tell
// an entry left from an earlier lap of the ring (capacity < 2^20) from a current one.
struct IndexEntry {
  uint32_t time;
  uint32_t tag;
};

#pragma pack(pop)

constexpr uint32_t kWrapFlag = 1;
constexpr uint32_t kCleanFlag = 2;      // a close's: synced, nothing written after it (kPacketsAfterClose)
constexpr uint32_t kSealsFlag = 4;      // the seal table holds the seal of every packet in the ring
constexpr uint32_t kSyncInfoFlag = 8;   // syncedSequence and unsyncedCrc are set
constexpr uint32_t kIdentityFlag = 16;  // version to epoch are set
constexpr uint32_t kDeferredFlag = 32;  // indexedBehind and deferredCrc are set
constexpr uint32_t kTimesFlag = 64;     // sampleTotal to lateBehind are set
// Written before the first sync behind a close's record that an open took:
// that record may be the newest on the disk (rule 6 of commit_records.h).
constexpr uint32_t kBehindCloseFlag = 128;
constexpr uint32_t kNoneBehind = 0xFFFFFFFF;  // lateBehind: no late packet in the ring
// Index entries and seals waiting for their group write that make a sync
// write them (version 3 on).
constexpr uint32_t kDeferredGroup = 64;
// Packets a writer may have in the file unsynced; one more syncs first. It
// bounds what a reopen after a power loss reads to check seals.
constexpr uint32_t kMaxUnsyncedPackets = 4096;
// Since version 3, packets that a writer which opened a close's record may
// write behind it before its first sync (rule 6 of commit_records.h): an
// open of such a record checks their slots, so that the first add after an
// open need not wait for a sync.
constexpr uint32_t kPacketsAfterClose = 16;
constexpr uint32_t kSealSize = 4;
constexpr uint32_t kSeqBits = 20;
constexpr uint32_t kSeqMask = (1u << kSeqBits) - 1;
constexpr uint32_t kIndexEntrySize = sizeof(IndexEntry);

constexpr uint32_t makeTag(uint32_t sequence, uint32_t samples) {
  return (sequence & kSeqMask) | (samples << kSeqBits);
}
constexpr uint32_t tagSequenceBits(uint32_t tag) { return tag & kSeqMask; }
constexpr uint32_t tagSamples(uint32_t tag) { return tag >> kSeqBits; }

static_assert(sizeof(Identity) == 64 && offsetof(Identity, crc) == 60);
static_assert(sizeof(LabelSlot) == 40 && sizeof(CalSlot) == 136);
static_assert(sizeof(Commit) == 96 && offsetof(Commit, txn) == 8 && offsetof(Commit, nextSlot) == 16 &&
              offsetof(Commit, headCrc) == 32 && offsetof(Commit, syncedSequence) == 36 &&
              offsetof(Commit, unsyncedCrc) == 44 && offsetof(Commit, newestSequenceHigh) == 4 &&
              offsetof(Commit, version) == 48 && offsetof(Commit, epoch) == 68 &&
              offsetof(Commit, indexedBehind) == 72 && offsetof(Commit, deferredCrc) == 76 &&
              offsetof(Commit, sampleTotal) == 80 && offsetof(Commit, newestTimeMax) == 84 &&
              offsetof(Commit, lateBehind) == 88 && offsetof(Commit, crc) == 92);
static_assert(sizeof(IndexEntry) == 8);
static_assert(sizeof(TimesTableHead) == 48 && offsetof(TimesTableHead, txn) == 8 &&
              offsetof(TimesTableHead, newestSequence) == 16 && offsetof(TimesTableHead, count) == 24 &&
              offsetof(TimesTableHead, epoch) == 32 && offsetof(TimesTableHead, boundsCrc) == 36 &&
              offsetof(TimesTableHead, crc) == 44);
static_assert(sizeof(ChunkTimes) == 8 && offsetof(ChunkTimes, high) == 4);
static_assert(offsetof(RsCalRecord, responseName) == 24 && offsetof(RsCalRecord, sensorType) == 28 &&
              offsetof(RsCalRecord, sensitivityUnits) == 56 && offsetof(RsCalRecord, comment) == 76);
// The store's records stay clear of what the reader reads.
static_assert(kIdentityOffset >= rbf::FILE_HEADER_SIZE);
static_assert(kLabelOffset == kIdentityOffset + sizeof(Identity));
static_assert(kCalOffset == kLabelOffset + RS_MAX_SOH_LABELS * sizeof(LabelSlot));
static_assert(kCalOffset + RS_MAX_SOH_CALS * sizeof(CalSlot) <= rbf::RINGBUFFINFO_OFFSET);
static_assert(kCommitOffset[0] >= rbf::RINGBUFFINFO_OFFSET + rbf::INFO_RECORD_SIZE);
static_assert(kCommitOffsetV1[0] == kCommitOffset[0] && kCommitOffsetV1[1] == kCommitOffset[1]);
constexpr int commitRecordCount(uint32_t version) { return version >= 2 ? 4 : 2; }
constexpr uint32_t commitRecordOffset(uint32_t version, int record) {
  return version >= 2 ? kCommitOffset[record] : kCommitOffsetV1[record];
}
// Since version 2 no sector holds two of: the reader's file header, its info
// record, records 0-1, records 2-3 and the label slots (sector 7).
constexpr uint32_t sectorOf(uint32_t offset) { return offset / kSectorSize; }
static_assert(sectorOf(rbf::FILE_HEADER_SIZE - 1) == 0 &&
              sectorOf(kLabelOffset + kMovedLabels * sizeof(LabelSlot)) == 1);
static_assert(sectorOf(rbf::RINGBUFFINFO_OFFSET) == 4 &&
              sectorOf(rbf::RINGBUFFINFO_OFFSET + rbf::INFO_RECORD_SIZE - 1) == 4);
static_assert(sectorOf(kCommitOffset[0]) == 5 && sectorOf(kCommitOffset[1] + sizeof(Commit) - 1) == 5);
static_assert(sectorOf(kCommitOffset[2]) == 6 && sectorOf(kCommitOffset[3] + sizeof(Commit) - 1) == 6);
static_assert(sectorOf(kMovedLabelOffset) == 7 && kMovedLabelOffset + kMovedLabels * sizeof(LabelSlot) <= kPageSize);

// Where SOH label slot `channel` lies in page 0 of a file of `version`.
constexpr uint32_t labelSlotOffset(uint32_t version, uint32_t channel) {
  return version >= 2 && channel < kMovedLabels ? kMovedLabelOffset + channel * uint32_t{sizeof(LabelSlot)}
                                                : kLabelOffset + channel * uint32_t{sizeof(LabelSlot)};
}
constexpr uint32_t calSlotOffset(uint32_t slot) { return kCalOffset + slot * uint32_t{sizeof(CalSlot)}; }
// Every packet of the largest ring lies below 2^31, where the reader can seek.
static_assert(uint64_t{rbf::dataOffsetFor(RS_MAX_PACKETS - 1)} + uint64_t{RS_MAX_PACKETS} * RS_PACKET_SIZE <=
              0x80000000ull);
static_assert(RS_MAX_PACKETS < (1u << kSeqBits) && RS_MAX_SAMPLES_PER_PACKET < (1u << (32 - kSeqBits)));
// A record keeps sequences of its run as distances below its newest one.
static_assert(RS_MAX_PACKETS < kNoneBehind);

uint32_t crc32(const void* data, size_t n);
// The CRC-32 of the bytes already summed to `crc` followed by these n bytes.
uint32_t crc32Continue(uint32_t crc, const void* data, size_t n);
// The ways of computing it: by tables alone, by carry-less multiplication
// of 128-bit lanes (PCLMULQDQ), of 256-bit registers (VPCLMULQDQ) or of
// 512-bit registers (VPCLMULQDQ with AVX-512).
enum class CrcWay { Tables, Clmul, WideClmul, WidestClmul };
constexpr CrcWay kCrcWays[] = {CrcWay::Tables, CrcWay::Clmul, CrcWay::WideClmul, CrcWay::WidestClmul};
bool crc32Runs(CrcWay way);  // this CPU has what the way needs
uint32_t crc32ContinueWith(CrcWay way, uint32_t crc, const void* data, size_t n);
// The way crc32Continue takes: the fastest of those the CPU runs, measured
// on a packet at first use.
CrcWay crc32ChosenWay();

constexpr uint64_t sealOffsetFor(uint32_t capacity) {
  return uint64_t{rbf::dataOffsetFor(capacity - 1)} + uint64_t{capacity} * RS_PACKET_SIZE;
}
// The copy of the seal table (version 2 on), in sectors of its own behind it.
constexpr uint64_t sealCopyOffsetFor(uint32_t capacity) {
  return sealOffsetFor(capacity) + (uint64_t{capacity} * kSealSize + kSectorSize - 1) / kSectorSize * kSectorSize;
}
// Where slot `slot` keeps its packet, its index entry and its seal.
constexpr uint64_t packetOffset(uint32_t dataOffset, uint32_t slot) {
  return dataOffset + uint64_t{slot} * RS_PACKET_SIZE;
}
// Where the time bounds table for a record of these facts lies: on the page
// behind the seal table's copy once the seal table is on the disk (kSealsFlag:
// the file reaches its copy); before, in the free slots from nextSlot on,
// running on into the seal table's place where they reach the data area's
// end. 0: nowhere (a ring of one chunk, version 1, or too few free slots).
constexpr uint64_t timesTableBytes(uint32_t capacity) {
  return sizeof(TimesTableHead) + uint64_t{(capacity + kPageSize / kIndexEntrySize - 1) / (kPageSize / kIndexEntrySize)} *
                                      sizeof(ChunkTimes);
}
constexpr uint64_t timesTableOffsetFor(uint32_t version, uint32_t capacity, bool sealsOnDisk, uint32_t nextSlot,
                                       uint32_t count) {
  if (version < 2 || capacity <= kPageSize / kIndexEntrySize) return 0;
  if (sealsOnDisk)
    return (sealCopyOffsetFor(capacity) + uint64_t{capacity} * kSealSize + kPageSize - 1) / kPageSize * kPageSize;
  const uint32_t freeSlots = capacity - count, toDataEnd = capacity - nextSlot;
  const uint64_t needed = (timesTableBytes(capacity) + RS_PACKET_SIZE - 1) / RS_PACKET_SIZE;
  return freeSlots >= needed || freeSlots >= toDataEnd ? packetOffset(rbf::dataOffsetFor(capacity - 1), nextSlot) : 0;
}
// Before the seal table is written the table stays clear of its end.
static_assert(timesTableBytes(kPageSize / kIndexEntrySize + 1) < (kPageSize / kIndexEntrySize + 1) * kSealSize &&
              timesTableBytes(RS_MAX_PACKETS) < uint64_t{RS_MAX_PACKETS} * kSealSize);
constexpr uint64_t indexEntryOffset(uint32_t slot) {
  return rbf::RINGBUFFINDEX_OFFSET + uint64_t{slot} * kIndexEntrySize;
}
constexpr uint64_t sealEntryOffset(uint64_t sealOffset, uint32_t slot) {
  return sealOffset + uint64_t{slot} * kSealSize;
}
// The slot of position `pos` (0: oldest) of the `count` packets that end in
// the slot before `nextSlot`.
constexpr uint32_t slotOfPosition(uint32_t nextSlot, uint32_t count, uint32_t capacity, uint32_t pos) {
  return (nextSlot + capacity - count + pos) % capacity;
}
// The position of the packet in `slot` among them (>= count: none of them).
constexpr uint32_t positionOfSlot(uint32_t nextSlot, uint32_t count, uint32_t capacity, uint32_t slot) {
  return (slot + count - nextSlot + capacity) % capacity;
}
uint32_t sealOf(const uint8_t* packet, uint64_t sequence);
uint32_t sealOf(uint32_t packetCrc, uint64_t sequence);  // from the CRC-32 of the packet
// The CRC-32 of a run of seals (unsyncedCrc, deferredCrc) continued by one
// more, summed as the file stores it (little-endian).
uint32_t crcWithSeal(uint32_t crc, uint32_t seal);

}  // namespace ringstore
