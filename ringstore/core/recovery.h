// Finding the newest state of a ring file that is wholly on the disk: the
// writer does it when it opens a file, and a read-only view beside a writer
// can do the same with these functions (they only read the file; open it
// with OpenMode::ReadOnly).
//
// Two steps: readLayout() and loadIndex() take the file's fixed layout and
// its index; pickCommit() chooses the commit record that holds, checking
// every packet it makes visible that may not have reached the disk
// (checkRun()).
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ringstore.h"
#include "store_file.h"
#include "store_format.h"

namespace ringstore {

// Elements are left uninitialised when the vector grows: the index is read
// over them at once, and zeroing 4 MB first would cost as much as the read.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Index = std::vector<IndexEntry, UninitialisedAllocator<IndexEntry>>;

// What the store needs from a packet's header; false for a malformed packet.
struct PacketFacts {
  uint32_t time = 0;  // whole seconds of dStartTime, clamped to u32
  uint32_t samples = 0;
  double end = 0;  // dEndTime, or the start when that is later or not a number
};
bool factsOf(const uint8_t* packet, PacketFacts* f);

struct Layout {
  uint32_t version = kFormatVersion;
  uint32_t capacity = 0, labels = 0, cals = 0;
  uint32_t dataOffset = 0;
  uint64_t sealOffset = 0;
  uint32_t slotsInFile = 0;    // slots whose packet lies wholly inside the file
  bool identityIntact = true;  // the identity record at kIdentityOffset checks
  int records() const { return commitRecordCount(version); }
  uint32_t commitOffset(int record) const { return commitRecordOffset(version, record); }
  uint32_t labelOffset(uint32_t channel) const { return labelSlotOffset(version, channel); }
  // Since version 2 the seal table has a copy in sectors of its own: a
  // garbled sector of one leaves the other.
  bool sealCopy() const { return version >= 2; }
  // Since version 3 the newest packets' index entries and seals are written
  // in groups (store_format.h).
  bool deferredIndex() const { return version >= 3; }
  uint64_t sealCopyOffset() const { return sealCopyOffsetFor(capacity); }
};

// The state a commit record holds, as the writer keeps it between commits.
struct Committed {
  uint64_t txn = 0;
  uint32_t epoch = 0;
  uint32_t nextSlot = 0;
  uint32_t count = 0;
  uint64_t newestSeq = 0;
  bool wrap = false;
  uint32_t headCrc = 0;
  uint32_t sampleTotal = 0;
  // Kept by every add and committed (kTimesFlag), so that neither an open
  // nor an add reads the whole index for them.
  uint32_t newestTimeMax = 0;  // highest index time up to the newest packet (at least)
  uint64_t newestLateSeq = 0;  // no packet after it started before an earlier one; 0: none
  uint64_t oldestSeq() const { return newestSeq - count + 1; }
};

// One commit record as read, and after checkRun() the run of packets that holds.
struct CommitView {
  int record = -1;  // 0 to Layout::records() - 1
  uint64_t txn = 0;
  uint32_t nextSlot = 0;
  uint32_t count = 0;
  uint64_t newestSeq = 0;
  uint64_t syncedSeq = 0;
  uint32_t flags = 0;
  uint32_t headCrc = 0;
  uint32_t unsyncedCrc = 0;
  uint32_t birth = 0, epoch = 0;  // 0 in records before kIdentityFlag
  // With kDeferredFlag: entries and seals synced up to indexedSeq, the CRC
  // of the seals after it. Records without it: indexedSeq is syncedSeq.
  uint64_t indexedSeq = 0;
  uint32_t deferredCrc = 0;
  bool deferred() const { return (flags & kDeferredFlag) != 0; }
  // With kTimesFlag (else 0): the writer's totals of the run as committed.
  uint32_t sampleTotal = 0, newestTimeMax = 0;
  uint64_t newestLateSeq = 0;  // 0: no late packet in the run
  // After checkRun (and pickCommit): what was cut and why (RsRecovery).
  std::vector<uint32_t> rebuilt;  // slots whose index entry was rebuilt from the packet
  // Seals (slot, seal) to write into the table and its copy: the run's
  // unsynced packets (the tables may hold anything of them) and the oldest
  // packets whose seal one table lost.
  std::vector<std::pair<uint32_t, uint32_t>> sealRepairs;
  uint32_t cutNewest = 0, cutOldest = 0, cutReasons = 0;
  uint32_t recordsValid = 0, newerSkipped = 0;
  uint32_t samples = 0;  // after checkRun: the run's samples, from its entries
  uint64_t oldestSeq() const { return newestSeq - count + 1; }
  // What the writer takes over once the run is checked (checkRun): its
  // sampleTotal is the run's samples as counted from its entries.
  Committed committed() const {
    const bool wrap = (flags & kWrapFlag) != 0;
    return {txn, epoch, nextSlot, count, newestSeq, wrap, headCrc, samples, newestTimeMax, newestLateSeq};
  }
};

// The layout from the identity record, or where that fails to check (a
// garbled sector 0), from the facts every commit record repeats.
// RS_OK, RS_CORRUPT (not a ring of a version this store knows, or cut short)
// or RS_IO_ERROR.
RsStatus readLayout(StoreFile& file, uint8_t page0[kPageSize], Layout* layout);
RsStatus loadIndex(StoreFile& file, const Layout& layout, uint32_t chunk, Index* index);

// The index read lazily: in chunks of one page of entries, a flag per chunk
// telling whether it was read (ChunksRead).
constexpr uint32_t kIndexChunkEntries = kPageSize / kIndexEntrySize;
using ChunksRead = std::vector<uint8_t>;
constexpr uint32_t indexChunkCount(uint32_t capacity) {
  return (capacity + kIndexChunkEntries - 1) / kIndexChunkEntries;
}
// The n entries of slots from `first` on into `to`, in host order.
RsStatus readIndexEntries(StoreFile& file, uint32_t first, uint32_t n, IndexEntry* to);
// One more than the highest position of the run (`count` packets ending in
// the slot before nextSlot, the newest numbered newestSeq) among slots
// [first, first + n) whose entry does not name its packet; 0 when all do.
uint32_t positionsToCut(const IndexEntry* index, uint32_t capacity, uint32_t nextSlot, uint32_t count,
                        uint64_t newestSeq, uint32_t first, uint32_t n);

// Run positions [from, to).
struct PositionRange {
  uint32_t from = 0, to = 0;
};
// The packets of `c` whose index entries were synced (up to its
// indexedSequence) and that no write since its last sync can have reached,
// nor a later packet's taking of their slots: an open need not read them, as
// nothing there is rebuilt or checked by a seal. Empty for a ring of a few
// thousand packets.
PositionRange uncheckedAtOpen(const Layout& layout, const CommitView& c);

// Reads and checks commit record `which` of page 0.
bool readCommit(const uint8_t* page0, int which, const Layout& layout, CommitView* c);

// The valid records of page 0, newest (largest transaction number) first.
struct CommitRecordsRead {
  CommitView view[kMaxCommitRecords];
  int count = 0;
};
CommitRecordsRead readCommits(const uint8_t* page0, const Layout& layout);

// Cuts `c` to the packets that certainly are the ones it committed. Every
// index entry must name the sequence of its packet, inside the file, or lie
// where writes since the last sync may have garbled its sector (the commit's
// unsynced packets, the slots a writer may take after them, the oldest
// packets checked by their seals): such an entry is rebuilt in `index` from
// its packet (c->rebuilt) when `mayRebuildEntries` (the newest valid record
// is not a close's, which no entry follows), which the seals and CRCs below
// then check. The packets not yet synced when the commit was written must
// match its CRC of their seals, else they are cut from the head; a synced
// commit's newest packet must match its CRC. Its oldest packets, in the
// slots that packets written after it may have taken first (as many as a
// writer may write after such a record: none after a close's record before
// version 3), must match their seals, else they are cut from the tail. The
// entries of
// packets after a record's indexedSequence (kDeferredFlag) are rebuilt from
// their packets whatever the index holds, where `mayRebuildEntries` (a close
// writes and syncs every entry before its record), and their seals go to
// the tables. A stale entry among the other synced packets is damage
// (*damaged): it cuts the older ones. `packet` is scratch of RS_PACKET_SIZE
// bytes; on return it holds the newest packet of the run.
// Positions in `unread` (indexed ones, uncheckedAtOpen) are not walked: their
// entries need not have been read.
RsStatus checkRun(StoreFile& file, const Layout& layout, Index& index, CommitView* c, bool mayRebuildEntries,
                  uint8_t* packet, bool* damaged, PositionRange unread = {});

// The newest record's run checked as pickCommit would, reading only the index
// chunks of the positions outside uncheckedAtOpen (*chunks tells which);
// index entries left unread are checked when first touched. *taken false
// (the caller then checks the whole index by pickCommit) when that record
// lacks kTimesFlag, its run reaches slots outside the file, or anything
// would be cut or an entry read fails. Entries rebuilt from their packets
// (those after the record's indexedSequence among them) are no cut: every
// chunk holding one is read here, and keeps them rebuilt.
RsStatus pickCommitLazily(StoreFile& file, const Layout& layout, const uint8_t* page0, Index* index, ChunksRead* chunks,
                          CommitView* chosen, bool* taken, uint8_t* packet);

// How many packets a writer that took the close's record `k` may write
// behind it before its first sync (rule 6 of commit_records.h): up to
// kPacketsAfterClose since version 3, but none unless a power loss that
// garbles the sector of `k` leaves a record naming the same packets in the
// other sector, among whose indexed ones are all the oldest packets that
// so many may take (rule 4).
uint32_t packetsAllowedBehindClose(const Layout& layout, const uint8_t* page0, const CommitView& k);

// The commit that holds: the newer valid record unless damage emptied its
// run, else the older one. RS_CORRUPT when neither.
// `cut` tells whether the chosen run is shorter than committed.
RsStatus pickCommit(StoreFile& file, const Layout& layout, const uint8_t* page0, Index& index, CommitView* chosen,
                    bool* cut, uint8_t* packet);

// What a load that took `chosen` in a file of `layout` found (RsRecovery).
RsRecovery recoveryReport(const Layout& layout, const CommitView& chosen);

// Index entries read per read when the index is loaded, unless the ring's
// handle asks for another number (rsSetIndexBuffer).
constexpr uint32_t kDefaultIndexChunk = 65536;

// What an open for writing of `file` would take and cut, by the steps of
// an open that reads the whole index (readLayout, loadIndex, pickCommit)
// and reading only: nothing is repaired or written. Its statuses are those
// such an open would return. An open that reads the index lazily finds
// damage in the entries it left unread when a read or find first touches
// them, and cuts then what this tells.
RsStatus analyseRecovery(StoreFile& file, RsRecovery* out);

}  // namespace ringstore
