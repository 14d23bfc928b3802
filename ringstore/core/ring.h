// One open ring buffer file: its committed state in memory (index, time
// bounds, late packets), the append, insert and read buffers, and the file.
// The C interface in store_api.cpp checks the handle and calls these.
#pragma once
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "ringstore.h"
#include "store_file.h"
#include "commit_records.h"
#include "recovery.h"
#include "store_format.h"

namespace ringstore {

constexpr uint32_t kHandleMagic = 0x47525352;  // "RSRG", in the first library field while open

// Packets collected in memory before they are written out together, with
// the facts read from each when it came in.
struct PacketBuffer {
  std::vector<uint8_t> bytes;
  std::vector<PacketFacts> facts;
  uint32_t capacity = 0;  // packets; 0: no buffering
  uint32_t used = 0;
  uint8_t* at(uint32_t i) { return bytes.data() + size_t{i} * RS_PACKET_SIZE; }
};

class Ring {
 public:
  static RsStatus create(const char* path, int32_t capacity, int32_t packetSize, int32_t labels, int32_t cals,
                         int32_t options, Ring** out);
  static RsStatus open(const char* path, int32_t mode, Ring** out);
  RsStatus close();
  RsStatus reload();
  RsStatus ensureTimeIndex();
  RsStatus reset();

  RsStatus add(const uint8_t* packet) { return add(packet, appendBuf); }
  RsStatus insert(const uint8_t* packet, int32_t maxLateSeconds);
  RsStatus flushAppended() { return flush(appendBuf); }
  RsStatus flushInserted() { return flush(insertBuf); }
  // `each`: every write-out of the append buffer is synced (once it is set).
  RsStatus setAppendBuffer(int32_t packets, bool each);
  RsStatus setInsertBuffer(int32_t packets) { return setBuffer(insertBuf, packets); }
  RsStatus setWrap(int32_t flag);
  void setReadAhead(uint32_t packets) {
    readAhead = packets;
    cacheCount = 0;
  }
  void setIndexChunk(uint32_t entries) { indexChunk = entries; }

  RsStatus readPacket(uint8_t* out, int32_t entry);
  RsStatus readNext(uint8_t* out);
  RsStatus findFirst(uint8_t* out, uint32_t from, uint32_t to);
  RsStatus findNext(uint8_t* out, uint32_t from, uint32_t to);
  RsStatus indexTime(int32_t entry, uint32_t* time);

  RsStatus addLabel(int32_t channel, const uint8_t* label);
  RsStatus readLabel(int32_t channel, uint8_t* label) const;
  RsStatus addCal(const uint8_t* record);
  RsStatus readCal(int32_t age, uint8_t* record) const;

  RsRing* handle() { return &pub; }
  // Held by the C interface for the length of each call.
  std::mutex& callLock() { return calls; }
  const Committed& committed() const { return committed_; }
  const Layout& fileLayout() const { return layout; }
  const RsRecovery& recoveryFound() const { return recovery; }
  uint32_t lastDeliveredSlot() const { return lastSlot; }
  const uint8_t* fileHeader() const { return page; }

  // A call cut short (an exception) may have left the memory unlike the
  // file: writes are refused until a reload, as after a failed write.
  void refuseWritesUntilReload() { broken = true; }

  // Test hook: the ring as one that stored `sequence` packets before and
  // was reset (numbered on from there), durable on return.
  RsStatus resetAsAfter(uint64_t sequence) {
    committed_.newestSeq = syncedSeq = sequence;
    return reset();
  }
  // Test hooks: what the fault test checks beyond the C interface.
  bool writesPageZeroThroughMapping() const { return file.headMapped(); }
  bool syncsEachWriteOut() const { return syncEach; }
  uint64_t indexedSequence() const { return indexedSeq; }
  const ChunksRead& indexChunksRead() const { return chunksRead; }

  // Defined by the benchmarks, which build large rings in memory without
  // adding their packets.
  struct BenchAccess;

 private:
  RsRing pub;  // first member: the handle's address is the ring's address
  StoreFile file;

  // Fixed at create.
  Layout layout;       // version, capacity, slots, offsets (recovery.h)
  uint32_t birth = 0;  // chosen at random by create (Commit::birth)

