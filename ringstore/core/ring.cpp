#include "ring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "le.h"

namespace ringstore {

using rbf::FileHeader;
using rbf::InfoRecord;
using rbf::XBlockHeader;

constexpr uint32_t kMaxBufferPackets = 1024;
constexpr uint32_t kNone = 0xFFFFFFFFu;
static_assert(StoreFile::kHeadBytes == kPageSize, "page 0 is what StoreFile::writeHead writes into");

namespace {

// Station bytes 8-19 of an XBlock header (station, location, channel, network).
constexpr uint32_t kStationBytesOffset = 8;

template <class Record>
bool slotValid(const Record& r) {
  return r.stamp != 0 && r.crc == crc32(&r, offsetof(Record, crc));
}

template <class Record>
Record loadSlot(const uint8_t* at) {
  Record r;
  std::memcpy(&r, at, sizeof r);
  r.stamp = le::load<uint32_t>(at + offsetof(Record, stamp));
  r.crc = le::load<uint32_t>(at + offsetof(Record, crc));
  return r;
}

template <class Record>
void storeSlot(uint8_t* at, const uint8_t* data, uint32_t stamp) {
  std::memcpy(at, data, sizeof(Record::data));
  le::store<uint32_t>(at + offsetof(Record, stamp), stamp);
  le::store<uint32_t>(at + offsetof(Record, crc), crc32(at, offsetof(Record, crc)));
}

void composeIdentity(uint8_t* page, uint32_t version, uint32_t capacity, uint32_t labels, uint32_t cals) {
  uint8_t* p = page + kIdentityOffset;
  std::memset(p, 0, sizeof(Identity));
  std::memcpy(p, kIdentityMagic, sizeof kIdentityMagic);
  LE_SET(p, Identity, version, version);
  LE_SET(p, Identity, packetSize, uint32_t{RS_PACKET_SIZE});
  LE_SET(p, Identity, capacity, capacity);
  LE_SET(p, Identity, sohLabels, labels);
  LE_SET(p, Identity, sohCals, cals);
  LE_SET(p, Identity, crc, crc32(p, offsetof(Identity, crc)));
}

// A number that tells this ring from one made anew at the same path: the
// clock, the process and the heap mixed (never 0, which records before
// kIdentityFlag hold).
uint32_t newBirth(const void* where) {
  uint64_t x =
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull ^
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(where)) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 31;
  const uint32_t b = static_cast<uint32_t>(x ^ (x >> 32));
  return b != 0 ? b : 1;
}

// The head of a time bounds table whose `chunks` bounds follow it, naming
// the record of these facts: a close writes it, an open takes the table only
// where the head it reads is this one, byte for byte.
void composeTimesTableHead(uint8_t* table, uint32_t chunks, uint64_t txn, uint64_t newestSeq, uint32_t count,
                           uint32_t nextSlot, uint32_t epoch) {
  uint8_t* h = table;
  std::memset(h, 0, sizeof(TimesTableHead));
  LE_SET(h, TimesTableHead, magic, kTimesMagic);
  LE_SET(h, TimesTableHead, chunks, chunks);
  LE_SET(h, TimesTableHead, txn, txn);
  LE_SET(h, TimesTableHead, newestSequence, static_cast<uint32_t>(newestSeq));
  LE_SET(h, TimesTableHead, newestSequenceHigh, static_cast<uint32_t>(newestSeq >> 32));
  LE_SET(h, TimesTableHead, count, count);
  LE_SET(h, TimesTableHead, nextSlot, nextSlot);
  LE_SET(h, TimesTableHead, epoch, epoch);
  LE_SET(h, TimesTableHead, boundsCrc, crc32(table + sizeof(TimesTableHead), size_t{chunks} * sizeof(ChunkTimes)));
  LE_SET(h, TimesTableHead, crc, crc32(h, offsetof(TimesTableHead, crc)));
}

}  // namespace

// ---- create, open, close ----------------------------------------------------