  Committed committed_;  // what the last commit record in the file says (recovery.h)
  Index index;           // one per slot, as in the file
  // The chunks of `index` read from the file and checked: an open reads
  // those recovery needs, a find or read the others when it first touches
  // them (touchSlot). Entries of packets after readUpToSeq are kept as set
  // here, never replaced by a chunk read: the file may not hold them (those
  // the open rebuilt after the record's indexedSequence, and every packet
  // added since, whose entries may wait for their group write).
  ChunksRead chunksRead;
  uint64_t readUpToSeq = 0;
  bool cutToCommit = false;  // cutAtDamage cut the run: the close commits even when idle
  // Per chunk of `index`: bounds of the times of the ring's packets in it
  // (the time bounds table of store_format.h), kept by every add, made exact
  // where a chunk is read or filled, so that a find in a ring holding late
  // packets reads only the chunks that may answer. chunkTimesKnown false:
  // unknown since the open, built from the whole index when a find needs them.
  std::vector<ChunkTimes> chunkTimes;
  bool chunkTimesKnown = true;
  uint8_t station[12] = {};       // station, location, channel, network of the newest packet
  int16_t sampleRate = 0;         // of the newest packet
  uint8_t page[kPageSize] = {};   // page 0 of the file as last written or read
  // `page` holds an info record that writeReaderView wrote: of a new one,
  // only the fields from ulHeadIndex on can differ (composeInfo zeroes the rest).
  bool infoWritten = false;
  // After a failed commit the file and the memory may disagree: writes are
  // refused until the state is reloaded (rsReadInfo) or the file reopened.
  bool broken = false;
  int32_t newestCalSlot = -1;  // calibration slot of the newest valid record; -1: none
  RsRecovery recovery{};       // what the last load of the file found

  CommitRecords records;            // where commits go (commit_records.h)
  uint64_t syncedSeq = 0;           // every packet up to this sequence was synced
  uint32_t unsynced = 0;            // packets written since the last sync
  uint32_t unsyncedCrc = 0;         // CRC-32 of their seals
  bool syncOwed = false;            // the record a reload took is not known to be on the disk
  uint32_t packetsBehindClose = 0;  // that may follow it unsynced meanwhile (rule 6)
  // The seal table is written once the ring first wraps over its packets;
  // until then the seals are kept here (sealKnown false: not yet computed).
  // The first write-out zeroes a bit per slot, not the seals.
  bool sealsOnDisk = false;
  std::vector<uint32_t, UninitialisedAllocator<uint32_t>> seals;
  std::vector<bool> sealKnown;
  // Seals written since the last sync, of the slots from copyStart on, for
  // the table's copy (version 2): it gets them by one write just before the
  // sync, not by one per packet. What a crash loses of them a reopen writes
  // (CommitView::sealRepairs).
  std::vector<uint8_t> copyPending;
  uint32_t copyStart = 0;

  // Since version 3 (Layout::deferredIndex): the index entries and seals of
  // the packets after writtenSeq wait here, from slot deferredSlot on, for
  // one group write just before a sync (writeDeferred). Every packet up to
  // indexedSeq had them synced; deferredCrc is the CRC-32 of the seals after it.
  std::vector<uint8_t> deferredEntries, deferredSeals;
  uint32_t deferredSlot = 0;
  uint64_t writtenSeq = 0;
  uint64_t indexedSeq = 0;
  uint32_t deferredCrc = 0;

  // Packets written since the last writeback hint, from hintSlot on.
  uint32_t unhinted = 0;
  uint32_t hintSlot = 0;

  // Buffers and cursors.
  PacketBuffer appendBuf, insertBuf;
  bool syncEach = false;
  uint32_t readAhead = 0;
  std::vector<uint8_t> cache;
  uint64_t cacheSeq = 0;
  uint32_t cacheCount = 0;
  uint32_t indexChunk = kDefaultIndexChunk;
  uint64_t lastSeq = 0;             // sequence of the packet last delivered; 0: none
  uint32_t lastSlot = 0xFFFFFFFFu;  // its slot

  // One call at a time: threads may share a handle, and none of the above
  // is for two of them at once. Taken by the C interface per call.
  std::mutex calls;

  RsStatus add(const uint8_t* packet, PacketBuffer& via);
  RsStatus append(const uint8_t* packet, const PacketFacts& facts, PacketBuffer& via);
  RsStatus flush(PacketBuffer& buffer);
  RsStatus setBuffer(PacketBuffer& buffer, int32_t packets);

  uint64_t oldestSeq() const { return committed_.oldestSeq(); }
  // Position behind the packet last delivered (0 when none is left in the ring).
  uint32_t positionAfterLast() const {
    return (lastSeq == 0 || committed_.count == 0 || lastSeq < oldestSeq())
               ? 0
               : static_cast<uint32_t>(lastSeq - oldestSeq() + 1);
  }
  uint32_t slotOfPos(uint32_t pos) const {
    return slotOfPosition(committed_.nextSlot, committed_.count, layout.capacity, pos);
  }
  uint32_t posOfSlot(uint32_t slot) const {
    return positionOfSlot(committed_.nextSlot, committed_.count, layout.capacity, slot);
  }
  uint32_t timeAt(uint32_t pos) const { return index[slotOfPos(pos)].time; }  // of a chunk read
  RsStatus firstReaching(uint32_t from, uint32_t* pos);
  template <class MayHold, class Passes>
  RsStatus firstPositionWhere(uint32_t pos, MayHold mayHold, Passes passes, uint32_t* found);
  RsStatus scanFrom(uint32_t pos, uint8_t* out, uint32_t from, uint32_t to);
  RsStatus findFirstIn(uint8_t* out, uint32_t from, uint32_t to);
  RsStatus findNextIn(uint8_t* out, uint32_t from, uint32_t to);
  RsStatus readNextIn(uint8_t* out);

  // The lazily read index. kRunCut: a chunk read showed damage, which cut
  // the run (cutAtDamage): positions taken before no longer hold.
  static constexpr RsStatus kRunCut = 0xFFFF;
  RsStatus touchSlot(uint32_t slot) {
    const uint32_t chunk = slot / kIndexChunkEntries;
    return chunksRead[chunk] != 0 ? RS_OK : readChunkFirstTouched(chunk);
  }
  RsStatus readChunkFirstTouched(uint32_t chunk);
  RsStatus touchPositions(uint32_t pos, uint32_t n);
  RsStatus timeOf(uint32_t pos, uint32_t* time);
  bool holdsAdded(uint32_t chunk) const;
  RsStatus readChunks(uint32_t from, uint32_t to, bool check);
  RsStatus readWholeIndex();
  RsStatus cutAtDamage();
  void emptyChunkTimes();
  void widenChunkTimes(uint32_t slot, uint32_t time);
  void tightenChunkTimes(uint32_t chunk);
  void takeTimesTable(const CommitView& k);
  bool writeTimesTable(uint64_t txn);
  bool sortedByTime() const { return committed_.count == 0 || committed_.newestLateSeq < oldestSeq(); }
  // Runs `step` again while the run is cut under it: at most once, as a cut
  // reads the whole index.
  template <class Step>
  RsStatus overSettledRun(Step step) {
    RsStatus s;
    do s = step();
    while (s == kRunCut);
    return s;
  }
  RsStatus deliver(uint32_t pos, uint8_t* out);
  RsStatus deliverIfReaching(uint32_t pos, uint32_t from, uint8_t* out);
  bool readSlot(uint32_t slot, uint8_t* out, uint32_t packets = 1);

  RsStatus writeOut(PacketBuffer& buffer, bool strict);
  RsStatus writeBatch(const uint8_t* packets, const PacketFacts* facts, uint32_t n, bool strict);
  RsStatus dropOldest(uint32_t n);
  void appendToMemory(const uint8_t* packet, const PacketFacts& f, uint32_t slot, uint64_t sequence);
  void takeStationOf(const uint8_t* packet);
  RsStatus commit(bool strict, bool clean = false);
  bool syncFile(bool indexAll = false);
  bool settleOpen();
  bool unsyncedBehindCloseAllows(uint32_t more) const;
  bool syncData(bool indexAll = false);
  RsStatus deferIndex(uint32_t startSlot, const uint8_t* entries, const uint8_t* seals, uint32_t n);
  RsStatus writeDeferred();
  void dropDeferred();
  void nothingDeferred();
  RsStatus keepForCopy(uint32_t startSlot, const uint8_t* seals, uint32_t n);
  RsStatus writeCopyPending();
  void hintWriteback(uint32_t startSlot, uint32_t n);
  void markSynced();
  RsStatus writeSealTable();
  RsStatus fail();
  RsStatus writeAround(uint64_t base, uint32_t unit, uint32_t startSlot, const uint8_t* bytes, uint32_t n);
  RsStatus takeOver(const Layout& found, const CommitView& k, const uint8_t* disk, Index& entries, ChunksRead& chunks,
                    const uint8_t* head);
  void composeHeader(uint8_t* header) const;
  void composeInfo(uint8_t* info) const;
  void composeInfoFields(uint8_t* info) const;
  void composeCommit(int record, bool clean);
  bool writeIdentity();
  bool writeEntries(const std::vector<uint32_t>& slots);
  bool writeSeals(const std::vector<std::pair<uint32_t, uint32_t>>& slotSeals);
  bool writePageBytes(uint32_t offset, const uint8_t* bytes, uint32_t n);
  bool writeReaderView();
  uint32_t commitOffset(int record) const { return layout.commitOffset(record); }
  uint8_t* labelAt(uint32_t channel) { return page + layout.labelOffset(channel); }
  const uint8_t* labelAt(uint32_t channel) const { return page + layout.labelOffset(channel); }
  void publish();
  const uint8_t* newestCal() const;
  void findNewestCal();
};

static_assert(std::is_standard_layout_v<Ring>, "the handle is the first member of the ring");

inline Ring* ringOf(RsRing* handle) { return reinterpret_cast<Ring*>(handle); }

}  // namespace ringstore