RsStatus Ring::create(const char* path, int32_t capacity, int32_t packetSize, int32_t labels, int32_t cals,
                      int32_t options, Ring** out) {
  if (path == nullptr || out == nullptr || capacity < 1 || static_cast<uint32_t>(capacity) > RS_MAX_PACKETS ||
      (packetSize != 0 && packetSize != static_cast<int32_t>(RS_PACKET_SIZE)) || labels < 0 ||
      static_cast<uint32_t>(labels) > RS_MAX_SOH_LABELS || cals < 0 || static_cast<uint32_t>(cals) > RS_MAX_SOH_CALS ||
      (options & ~(RS_CREATE_WRAP | RS_CREATE_REPLACE)) != 0)
    return RS_BAD_ARGUMENT;
  std::unique_ptr<Ring> r(new (std::nothrow) Ring);
  if (r == nullptr) return RS_NO_MEMORY;
  const OpenError e = r->file.open(path, (options & RS_CREATE_REPLACE) ? OpenMode::CreateReplace : OpenMode::CreateNew);
  if (e != OpenError::None) return statusOf(e);
  // A create that fails, by a status or an exception, leaves no file.
  struct RemoveUnlessMade {
    Ring* ring;
    const char* path;
    ~RemoveUnlessMade() {
      if (ring == nullptr) return;
      ring->file.close();
      StoreFile::remove(path);
    }
  } unlessMade{r.get(), path};
  r->layout.capacity = static_cast<uint32_t>(capacity);
  r->layout.labels = static_cast<uint32_t>(labels);
  r->layout.cals = static_cast<uint32_t>(cals);
  r->layout.dataOffset = rbf::dataOffsetFor(r->layout.capacity - 1);
  r->committed_.wrap = (options & RS_CREATE_WRAP) != 0;
  r->birth = newBirth(r.get());
  r->pub.libraryFields[0] = kHandleMagic;
  try {
    r->index.assign(r->layout.capacity, IndexEntry{0, 0});
    r->chunksRead.assign(indexChunkCount(r->layout.capacity), 1);
    r->chunkTimes.resize(indexChunkCount(r->layout.capacity));
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  // The index area reads as zeros; its entries count only between tail and
  // head. The name is synced into its folder once the file is whole, so a
  // ring that create reported is there after a power loss.
  r->emptyChunkTimes();
  r->records.startNew(r->layout.version);
  r->recovery.records = static_cast<uint32_t>(commitRecordCount(r->layout.version));
  RsStatus s = r->file.truncate(r->layout.dataOffset) && r->writeIdentity() ? r->commit(true) : RS_IO_ERROR;
  if (s == RS_OK && !StoreFile::syncParent(path)) s = RS_IO_ERROR;
  if (s != RS_OK) return s;
  unlessMade.ring = nullptr;
  *out = r.release();
  return RS_OK;
}

RsStatus Ring::open(const char* path, int32_t mode, Ring** out) {
  if (path == nullptr || out == nullptr || (mode != 0 && mode != 1)) return RS_BAD_ARGUMENT;
  std::unique_ptr<Ring> r(new (std::nothrow) Ring);  // freed also when a step throws
  if (r == nullptr) return RS_NO_MEMORY;
  const OpenError e = r->file.open(path, OpenMode::Existing);
  RsStatus s = statusOf(e);
  if (s == RS_OK) s = r->reload();
  if (s == RS_OK && mode == 1) s = r->reset();
  if (s != RS_OK) return s;
  r->pub.libraryFields[0] = kHandleMagic;
  *out = r.release();
  return RS_OK;
}

RsStatus Ring::close() {
  RsStatus s = writeOut(appendBuf, true);
  const RsStatus s2 = writeOut(insertBuf, true);
  if (s == RS_OK) s = s2;
  // Synced, then marked as the last write, so that the next open checks
  // only the newest packet (and the slots of the few that rule 6 of
  // commit_records.h lets a writer put behind it unsynced). The time bounds
  // table for that record goes with the sync before it.
  const bool idle = records.durableIsClean() && records.lastIsDurable() && unsynced == 0 && !cutToCommit;
  if (broken)
    s = RS_IO_ERROR;
  else if (s == RS_OK && !idle)
    s = settleOpen() && writeTimesTable(committed_.txn + 1) && syncFile(true) ? commit(true, true) : fail();
  file.close();
  pub.libraryFields[0] = 0;
  return s;
}

// ---- loading and checking the file -----------------------------------------

RsStatus Ring::reload() {
  // What this process kept for the seal table's copy goes out first. The
  // file is synced once the chosen record's repairs are written (below), so
  // that no packet becomes durable with a seal missing from a table.
  const bool copyWritten = !copyPending.empty();
  if (writeCopyPending() != RS_OK) return RS_IO_ERROR;
  uint8_t disk[kPageSize];
  Layout found;
  if (const RsStatus s = readLayout(file, disk, &found)) return s;
  Index entries;
  ChunksRead chunks;
  std::vector<uint8_t> head(RS_PACKET_SIZE);
  CommitView k;
  bool cut = false, lazily = false;
  // The index is read as finds and reads touch it, unless the open finds
  // anything to cut or the record is older than kTimesFlag: then it is read
  // and checked whole.
  if (const RsStatus s = pickCommitLazily(file, found, disk, &entries, &chunks, &k, &lazily, head.data())) return s;
  if (!lazily) {
    if (const RsStatus s = loadIndex(file, found, indexChunk, &entries)) return s;
    if (const RsStatus s = pickCommit(file, found, disk, entries, &k, &cut, head.data())) return s;
    try {
      chunks.assign(indexChunkCount(found.capacity), 1);
    } catch (const std::bad_alloc&) {
      return RS_NO_MEMORY;
    }
  }
  if (const RsStatus s = takeOver(found, k, disk, entries, chunks, head.data())) return s;
  packetsBehindClose = packetsAllowedBehindClose(found, disk, k);
  if (lazily)
    takeTimesTable(k);
  else if (const RsStatus s = ensureTimeIndex())  // the times kept by every commit from now on
    return s;
  if (cut) ++committed_.epoch;                           // the newest sequence may be below one a follower saw
  recovery = recoveryReport(found, k);
  // A garbled identity record is written again from the facts the commit
  // records repeat. The reader's view (file header, info record) is brought
  // in line, and a cut run recorded, with a fresh commit when anything differs.
  // Behind a close's record only packets go unsynced (rule 6 of
  // commit_records.h): where that one may still be the newest on the disk,
  // the repairs wait until the record taken is durable.
  const bool repairing = !found.identityIntact || !k.rebuilt.empty() || !k.sealRepairs.empty();
  if (repairing && (k.flags & kBehindCloseFlag) != 0 && !syncFile()) return fail();
  if (!found.identityIntact && !writeIdentity()) return fail();
  if (!writeEntries(k.rebuilt) || !writeSeals(k.sealRepairs)) return fail();
  uint8_t header[rbf::FILE_HEADER_SIZE], info[rbf::INFO_RECORD_SIZE];
  composeHeader(header);
  composeInfo(info);
  const bool repaired = copyWritten || repairing;
  const bool differs = std::memcmp(header, page, sizeof header) != 0 ||
                       std::memcmp(info, page + rbf::RINGBUFFINFO_OFFSET, sizeof info) != 0 || cut || repaired;
  // The chosen record is taken as the durable one. Unless it is a close's
  // record and nothing is written now, a sync makes it durable at once, so
  // that what a reopen after a crash finds is durable, as always; else that
  // sync is owed to the first write, or since version 3 to the first after a
  // few packets (settleOpen: rule 6 of commit_records.h), and an open that
  // only reads never syncs.
  syncOwed = true;
  if ((differs || (k.flags & kCleanFlag) == 0) && !syncFile()) return fail();
  return differs ? commit(true) : RS_OK;
}

// Makes the chosen commit the ring's state in memory.
RsStatus Ring::takeOver(const Layout& found, const CommitView& k, const uint8_t* disk, Index& entries,
                        ChunksRead& chunks, const uint8_t* head) {
  layout = found;
  birth = k.birth != 0 ? k.birth : newBirth(this);
  committed_ = k.committed();
  syncedSeq = committed_.newestSeq;
  unsynced = 0;
  records.start(layout.version, k.record, k.syncedSeq, (k.flags & kCleanFlag) != 0, k.indexedSeq);
  unsyncedCrc = 0;
  // Reload writes the entries and seals the record left unwritten (rebuilt
  // by recovery), and syncs them unless the record is a close's, which has none.
  nothingDeferred();
  sealsOnDisk = (k.flags & kSealsFlag) != 0;
  std::memcpy(page, disk, sizeof page);
  infoWritten = false;
  findNewestCal();
  try {
    index.swap(entries);
    chunksRead.swap(chunks);
    chunkTimes.resize(chunksRead.size());
    seals.clear();  // made at the first write-out while they are kept here
    sealKnown.clear();
    copyPending.clear();
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  readUpToSeq = std::min(committed_.newestSeq, k.indexedSeq);
  cutToCommit = false;
  chunkTimesKnown = false;  // from the time bounds table, else built when a find first needs them
  // Station and rate: the newest packet's, else what the header says.
  const uint8_t* h = disk;
  std::memcpy(station, LE_CPTR(h, FileHeader, achStationIdPart1), 5);
  std::memcpy(station + 5, LE_CPTR(h, FileHeader, achStationIdPart2), 2);
  std::memcpy(station + 7, LE_CPTR(h, FileHeader, achOrientation), 3);
  std::memcpy(station + 10, LE_CPTR(h, FileHeader, achNetworkId), 2);
  sampleRate = rbf::blockRateOf(LE_GET(h, FileHeader, usSampleRate), LE_GET(h, FileHeader, usSampleRateDivisor));
  if (committed_.count > 0) takeStationOf(head);
  cacheCount = 0;
  broken = false;
  publish();
  return RS_OK;
}

// The highest index time, the newest late packet and the time bounds of
// every chunk, from the whole index: needed where a commit record lacks the
// first two, and for a find while the ring holds a late packet and the
// bounds are not known since the open.
RsStatus Ring::ensureTimeIndex() {
  if (chunkTimesKnown) return RS_OK;
  if (const RsStatus s = readWholeIndex()) return s;
  emptyChunkTimes();
  const IndexEntry* entry = index.data();  // (a local pointer: the compiler need not reload it)
  uint32_t highest = committed_.count > 0 ? entry[slotOfPos(0)].time : 0;
  uint64_t newestLate = 0;
  const uint32_t n = committed_.count, cap = layout.capacity;
  for (uint32_t pos = 0, slot = n > 0 ? slotOfPos(0) : 0; pos < n; ++pos) {
    const uint32_t t = entry[slot].time;
    if (t < highest) newestLate = oldestSeq() + pos;
    highest = std::max(highest, t);
    widenChunkTimes(slot, t);
    if (++slot == cap) slot = 0;
  }
  committed_.newestTimeMax = highest;
  committed_.newestLateSeq = newestLate;
  return RS_OK;
}

// ---- time bounds of the index chunks -----------------------------------------

void Ring::emptyChunkTimes() {
  std::fill(chunkTimes.begin(), chunkTimes.end(), ChunkTimes{0xFFFFFFFFu, 0});
  chunkTimesKnown = true;
}

void Ring::widenChunkTimes(uint32_t slot, uint32_t time) {
  ChunkTimes& b = chunkTimes[slot / kIndexChunkEntries];
  b.low = std::min(b.low, time);
  b.high = std::max(b.high, time);
}

// The bounds of the ring's packets in `chunk`, from their entries in memory.
void Ring::tightenChunkTimes(uint32_t chunk) {
  ChunkTimes b{0xFFFFFFFFu, 0};
  const uint32_t first = chunk * kIndexChunkEntries, n = std::min(kIndexChunkEntries, layout.capacity - first);
  for (uint32_t i = 0, pos = posOfSlot(first); i < n; ++i) {
    if (pos < committed_.count) {
      b.low = std::min(b.low, index[first + i].time);
      b.high = std::max(b.high, index[first + i].time);
    }
    if (++pos == layout.capacity) pos = 0;
  }
  chunkTimes[chunk] = b;
}

// The bounds from the time bounds table, where it names the close's record
// `k` that the open took whole: its packets are those the table was made of.
void Ring::takeTimesTable(const CommitView& k) {
  const uint64_t at =
      timesTableOffsetFor(layout.version, layout.capacity, (k.flags & kSealsFlag) != 0, k.nextSlot, k.count);
  if ((k.flags & kCleanFlag) == 0 || at == 0) return;
  const uint32_t chunks = static_cast<uint32_t>(chunkTimes.size());
  std::vector<uint8_t> table;
  try {
    table.resize(timesTableBytes(layout.capacity));
  } catch (const std::bad_alloc&) {
    return;  // built from the index when needed
  }
  if (!file.readAt(at, table.data(), table.size())) return;
  // The head read against the one a close of `k` wrote for these bounds.
  uint8_t read[sizeof(TimesTableHead)];
  std::memcpy(read, table.data(), sizeof read);
  composeTimesTableHead(table.data(), chunks, k.txn, k.newestSeq, k.count, k.nextSlot, k.epoch);
  if (std::memcmp(read, table.data(), sizeof read) != 0) return;
  const uint8_t* bounds = table.data() + sizeof(TimesTableHead);
  for (uint32_t c = 0; c < chunks; ++c) {
    const uint8_t* b = bounds + size_t{c} * sizeof(ChunkTimes);
    chunkTimes[c] = {LE_GET(b, ChunkTimes, low), LE_GET(b, ChunkTimes, high)};
  }
  // The chunks the open read are known exactly.
  for (uint32_t c = 0; c < chunks; ++c)
    if (chunksRead[c] != 0) tightenChunkTimes(c);
  chunkTimesKnown = true;
}

// The table for the close's record of transaction `txn` (the next commit),
// written before the sync that precedes that record (store_format.h). With
// the bounds unknown there is none to write: the file's table names an
// older record.
bool Ring::writeTimesTable(uint64_t txn) {
  const uint64_t at =
      timesTableOffsetFor(layout.version, layout.capacity, sealsOnDisk, committed_.nextSlot, committed_.count);
  if (!chunkTimesKnown || at == 0) return true;
  const uint32_t chunks = static_cast<uint32_t>(chunkTimes.size());
  std::vector<uint8_t> table;
  try {
    table.resize(timesTableBytes(layout.capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* bounds = table.data() + sizeof(TimesTableHead);
  for (uint32_t c = 0; c < chunks; ++c) {
    uint8_t* b = bounds + size_t{c} * sizeof(ChunkTimes);
    LE_SET(b, ChunkTimes, low, chunkTimes[c].low);
    LE_SET(b, ChunkTimes, high, chunkTimes[c].high);
  }
  composeTimesTableHead(table.data(), chunks, txn, committed_.newestSeq, committed_.count, committed_.nextSlot,
                        committed_.epoch);
  return file.writeAt(at, table.data(), table.size());
}

// ---- the index read lazily --------------------------------------------------

RsStatus Ring::touchPositions(uint32_t pos, uint32_t n) {
  for (uint32_t p = pos; p < pos + n;) {
    const uint32_t slot = slotOfPos(p),
                   chunkEnd = std::min(layout.capacity, (slot / kIndexChunkEntries + 1) * kIndexChunkEntries);
    if (const RsStatus s = touchSlot(slot)) return s;
    p += chunkEnd - slot;
  }
  return RS_OK;
}

RsStatus Ring::timeOf(uint32_t pos, uint32_t* time) {
  const uint32_t slot = slotOfPos(pos);
  if (const RsStatus s = touchSlot(slot)) return s;
  *time = index[slot].time;
  return RS_OK;
}

// The chunk holds an entry of a packet after readUpToSeq (kept as set in memory).
bool Ring::holdsAdded(uint32_t chunk) const {
  if (committed_.newestSeq <= readUpToSeq || committed_.count == 0) return false;
  const uint32_t added =
      static_cast<uint32_t>(std::min<uint64_t>(committed_.count, committed_.newestSeq - readUpToSeq));
  const uint32_t start = slotOfPos(committed_.count - added), cap = layout.capacity;
  const uint32_t first = chunk * kIndexChunkEntries, n = std::min(kIndexChunkEntries, cap - first);
  return (first + cap - start) % cap < added || (start + cap - first) % cap < n;
}

// Reads chunks [from, to) of the index from the file, keeping the entries of
// packets after readUpToSeq (a lone chunk holding any); `check`: an entry
// of the run that does not name its packet is damage (cutAtDamage).
RsStatus Ring::readChunks(uint32_t from, uint32_t to, bool check) {
  const uint32_t first = from * kIndexChunkEntries;
  const uint32_t n = std::min(to * kIndexChunkEntries, layout.capacity) - first;
  if (to - from == 1 && holdsAdded(from)) {
    IndexEntry fromFile[kIndexChunkEntries];
    if (readIndexEntries(file, first, n, fromFile) != RS_OK) return RS_IO_ERROR;
    const uint64_t oldest = oldestSeq();
    for (uint32_t i = 0, pos = posOfSlot(first); i < n; ++i) {
      if (pos >= committed_.count || oldest + pos <= readUpToSeq) index[first + i] = fromFile[i];
      if (++pos == layout.capacity) pos = 0;
    }
  } else {
    StoreFile::prefault(index.data() + first, size_t{n} * kIndexEntrySize);
    if (readIndexEntries(file, first, n, index.data() + first) != RS_OK) return RS_IO_ERROR;
  }
  std::fill(chunksRead.begin() + from, chunksRead.begin() + to, uint8_t{1});
  if (!check || positionsToCut(index.data(), layout.capacity, committed_.nextSlot, committed_.count,
                               committed_.newestSeq, first, n) == 0)
    return RS_OK;
  const RsStatus s = cutAtDamage();
  return s == RS_OK ? kRunCut : s;
}

// A chunk that a find or read touches first: its time bounds are then exact.
RsStatus Ring::readChunkFirstTouched(uint32_t chunk) {
  const RsStatus s = readChunks(chunk, chunk + 1, true);
  if (s == RS_OK) tightenChunkTimes(chunk);
  return s;
}

// Every chunk not read yet, by reads of up to indexChunk entries.
RsStatus Ring::readWholeIndex() {
  const uint32_t chunks = static_cast<uint32_t>(chunksRead.size());
  const uint32_t perRead = std::max(1u, indexChunk / kIndexChunkEntries);
  for (uint32_t from = 0; from < chunks;) {
    if (chunksRead[from] != 0) {
      ++from;
      continue;
    }
    uint32_t to = from + 1;
    if (!holdsAdded(from))
      while (to < chunks && to - from < perRead && chunksRead[to] == 0 && !holdsAdded(to)) ++to;
    const RsStatus s = readChunks(from, to, true);
    if (s == kRunCut) return RS_OK;  // which read the rest
    if (s != RS_OK) return s;
    from = to;
  }
  return RS_OK;
}

// An index entry of a synced packet that names another, found after the
// open: the run is cut as an open reading the whole index would have cut it
// (every packet up to the newest such entry), the rest of the index read
// for it. The newest packet's entry was checked by the open. The cut goes
// to the file with the next commit.
RsStatus Ring::cutAtDamage() {
  for (uint32_t chunk = 0; chunk < chunksRead.size(); ++chunk)
    if (chunksRead[chunk] == 0)
      if (const RsStatus s = readChunks(chunk, chunk + 1, false)) return s;
  const uint32_t cut =
      std::min(committed_.count, positionsToCut(index.data(), layout.capacity, committed_.nextSlot, committed_.count,
                                                committed_.newestSeq, 0, layout.capacity));
  committed_.count -= cut;
  committed_.sampleTotal = 0;
  for (uint32_t pos = 0; pos < committed_.count; ++pos) committed_.sampleTotal += tagSamples(index[slotOfPos(pos)].tag);
  cacheCount = 0;
  recovery.cutOldest += cut;
  recovery.reasons |= RS_CUT_STALE_ENTRY;
  cutToCommit = true;
  publish();
  return RS_OK;
}

// ---- committing --------------------------------------------------------------

// Index entries of these slots, as the index in memory holds them.
bool Ring::writeEntries(const std::vector<uint32_t>& slots) {
  for (uint32_t slot : slots) {
    uint8_t e[kIndexEntrySize];
    LE_SET(e, IndexEntry, time, index[slot].time);
    LE_SET(e, IndexEntry, tag, index[slot].tag);
    if (!file.writeAt(indexEntryOffset(slot), e, sizeof e)) return false;
  }
  return true;
}

// Seals (slot, seal) into the table and its copy.
bool Ring::writeSeals(const std::vector<std::pair<uint32_t, uint32_t>>& slotSeals) {
  for (const auto& [slot, seal] : slotSeals) {
    uint8_t b[kSealSize];
    le::store<uint32_t>(b, seal);
    if (!file.writeAt(sealEntryOffset(sealOffsetFor(layout.capacity), slot), b, sizeof b) ||
        (layout.version >= 2 && !file.writeAt(sealEntryOffset(sealCopyOffsetFor(layout.capacity), slot), b, sizeof b)))
      return false;
  }
  return true;
}

bool Ring::writeIdentity() {
  composeIdentity(page, layout.version, layout.capacity, layout.labels, layout.cals);
  return file.writeHead(kIdentityOffset, page + kIdentityOffset, sizeof(Identity));
}

void Ring::composeHeader(uint8_t* h) const {
  std::memset(h, 0, rbf::FILE_HEADER_SIZE);
  LE_SET(h, FileHeader, ulSampleCount, committed_.sampleTotal);
  std::memcpy(LE_PTR(h, FileHeader, achNetworkId), station + 10, 2);
  std::memcpy(LE_PTR(h, FileHeader, achStationIdPart1), station, 5);
  std::memcpy(LE_PTR(h, FileHeader, achStationIdPart2), station + 5, 2);
  std::memcpy(LE_PTR(h, FileHeader, achOrientation), station + 7, 3);
  const rbf::HeaderRate rate = rbf::headerRateOf(sampleRate);
  LE_SET(h, FileHeader, usSampleRate, rate.rate);
  LE_SET(h, FileHeader, usSampleRateDivisor, rate.divisor);
  if (const uint8_t* cal = newestCal()) {
    LE_SET(h, FileHeader, fLatitude, LE_GET(cal, RsCalRecord, latitude));
    LE_SET(h, FileHeader, fLongitude, LE_GET(cal, RsCalRecord, longitude));
    LE_SET(h, FileHeader, fElevation, LE_GET(cal, RsCalRecord, elevation));
    std::memcpy(LE_PTR(h, FileHeader, achResponseName), LE_CPTR(cal, RsCalRecord, responseName), 4);
    LE_SET(h, FileHeader, fSensitivityFreq, LE_GET(cal, RsCalRecord, sensitivityFreq));
    LE_SET(h, FileHeader, fSensitivity, LE_GET(cal, RsCalRecord, sensitivity));
    // The sensor type is text in the header: it keeps its terminator.
    std::memcpy(LE_PTR(h, FileHeader, szSensorType), LE_CPTR(cal, RsCalRecord, sensorType), 27);
    std::memcpy(LE_PTR(h, FileHeader, szSensitivityUnits), LE_CPTR(cal, RsCalRecord, sensitivityUnits), 20);
  }
  LE_SET(h, FileHeader, ulStartTime, committed_.count > 0 ? timeAt(0) : 0u);
}

void Ring::composeInfo(uint8_t* i) const {
  std::memset(i, 0, rbf::INFO_RECORD_SIZE);
  composeInfoFields(i);
}

// The fields from ulHeadIndex on: the bytes before them are zeros.
void Ring::composeInfoFields(uint8_t* i) const {
  LE_SET(i, InfoRecord, ulHeadIndex, committed_.count > 0 ? slotOfPos(committed_.count - 1) : 0u);
  LE_SET(i, InfoRecord, ulTailIndex, committed_.count > 0 ? slotOfPos(0) : 0u);
  LE_SET(i, InfoRecord, ulMaxIndex, layout.capacity - 1);
  LE_SET(i, InfoRecord, ulDataOffset, layout.dataOffset);
  LE_SET(i, InfoRecord, ulIndexOffset, rbf::RINGBUFFINDEX_OFFSET);
}

// Every field is set, none zeroed first (a commit per add): a new field of
// Commit is set here.
void Ring::composeCommit(int record, bool clean) {
  uint8_t* p = page + commitOffset(record);
  LE_SET(p, Commit, magic, kCommitMagic);
  LE_SET(p, Commit, newestSequenceHigh, static_cast<uint32_t>(committed_.newestSeq >> 32));
  LE_SET(p, Commit, txn, committed_.txn);
  LE_SET(p, Commit, nextSlot, committed_.nextSlot);
  LE_SET(p, Commit, count, committed_.count);
  LE_SET(p, Commit, newestSequence, static_cast<uint32_t>(committed_.newestSeq));
  LE_SET(p, Commit, flags,
         kSyncInfoFlag | kIdentityFlag | kTimesFlag | (committed_.wrap ? kWrapFlag : 0u) | (clean ? kCleanFlag : 0u) |
             (sealsOnDisk ? kSealsFlag : 0u) | (layout.deferredIndex() ? kDeferredFlag : 0u) |
             (syncOwed ? kBehindCloseFlag : 0u));
  const bool deferred = layout.deferredIndex();
  LE_SET(p, Commit, indexedBehind, deferred ? static_cast<uint32_t>(committed_.newestSeq - indexedSeq) : 0u);
  LE_SET(p, Commit, deferredCrc, deferred ? deferredCrc : 0u);
  LE_SET(p, Commit, version, layout.version);
  LE_SET(p, Commit, capacity, layout.capacity);
  LE_SET(p, Commit, sohLabels, layout.labels);
  LE_SET(p, Commit, sohCals, layout.cals);
  LE_SET(p, Commit, birth, birth);
  LE_SET(p, Commit, epoch, committed_.epoch);
  LE_SET(p, Commit, sampleTotal, committed_.sampleTotal);
  LE_SET(p, Commit, newestTimeMax, committed_.newestTimeMax);
  const bool lateHeld = committed_.count > 0 && committed_.newestLateSeq >= oldestSeq() &&
                        committed_.newestLateSeq <= committed_.newestSeq;
  LE_SET(p, Commit, lateBehind,
         lateHeld ? static_cast<uint32_t>(committed_.newestSeq - committed_.newestLateSeq) : kNoneBehind);
  LE_SET(p, Commit, syncedSequence, syncedSeq);
  LE_SET(p, Commit, unsyncedCrc, unsyncedCrc);
  LE_SET(p, Commit, headCrc, committed_.headCrc);
  LE_SET(p, Commit, crc, crc32(p, offsetof(Commit, crc)));
}

// Writes n bytes of page 0 at `offset` unless the file holds them already.
bool Ring::writePageBytes(uint32_t offset, const uint8_t* bytes, uint32_t n) {
  if (std::memcmp(page + offset, bytes, n) == 0) return true;
  std::memcpy(page + offset, bytes, n);
  return file.writeHead(offset, bytes, n);
}

// The reader's file header and info record, where they changed (after the
// first write, only the info record's fields are compared).
bool Ring::writeReaderView() {
  uint8_t header[rbf::FILE_HEADER_SIZE], info[rbf::INFO_RECORD_SIZE];
  composeHeader(header);
  if (infoWritten)
    composeInfoFields(info);
  else
    composeInfo(info);
  const uint32_t from = infoWritten ? offsetof(InfoRecord, ulHeadIndex) : 0;
  if (!writePageBytes(0, header, sizeof header) ||
      !writePageBytes(rbf::RINGBUFFINFO_OFFSET + from, info + from, sizeof info - from))
    return false;
  infoWritten = true;
  return true;
}

// The reader's view where it changed, then the commit record, each by a
// write of its own (store_format.h), into the record CommitRecords picks
// (rules 1 to 3 of commit_records.h).
RsStatus Ring::commit(bool strict, bool clean) {
  // Owing the open's sync, a commit synced at once, or one of the few
  // packets allowed behind a close's record, stays in the sector of the
  // record the open took (rule 6); any other syncs first.
  const bool besideOpened = syncOwed && (strict || unsyncedBehindCloseAllows(0));
  if (!besideOpened && !settleOpen()) return fail();
  ++committed_.txn;
  const int record = besideOpened ? records.besideOpened() : records.next();
  if (!writeReaderView()) return fail();
  composeCommit(record, clean);
  if (!file.writeHead(commitOffset(record), page + commitOffset(record), sizeof(Commit))) return fail();
  records.wrote(record, syncedSeq, clean, indexedSeq);
  if (strict && !syncFile()) return fail();
  publish();
  return RS_OK;
}

// The file's data on the disk, the seal table's copy brought up to date
// first, and the index entries and seals waiting for their group write when
// a group's worth waits or `indexAll` asks.
bool Ring::syncData(bool indexAll) {
  const bool group = deferredSeals.size() >= size_t{kDeferredGroup} * kSealSize;
  if ((indexAll || group) && writeDeferred() != RS_OK) return false;
  return writeCopyPending() == RS_OK && file.sync();
}

// Since version 3: keeps the index entries and seals of n packets written
// from startSlot on (right behind those kept) for their group write.
RsStatus Ring::deferIndex(uint32_t startSlot, const uint8_t* entries, const uint8_t* batchSeals, uint32_t n) {
  if (deferredSeals.empty()) deferredSlot = startSlot;
  try {
    deferredEntries.insert(deferredEntries.end(), entries, entries + size_t{n} * kIndexEntrySize);
    deferredSeals.insert(deferredSeals.end(), batchSeals, batchSeals + size_t{n} * kSealSize);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  deferredCrc = crc32Continue(deferredCrc, batchSeals, size_t{n} * kSealSize);
  return RS_OK;
}

// The group write: the kept entries, and their seals into the table and its
// copy once the table is on the disk (before, writeSealTable writes them).
// A sync follows at once (syncData), so no commit names them as written
// before they are synced (rule 1 of commit_records.h).
RsStatus Ring::writeDeferred() {
  const uint32_t n = static_cast<uint32_t>(deferredSeals.size() / kSealSize);
  if (n == 0) return RS_OK;
  const uint8_t* seals = deferredSeals.data();
  if (const RsStatus s =
          writeAround(rbf::RINGBUFFINDEX_OFFSET, kIndexEntrySize, deferredSlot, deferredEntries.data(), n))
    return s;
  if (sealsOnDisk) {
    if (const RsStatus s = writeAround(sealOffsetFor(layout.capacity), kSealSize, deferredSlot, seals, n)) return s;
    if (const RsStatus s = writeAround(sealCopyOffsetFor(layout.capacity), kSealSize, deferredSlot, seals, n)) return s;
  }
  writtenSeq += n;
  dropDeferred();
  return RS_OK;
}

void Ring::dropDeferred() {
  deferredEntries.clear();
  deferredSeals.clear();
}

// Every packet up to the newest counts as indexed, none waits.
void Ring::nothingDeferred() {
  dropDeferred();
  writtenSeq = indexedSeq = committed_.newestSeq;
  deferredCrc = 0;
}

RsStatus Ring::writeCopyPending() {
  const uint32_t n = static_cast<uint32_t>(copyPending.size() / kSealSize);
  if (n == 0) return RS_OK;
  const RsStatus s = writeAround(sealCopyOffsetFor(layout.capacity), kSealSize, copyStart, copyPending.data(), n);
  if (s == RS_OK) copyPending.clear();  // else kept for the sync of a reload
  return s;
}

// Keeps the seals of n packets from startSlot on for the copy.
RsStatus Ring::keepForCopy(uint32_t startSlot, const uint8_t* batch, uint32_t n) {
  const uint32_t kept = static_cast<uint32_t>(copyPending.size() / kSealSize);
  if (kept > 0 && (copyStart + kept) % layout.capacity != startSlot)
    if (const RsStatus s = writeCopyPending()) return s;
  if (copyPending.empty()) copyStart = startSlot;
  try {
    copyPending.insert(copyPending.end(), batch, batch + size_t{n} * kSealSize);
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  return RS_OK;
}

// Everything written so far, the last commit with it, is on the disk.
bool Ring::syncFile(bool indexAll) {
  if (!syncData(indexAll)) return false;
  markSynced();
  return true;
}

bool Ring::settleOpen() { return !syncOwed || syncFile(); }

// Rule 6 of commit_records.h: after an open that took a close's record,
// `more` packets beyond those written since may still go behind it unsynced.
// Their index entries and seals wait (fewer than a group's worth) until a
// sync has made a later record durable: the close settles first.
static_assert(kPacketsAfterClose < kDeferredGroup);
bool Ring::unsyncedBehindCloseAllows(uint32_t more) const {
  return syncOwed && packetsBehindClose > 0 && unsynced + more <= packetsBehindClose;
}

void Ring::markSynced() {
  syncOwed = false;
  syncedSeq = committed_.newestSeq;
  unsynced = 0;
  unsyncedCrc = 0;
  records.synced();
  // What waits for its group write is what the next commits leave unindexed.
  indexedSeq = writtenSeq;
  deferredCrc = crc32(deferredSeals.data(), deferredSeals.size());
}

// Before the ring first wraps over its own packets: the seal of every
// packet it holds goes into the table, synced, and a commit says so, so that
// a reopen can tell which of the oldest packets were overwritten.
RsStatus Ring::writeSealTable() {
  std::vector<uint8_t> table;
  try {
    table.assign(size_t{layout.capacity} * kSealSize, 0);
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  uint8_t packet[RS_PACKET_SIZE];
  for (uint32_t pos = 0; pos < committed_.count; ++pos) {
    const uint32_t slot = slotOfPos(pos);
    if (!sealKnown[slot]) {
      if (!readSlot(slot, packet)) return fail();
      seals[slot] = sealOf(packet, oldestSeq() + pos);
    }
    le::store<uint32_t>(table.data() + size_t{slot} * kSealSize, seals[slot]);
  }
  if (!file.writeAt(sealOffsetFor(layout.capacity), table.data(), table.size()) ||
      (layout.version >= 2 && !file.writeAt(sealCopyOffsetFor(layout.capacity), table.data(), table.size())) ||
      !syncFile())
    return fail();
  sealsOnDisk = true;
  seals.clear();
  sealKnown.clear();
  return commit(true);
}

// The file and the memory may disagree now: later writes are refused until
// the state is reloaded from the file.
RsStatus Ring::fail() {
  broken = true;
  return RS_IO_ERROR;
}

void Ring::publish() {
  pub.maxEntry = layout.capacity - 1;
  pub.oldestEntry = committed_.count > 0 ? slotOfPos(0) : 0;
  pub.newestEntry = committed_.count > 0 ? slotOfPos(committed_.count - 1) : 0;
  pub.newestSequence = static_cast<uint32_t>(committed_.newestSeq);  // the low 32 bits
}

// ---- writing packets ---------------------------------------------------------

// Packets written start going to the disk once there are two mebibytes of
// them, so that the sync that the ring needs at least once a lap waits for
// less (measured: one mebibyte cost more CPU per add, four more wall time).
// Only a hint: a range left stale by a reset or reload costs nothing.
void Ring::hintWriteback(uint32_t startSlot, uint32_t n) {
  constexpr uint32_t kHintPackets = 512;
  if (unhinted == 0) hintSlot = startSlot;
  unhinted += n;
  if (unhinted < std::min(kHintPackets, layout.capacity)) return;
  const uint32_t packets = std::min(unhinted, layout.capacity), from = unhinted >= layout.capacity ? 0 : hintSlot;
  const uint32_t first = std::min(packets, layout.capacity - from);
  file.startWriteback(packetOffset(layout.dataOffset, from), uint64_t{first} * RS_PACKET_SIZE);
  if (packets > first) file.startWriteback(layout.dataOffset, uint64_t{packets - first} * RS_PACKET_SIZE);
  unhinted = 0;
}

// Drops the n oldest packets (fewer when damage found in their entries cuts
// the run first); the chunk of the new oldest one is read.
RsStatus Ring::dropOldest(uint32_t n) {
  const uint32_t keep = committed_.count > n ? committed_.count - n : 0;
  for (;;) {
    const RsStatus s = committed_.count > 0 ? touchSlot(slotOfPos(0)) : RS_OK;
    if (s == kRunCut) continue;
    if (s != RS_OK) return s;
    if (committed_.count <= keep) return RS_OK;
    committed_.sampleTotal -= tagSamples(index[slotOfPos(0)].tag);
    --committed_.count;
  }
}

// A chunk's time bounds widen with each add, and are made exact when its
// last slot is filled (all its entries are then in memory: read at the open
// or added since).
void Ring::appendToMemory(const uint8_t* packet, const PacketFacts& f, uint32_t slot, uint64_t sequence) {
  const bool late = committed_.count > 0 && f.time < committed_.newestTimeMax;
  committed_.newestTimeMax = committed_.count > 0 ? std::max(committed_.newestTimeMax, f.time) : f.time;
  if (late) committed_.newestLateSeq = sequence;
  index[slot] = {f.time, makeTag(sequence, f.samples)};
  committed_.sampleTotal += f.samples;
  ++committed_.count;
  committed_.newestSeq = sequence;
  committed_.nextSlot = (slot + 1) % layout.capacity;
  widenChunkTimes(slot, f.time);
  const uint32_t chunk = slot / kIndexChunkEntries;
  if (committed_.nextSlot % kIndexChunkEntries == 0 && chunksRead[chunk] != 0)  // (the ring's last slot too)
    tightenChunkTimes(chunk);
  takeStationOf(packet);
}

// The station and rate of the newest packet, where it says them.
void Ring::takeStationOf(const uint8_t* packet) {
  const uint8_t* st = packet + kStationBytesOffset;
  if (std::any_of(st, st + sizeof station, [](uint8_t b) { return b != 0; })) std::memcpy(station, st, sizeof station);
  const int16_t r = LE_GET(packet, XBlockHeader, sSampleRate);
  if (r != 0) sampleRate = r;
}

// Writes `n` records of `unit` bytes for the slots from startSlot on into
// the area at `base`, wrapping at the ring's end.
RsStatus Ring::writeAround(uint64_t base, uint32_t unit, uint32_t startSlot, const uint8_t* bytes, uint32_t n) {
  const uint32_t first = std::min(n, layout.capacity - startSlot);
  if (!file.writeAt(base + uint64_t{startSlot} * unit, bytes, size_t{first} * unit) ||
      (n > first && !file.writeAt(base, bytes + size_t{first} * unit, size_t{n - first} * unit)))
    return fail();
  return RS_OK;
}

// Writes n packets (n <= layout.capacity) behind the newest: packets, seals and
// index entries, then the commit. With the ring full, the oldest packets
// make room; their slots are overwritten before any commit says so, which
// the seals let a reopen see. A strict write-out is durable on return by one
// sync after its commit: the record names the packets as written since the
// last sync, with the CRC of their seals, as any unsynced commit does, so a
// power loss before that sync ends leaves either the record before or this
// one with packets it checks.
RsStatus Ring::writeBatch(const uint8_t* packets, const PacketFacts* facts, uint32_t n, bool strict) {
  if (broken) return RS_IO_ERROR;
  if (committed_.count + n > layout.capacity && !committed_.wrap) return RS_FULL;
  cacheCount = 0;
  // Behind a close's record on the disk, which says it was the last write,
  // only the few packets that its open checks may go unsynced (rule 6 of
  // commit_records.h); before more, or in earlier layouts, a commit saying
  // otherwise is made durable, or what was written since is synced. So must
  // more unsynced packets than a reopen checks.
  if (!unsyncedBehindCloseAllows(n)) {
    if (records.durableIsClean() && commit(true) != RS_OK) return RS_IO_ERROR;
    if (!settleOpen()) return fail();
  }
  if (unsynced + n > std::min(kMaxUnsyncedPackets, layout.capacity) && !syncFile()) return fail();
  if (!sealsOnDisk && seals.empty()) {
    try {
      seals.resize(layout.capacity);
      sealKnown.assign(layout.capacity, false);
    } catch (const std::bad_alloc&) {
      seals.clear();  // both or neither: the next write tries again
      sealKnown.clear();
      return RS_NO_MEMORY;
    }
  }
  if (committed_.count + n > layout.capacity) {
    if (!sealsOnDisk)
      if (const RsStatus s = writeSealTable()) return s;
    // Rule 4 of commit_records.h, for the packets whose slots these take (a
    // reopen cuts unsynced packets that fail their check).
    const uint64_t lastTaken = oldestSeq() + (committed_.count + n - layout.capacity) - 1;
    const bool unindexedTaken = layout.deferredIndex() && lastTaken > records.durableIndexed();
    // (Right after a sync nothing is left to sync before the commit.)
    if (lastTaken > records.durableSynced() || unindexedTaken) {
      if ((unsynced > 0 || !records.lastIsDurable() || lastTaken > indexedSeq) && !syncFile(lastTaken > indexedSeq))
        return fail();
      if (const RsStatus s = commit(true)) return s;
    }
    if (const RsStatus s = dropOldest(committed_.count + n - layout.capacity)) return s;
  }

  uint8_t entries[kMaxBufferPackets * kIndexEntrySize];
  uint8_t batchSeals[kMaxBufferPackets * kSealSize];
  const uint32_t startSlot = committed_.nextSlot;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = packets + size_t{i} * RS_PACKET_SIZE;
    const PacketFacts& f = facts[i];
    uint8_t* e = entries + size_t{i} * kIndexEntrySize;
    LE_SET(e, IndexEntry, time, f.time);
    LE_SET(e, IndexEntry, tag, makeTag(committed_.newestSeq + 1 + i, f.samples));
    const uint32_t crc = crc32(p, RS_PACKET_SIZE);
    const uint32_t seal = sealOf(crc, committed_.newestSeq + 1 + i);
    uint8_t* sealAt = batchSeals + size_t{i} * kSealSize;
    le::store<uint32_t>(sealAt, seal);
    unsyncedCrc = crc32Continue(unsyncedCrc, sealAt, kSealSize);
    if (!sealsOnDisk) {
      const uint32_t slot = (startSlot + i) % layout.capacity;
      seals[slot] = seal;
      sealKnown[slot] = true;
    }
    if (i == n - 1) committed_.headCrc = crc;
  }
  unsynced += n;
  if (const RsStatus s = writeAround(layout.dataOffset, RS_PACKET_SIZE, startSlot, packets, n)) return s;
  hintWriteback(startSlot, n);
  if (layout.deferredIndex()) {
    if (const RsStatus s = deferIndex(startSlot, entries, batchSeals, n)) return s;
  } else {
    if (sealsOnDisk) {
      if (const RsStatus s = writeAround(sealOffsetFor(layout.capacity), kSealSize, startSlot, batchSeals, n)) return s;
      if (layout.version >= 2)
        if (const RsStatus s = keepForCopy(startSlot, batchSeals, n)) return s;
    }
    if (const RsStatus s = writeAround(rbf::RINGBUFFINDEX_OFFSET, kIndexEntrySize, startSlot, entries, n)) return s;
  }
  for (uint32_t i = 0; i < n; ++i)
    appendToMemory(packets + size_t{i} * RS_PACKET_SIZE, facts[i], (startSlot + i) % layout.capacity,
                   committed_.newestSeq + 1);
  return commit(strict);
}

RsStatus Ring::writeOut(PacketBuffer& buffer, bool strict) {
  uint32_t done = 0;
  RsStatus s = RS_OK;
  while (done < buffer.used && s == RS_OK) {
    const uint32_t n = std::min(buffer.used - done, layout.capacity);
    s = writeBatch(buffer.at(done), buffer.facts.data() + done, n, strict);
    if (s == RS_OK) done += n;
  }
  // What could not be written stays buffered for the next try.
  if (done != 0 && done < buffer.used) {
    std::memmove(buffer.at(0), buffer.at(done), size_t{buffer.used - done} * RS_PACKET_SIZE);
    std::copy(buffer.facts.begin() + done, buffer.facts.begin() + buffer.used, buffer.facts.begin());
  }
  buffer.used -= done;
  return s;
}

RsStatus Ring::add(const uint8_t* packet, PacketBuffer& via) {
  if (packet == nullptr) return RS_BAD_ARGUMENT;
  if (broken) return RS_IO_ERROR;
  PacketFacts f;
  if (!factsOf(packet, &f)) return RS_BAD_ARGUMENT;
  return append(packet, f, via);
}

// A packet whose facts were read (the one call of factsOf per packet added).
RsStatus Ring::append(const uint8_t* packet, const PacketFacts& f, PacketBuffer& via) {
  if (!committed_.wrap && uint64_t{committed_.count} + appendBuf.used + insertBuf.used + 1 > layout.capacity)
    return RS_FULL;
  if (via.capacity == 0) return writeBatch(packet, &f, 1, syncEach);
  if (via.used >= via.capacity) return RS_IO_ERROR;  // a failed write-out left it full: the ring is broken
  std::memcpy(via.at(via.used), packet, RS_PACKET_SIZE);
  via.facts[via.used++] = f;
  return via.used == via.capacity ? writeOut(via, syncEach) : RS_OK;
}

RsStatus Ring::insert(const uint8_t* packet, int32_t maxLateSeconds) {
  if (packet == nullptr || maxLateSeconds < 0) return RS_BAD_ARGUMENT;
  PacketFacts f;
  if (!factsOf(packet, &f)) return RS_BAD_ARGUMENT;
  if (maxLateSeconds > 0 && committed_.count > 0 &&
      uint64_t{f.time} + static_cast<uint32_t>(maxLateSeconds) < committed_.newestTimeMax)
    return RS_BAD_ARGUMENT;
  if (broken) return RS_IO_ERROR;
  return append(packet, f, insertBuf);
}

// A buffer's strict write-out syncs what it commits (one sync); with nothing
// buffered, one sync makes the packets written out before durable.
RsStatus Ring::flush(PacketBuffer& buffer) {
  if (broken) return RS_IO_ERROR;
  if (buffer.used > 0) return writeOut(buffer, true);
  return syncFile() ? RS_OK : fail();
}

RsStatus Ring::setBuffer(PacketBuffer& buffer, int32_t packets) {
  if (packets < 0 || static_cast<uint32_t>(packets) > kMaxBufferPackets) return RS_BAD_ARGUMENT;
  if (broken) return RS_IO_ERROR;
  if (const RsStatus s = writeOut(buffer, syncEach)) return s;
  try {
    buffer.bytes.assign(size_t(packets) * RS_PACKET_SIZE, 0);
    buffer.facts.assign(size_t(packets), PacketFacts{});
  } catch (const std::bad_alloc&) {
    buffer.capacity = 0;
    return RS_NO_MEMORY;
  }
  buffer.capacity = static_cast<uint32_t>(packets);
  return RS_OK;
}

RsStatus Ring::setAppendBuffer(int32_t packets, bool each) {
  const RsStatus s = setBuffer(appendBuf, packets);
  if (s == RS_OK) syncEach = each;
  return s;
}

RsStatus Ring::setWrap(int32_t flag) {
  if (flag != 0 && flag != 1) return RS_BAD_ARGUMENT;
  if (broken) return RS_IO_ERROR;
  if (committed_.wrap == (flag == 1)) return RS_OK;
  // What was accepted under the old rule is written out under it.
  if (const RsStatus s = writeOut(appendBuf, syncEach)) return s;
  if (const RsStatus s = writeOut(insertBuf, syncEach)) return s;
  committed_.wrap = flag == 1;
  return commit(false);
}

RsStatus Ring::reset() {
  if (broken) return RS_IO_ERROR;
  appendBuf.used = insertBuf.used = 0;
  committed_.count = 0;
  committed_.nextSlot = 0;
  committed_.sampleTotal = 0;
  committed_.headCrc = 0;
  emptyChunkTimes();
  cacheCount = 0;
  lastSeq = 0;
  lastSlot = kNone;
  ++committed_.epoch;
  // No packet of the ring is left to check after a power loss.
  syncedSeq = committed_.newestSeq;
  unsynced = 0;
  unsyncedCrc = 0;
  nothingDeferred();
  return commit(true);
}

// ---- reading and finding -----------------------------------------------------
// Every packet delivered has the chunk of its index entry read and checked
// first: damage found there cuts the run (kRunCut), and the call starts again.

bool Ring::readSlot(uint32_t slot, uint8_t* out, uint32_t packets) {
  return file.readAt(packetOffset(layout.dataOffset, slot), out, size_t{packets} * RS_PACKET_SIZE);
}

RsStatus Ring::deliver(uint32_t pos, uint8_t* out) {
  const uint32_t slot = slotOfPos(pos);
  if (const RsStatus s = touchSlot(slot)) return s;
  if (!readSlot(slot, out)) return RS_IO_ERROR;
  lastSeq = oldestSeq() + pos;
  lastSlot = slot;
  return RS_OK;
}

RsStatus Ring::readPacket(uint8_t* out, int32_t entry) {
  if (out == nullptr || entry < 0 || static_cast<uint32_t>(entry) >= layout.capacity) return RS_BAD_ARGUMENT;
  return overSettledRun([&] {
    const uint32_t pos = posOfSlot(static_cast<uint32_t>(entry));
    return pos >= committed_.count ? RS_NOT_FOUND : deliver(pos, out);
  });
}

RsStatus Ring::readNext(uint8_t* out) {
  if (out == nullptr) return RS_BAD_ARGUMENT;
  return overSettledRun([&] { return readNextIn(out); });
}

RsStatus Ring::readNextIn(uint8_t* out) {
  const uint32_t pos = positionAfterLast();
  if (pos >= committed_.count) return RS_NOT_FOUND;
  const uint64_t seq = oldestSeq() + pos;
  if (cacheCount == 0 || seq < cacheSeq || seq >= cacheSeq + cacheCount) {
    const uint32_t slot = slotOfPos(pos);
    const uint32_t n = std::min({readAhead, committed_.count - pos, layout.capacity - slot});
    if (n <= 1) return deliver(pos, out);
    if (const RsStatus s = touchPositions(pos, n)) return s;
    try {
      cache.resize(size_t{n} * RS_PACKET_SIZE);
    } catch (const std::bad_alloc&) {
      return deliver(pos, out);
    }
    if (!readSlot(slot, cache.data(), n)) return RS_IO_ERROR;
    cacheSeq = seq;
    cacheCount = n;
  }
  std::memcpy(out, cache.data() + static_cast<size_t>(seq - cacheSeq) * RS_PACKET_SIZE, RS_PACKET_SIZE);
  lastSeq = seq;
  lastSlot = slotOfPos(pos);
  return RS_OK;
}

// First position whose index time reaches `from`: every packet before it
// started before `from` (the first whose running maximum of times reaches
// it). Without a late packet in the ring the times rise with the position.
RsStatus Ring::firstReaching(uint32_t from, uint32_t* pos) {
  if (!sortedByTime())
    return firstPositionWhere(
        0, [from](const ChunkTimes& b) { return b.high >= from; }, [from](uint32_t t) { return t >= from; }, pos);
  uint32_t lo = 0, hi = committed_.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t t = 0;
    if (const RsStatus s = timeOf(mid, &t)) return s;
    if (t < from)
      lo = mid + 1;
    else
      hi = mid;
  }
  *pos = lo;
  return RS_OK;
}

// The first position from `pos` on whose index time `passes`, reading only
// the chunks whose time bounds `mayHold` one (count: none). The run of
// packets is walked in stretches of slots that do not wrap; whole chunks
// that hold nothing go by in one tight loop over their bounds.
template <class MayHold, class Passes>
RsStatus Ring::firstPositionWhere(uint32_t pos, MayHold mayHold, Passes passes, uint32_t* found) {
  const uint32_t cap = layout.capacity, n = committed_.count;
  for (uint32_t slot = pos < n ? slotOfPos(pos) : 0; pos < n;) {
    const uint32_t stretchEnd = std::min(cap, slot + (n - pos));
    const uint32_t chunk = slot / kIndexChunkEntries;
    uint32_t next = std::min(stretchEnd, (chunk + 1) * kIndexChunkEntries);
    if (!mayHold(chunkTimes[chunk])) {
      while (next + kIndexChunkEntries <= stretchEnd && !mayHold(chunkTimes[next / kIndexChunkEntries]))
        next += kIndexChunkEntries;
    } else {
      if (const RsStatus s = touchSlot(slot)) return s;
      for (uint32_t i = slot; i < next; ++i)
        if (passes(index[i].time)) {
          *found = pos + (i - slot);
          return RS_OK;
        }
    }
    pos += next - slot;
    slot = next == cap ? 0 : next;
  }
  *found = n;
  return RS_OK;
}

// Delivers the packet at `pos` if it runs up to `from` or later.
RsStatus Ring::deliverIfReaching(uint32_t pos, uint32_t from, uint8_t* out) {
  if (const RsStatus s = touchSlot(slotOfPos(pos))) return s;
  uint8_t packet[RS_PACKET_SIZE];
  if (!readSlot(slotOfPos(pos), packet)) return RS_IO_ERROR;
  PacketFacts f;
  if (!factsOf(packet, &f) || f.end < static_cast<double>(from)) return RS_NOT_FOUND;
  std::memcpy(out, packet, RS_PACKET_SIZE);
  lastSeq = oldestSeq() + pos;
  lastSlot = slotOfPos(pos);
  return RS_OK;
}

// Delivers the first packet at or behind `pos` that starts within the
// window: in storage order up to the first packet in order that starts after
// it, then the late packets stored behind that point.
RsStatus Ring::scanFrom(uint32_t pos, uint8_t* out, uint32_t from, uint32_t to) {
  uint32_t q = pos;
  for (; q < committed_.count; ++q) {
    uint32_t t = 0;
    if (const RsStatus s = timeOf(q, &t)) return s;
    if (t > to) break;  // so is every later packet that is not late
    if (t >= from) return deliver(q, out);
  }
  // Every later packet that starts by `to` is late (it started before the
  // one at q). It is filed under its start, which may lie before `from`
  // while the packet still runs into the window: its end time tells.
  if (sortedByTime()) return RS_NOT_FOUND;
  for (uint32_t p = q + 1;; ++p) {
    if (const RsStatus s = firstPositionWhere(
            p, [to](const ChunkTimes& b) { return b.low <= to; }, [to](uint32_t t) { return t <= to; }, &p))
      return s;
    if (p >= committed_.count) return RS_NOT_FOUND;
    if (timeAt(p) >= from) return deliver(p, out);
    const RsStatus s = deliverIfReaching(p, from, out);
    if (s != RS_NOT_FOUND) return s;
  }
}

RsStatus Ring::findFirst(uint8_t* out, uint32_t from, uint32_t to) {
  if (out == nullptr || from > to) return RS_BAD_ARGUMENT;
  return overSettledRun([&] { return findFirstIn(out, from, to); });
}

RsStatus Ring::findFirstIn(uint8_t* out, uint32_t from, uint32_t to) {
  if (committed_.count == 0) return RS_NOT_FOUND;
  if (!sortedByTime())
    if (const RsStatus s = ensureTimeIndex()) return s;
  uint32_t p = 0;
  if (const RsStatus s = firstReaching(from, &p)) return s;
  if (p > 0) {
    // The packet before started earlier; `from` may fall inside it, which
    // its own end time tells.
    const RsStatus s = deliverIfReaching(p - 1, from, out);
    if (s != RS_NOT_FOUND) return s;
  }
  return scanFrom(p, out, from, to);
}

RsStatus Ring::findNext(uint8_t* out, uint32_t from, uint32_t to) {
  if (out == nullptr || from > to) return RS_BAD_ARGUMENT;
  return overSettledRun([&] { return findNextIn(out, from, to); });
}

RsStatus Ring::findNextIn(uint8_t* out, uint32_t from, uint32_t to) {
  if (committed_.count == 0) return RS_NOT_FOUND;
  if (!sortedByTime())
    if (const RsStatus s = ensureTimeIndex()) return s;
  uint32_t p = 0;
  if (const RsStatus s = firstReaching(from, &p)) return s;
  return scanFrom(std::max(positionAfterLast(), p), out, from, to);
}

RsStatus Ring::indexTime(int32_t entry, uint32_t* time) {
  if (time == nullptr || entry < 0 || static_cast<uint32_t>(entry) >= layout.capacity) return RS_BAD_ARGUMENT;
  return overSettledRun([&] {
    if (posOfSlot(static_cast<uint32_t>(entry)) >= committed_.count) return RS_NOT_FOUND;
    if (const RsStatus s = touchSlot(static_cast<uint32_t>(entry))) return s;
    *time = index[static_cast<uint32_t>(entry)].time;
    return RS_OK;
  });
}

// ---- SOH labels and calibration records -----------------------------------

RsStatus Ring::addLabel(int32_t channel, const uint8_t* label) {
  if (label == nullptr || channel < 0 || static_cast<uint32_t>(channel) >= layout.labels) return RS_BAD_ARGUMENT;
  uint32_t stamp = 0;
  for (uint32_t i = 0; i < layout.labels; ++i)
    stamp = std::max(stamp, le::load<uint32_t>(labelAt(i) + offsetof(LabelSlot, stamp)));
  uint8_t* at = labelAt(static_cast<uint32_t>(channel));
  uint8_t old[sizeof(LabelSlot)];
  std::memcpy(old, at, sizeof old);
  storeSlot<LabelSlot>(at, label, stamp + 1);
  if (!file.writeHead(static_cast<uint32_t>(at - page), at, sizeof(LabelSlot))) {
    std::memcpy(at, old, sizeof old);
    return RS_IO_ERROR;
  }
  return RS_OK;
}

RsStatus Ring::readLabel(int32_t channel, uint8_t* label) const {
  if (label == nullptr || channel < 0 || static_cast<uint32_t>(channel) >= layout.labels) return RS_BAD_ARGUMENT;
  const LabelSlot s = loadSlot<LabelSlot>(labelAt(static_cast<uint32_t>(channel)));
  if (s.stamp == 0) return RS_NOT_FOUND;
  if (!slotValid(s)) return RS_CORRUPT;
  std::memcpy(label, s.data, sizeof s.data);
  return RS_OK;
}

void Ring::findNewestCal() {
  newestCalSlot = -1;
  uint32_t bestStamp = 0;
  for (uint32_t i = 0; i < layout.cals; ++i) {
    const CalSlot s = loadSlot<CalSlot>(page + calSlotOffset(i));
    if (slotValid(s) && s.stamp > bestStamp) {
      newestCalSlot = static_cast<int32_t>(i);
      bestStamp = s.stamp;
    }
  }
}

const uint8_t* Ring::newestCal() const {
  return newestCalSlot < 0 ? nullptr : page + calSlotOffset(static_cast<uint32_t>(newestCalSlot));
}

RsStatus Ring::addCal(const uint8_t* record) {
  if (record == nullptr || layout.cals == 0) return RS_BAD_ARGUMENT;
  uint32_t target = 0, lowest = 0xFFFFFFFFu, highest = 0;
  for (uint32_t i = 0; i < layout.cals; ++i) {
    const CalSlot s = loadSlot<CalSlot>(page + calSlotOffset(i));
    const uint32_t stamp = slotValid(s) ? s.stamp : 0;  // a damaged record is the first to go
    if (stamp < lowest) {
      lowest = stamp;
      target = i;
    }
    highest = std::max(highest, stamp);
  }
  uint8_t* at = page + calSlotOffset(target);
  uint8_t before[sizeof(CalSlot)];
  std::memcpy(before, at, sizeof before);
  storeSlot<CalSlot>(at, record, highest + 1);
  if (!file.writeHead(calSlotOffset(target), at, sizeof(CalSlot))) {
    std::memcpy(at, before, sizeof before);
    return RS_IO_ERROR;
  }
  newestCalSlot = static_cast<int32_t>(target);
  // The header shows the newest record: written behind it, by a write of its own.
  return writeReaderView() ? RS_OK : fail();
}

RsStatus Ring::readCal(int32_t age, uint8_t* record) const {
  if (record == nullptr || age < 0) return RS_BAD_ARGUMENT;
  std::vector<std::pair<uint32_t, const uint8_t*>> kept;
  for (uint32_t i = 0; i < layout.cals; ++i) {
    const uint8_t* at = page + calSlotOffset(i);
    const CalSlot s = loadSlot<CalSlot>(at);
    if (slotValid(s)) kept.emplace_back(s.stamp, at);
  }
  if (static_cast<uint32_t>(age) >= kept.size()) return RS_NOT_FOUND;
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::memcpy(record, kept[static_cast<size_t>(age)].second, RS_SOH_CAL_SIZE);
  return RS_OK;
}

}  // namespace ringstore
