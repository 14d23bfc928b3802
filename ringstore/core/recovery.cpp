#include "recovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "le.h"

namespace ringstore {

bool factsOf(const uint8_t* packet, PacketFacts* f) {
  const double start = LE_GET(packet, rbf::XBlockHeader, dStartTime);
  const uint16_t samples = LE_GET(packet, rbf::XBlockHeader, usNumberOfSamples);
  if (!std::isfinite(start) || samples > RS_MAX_SAMPLES_PER_PACKET) return false;
  const double floored = std::floor(start);
  f->time = floored <= 0 ? 0u : floored >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(floored);
  f->samples = samples;
  const double end = LE_GET(packet, rbf::XBlockHeader, dEndTime);
  f->end = std::isfinite(end) && end > start ? end : start;
  return true;
}

namespace {

struct IdentityFacts {
  uint32_t version, packetSize, capacity, labels, cals;
  bool operator==(const IdentityFacts& o) const {
    return version == o.version && packetSize == o.packetSize && capacity == o.capacity && labels == o.labels &&
           cals == o.cals;
  }
};

bool identityOf(const uint8_t* page, IdentityFacts* id) {
  const uint8_t* p = page + kIdentityOffset;
  if (std::memcmp(p, kIdentityMagic, sizeof kIdentityMagic) != 0) return false;
  if (LE_GET(p, Identity, crc) != crc32(p, offsetof(Identity, crc))) return false;
  *id = {LE_GET(p, Identity, version), LE_GET(p, Identity, packetSize), LE_GET(p, Identity, capacity),
         LE_GET(p, Identity, sohLabels), LE_GET(p, Identity, sohCals)};
  return true;
}

bool recordChecks(const uint8_t* p) {
  return LE_GET(p, Commit, magic) == kCommitMagic && LE_GET(p, Commit, crc) == crc32(p, offsetof(Commit, crc));
}

// The identity's facts as a commit record at `offset` repeats them.
bool identityInRecord(const uint8_t* page, uint32_t offset, IdentityFacts* id) {
  const uint8_t* p = page + offset;
  if (!recordChecks(p) || (LE_GET(p, Commit, flags) & kIdentityFlag) == 0) return false;
  *id = {LE_GET(p, Commit, version), RS_PACKET_SIZE, LE_GET(p, Commit, capacity), LE_GET(p, Commit, sohLabels),
         LE_GET(p, Commit, sohCals)};
  // A record lies where its version puts records.
  for (int r = 0; r < commitRecordCount(id->version); ++r)
    if (offset == commitRecordOffset(id->version, r)) return true;
  return false;
}

// Without the identity record: the facts of the commit records that check,
// when they agree.
bool identityFromRecords(const uint8_t* page, IdentityFacts* id) {
  bool found = false;
  for (uint32_t offset : kCommitOffset) {
    IdentityFacts f{};
    if (!identityInRecord(page, offset, &f)) continue;
    if (found && !(f == *id)) return false;
    *id = f;
    found = true;
  }
  return found;
}

// Of n entries from `slot` down (wrapping), the sequences from `seq` down:
// how many name their packet, inside the file, before the first that does
// not; *samples gets their samples. The one loop over the whole index at
// open: no division, stretches without wrapping, four entries per step.
uint32_t countNaming(const IndexEntry* entry, const Layout& l, uint32_t slot, uint64_t seq, uint32_t n,
                     uint32_t* samples) {
  uint32_t bits = static_cast<uint32_t>(seq) & kSeqMask, sum = 0, done = 0;
  constexpr uint32_t kMax = RS_MAX_SAMPLES_PER_PACKET;
  while (done < n && slot < l.slotsInFile) {
    const uint32_t stretch = std::min(n - done, slot + 1);  // slots `slot` down to 0
    const IndexEntry* e = entry + slot;
    uint32_t i = 0;
    for (; i + 4 <= stretch; i += 4, e -= 4) {
      const uint32_t t0 = e[0].tag, t1 = e[-1].tag, t2 = e[-2].tag, t3 = e[-3].tag;
      const uint32_t named = (t0 ^ bits) | (t1 ^ (bits - 1)) | (t2 ^ (bits - 2)) | (t3 ^ (bits - 3));
      const uint32_t s0 = tagSamples(t0), s1 = tagSamples(t1), s2 = tagSamples(t2), s3 = tagSamples(t3);
      if ((named & kSeqMask) != 0 || (s0 > kMax) | (s1 > kMax) | (s2 > kMax) | (s3 > kMax)) break;
      sum += s0 + s1 + s2 + s3;
      bits = (bits - 4) & kSeqMask;
    }
    for (; i < stretch; ++i, --e) {  // the rest, or the step of four that failed, one by one
      const uint32_t tag = e->tag;
      if (tagSequenceBits(tag) != bits || tagSamples(tag) > kMax) break;
      sum += tagSamples(tag);
      bits = (bits - 1) & kSeqMask;
    }
    done += i;
    if (i < stretch) break;
    slot = l.capacity - 1;
  }
  *samples = sum;
  return done;
}

uint32_t slotOf(const Layout& l, const CommitView& c, uint32_t pos) {
  return slotOfPosition(c.nextSlot, c.count, l.capacity, pos);
}

bool readPacket(StoreFile& file, const Layout& l, uint32_t slot, uint8_t* packet) {
  return file.readAt(packetOffset(l.dataOffset, slot), packet, RS_PACKET_SIZE);
}

// The packet at run position `pos` matches its seal in the table, or in its
// copy; a copy that does not while the other does is to be written again
// (c->sealRepairs).
bool sealHolds(StoreFile& file, const Layout& l, CommitView& c, uint32_t pos, uint8_t* packet, bool* ioError) {
  const uint32_t slot = slotOf(l, c, pos);
  uint8_t seal[kSealSize], copy[kSealSize];
  if (!readPacket(file, l, slot, packet) || !file.readAt(sealEntryOffset(l.sealOffset, slot), seal, sizeof seal)) {
    *ioError = true;
    return false;
  }
  const uint32_t expected = sealOf(packet, c.oldestSeq() + pos);
  const bool inTable = le::load<uint32_t>(seal) == expected;
  if (!l.sealCopy()) return inTable;
  const bool inCopy =
      file.readAt(sealEntryOffset(l.sealCopyOffset(), slot), copy, sizeof copy) && le::load<uint32_t>(copy) == expected;
  if (inTable != inCopy) c.sealRepairs.push_back({slot, expected});
  return inTable || inCopy;
}

// Packets a writer may have written after the commit before a sync: after a
// close's record none before version 3, since then kPacketsAfterClose, and
// no index entry or seal (rule 6 of commit_records.h).
uint32_t packetsAfter(const Layout& l, const CommitView& c) {
  if ((c.flags & kCleanFlag) == 0) return kMaxUnsyncedPackets;
  return l.deferredIndex() ? kPacketsAfterClose : 0;
}

// Positions that packets written after the commit may have taken: the
// free slots first, then the oldest packets (all of them synced with their
// entries and seals: rule 4 of commit_records.h).
uint32_t reachOf(const Layout& l, const CommitView& c, uint32_t firstUnindexed) {
  if ((c.flags & kSealsFlag) == 0) return 0;
  const uint32_t gap = l.capacity - c.count, after = packetsAfter(l, c);
  return after > gap ? std::min(firstUnindexed, after - gap) : 0;
}

// The slots whose index entries writes since the commit's last sync may
// have reached: its unsynced packets and as many slots behind them as a
// writer writes unsynced. None after a close's record, which no entry follows.
struct WriteWindow {
  uint32_t start = 0, length = 0;
};

WriteWindow writeWindowOf(const Layout& l, const CommitView& c, uint32_t unsynced) {
  if ((c.flags & kCleanFlag) != 0) return {};
  return {slotOf(l, c, c.count - unsynced), std::min(l.capacity, unsynced + kMaxUnsyncedPackets)};
}

// The index entry of `slot` shares a sector with an entry of the window.
bool inSectorOfWindow(const Layout& l, const WriteWindow& w, uint32_t slot) {
  if (w.length == 0) return false;
  const auto sector = [](uint32_t s) { return indexEntryOffset(s) / kSectorSize; };
  const uint32_t end = (w.start + w.length - 1) % l.capacity;
  return (slot + l.capacity - w.start) % l.capacity < w.length || sector(slot) == sector(w.start) ||
         sector(slot) == sector(end);
}

// Walks the entries of run positions [from, to) down from the newest: the
// lowest position down to which every entry names its packet or was rebuilt
// from it, where `mayRebuild` allows (time and samples from the packet's
// header, the sequence from the position); *samples gets their samples.
template <class Rule>
uint32_t walkEntries(StoreFile& file, const Layout& l, Index& index, CommitView& c, uint32_t from, uint32_t to,
                     Rule mayRebuild, uint32_t* samples, uint8_t* packet, bool* ioError) {
  uint32_t pos = to;
  while (pos > from) {
    uint32_t sum = 0;
    pos -= countNaming(index.data(), l, slotOf(l, c, pos - 1), c.oldestSeq() + pos - 1, pos - from, &sum);
    *samples += sum;
    if (pos == from) break;
    const uint32_t slot = slotOf(l, c, pos - 1);
    if (!mayRebuild(pos - 1) || slot >= l.slotsInFile) break;
    if (!readPacket(file, l, slot, packet)) {
      *ioError = true;
      break;
    }
    PacketFacts f;
    if (!factsOf(packet, &f)) break;
    index[slot] = {f.time, makeTag(static_cast<uint32_t>(c.oldestSeq() + pos - 1), f.samples)};
    c.rebuilt.push_back(slot);
    *samples += f.samples;
    --pos;
  }
  return pos;
}

// Since version 3: the entries of run positions [from, count) are rebuilt
// from their packets (time and samples from the header, the sequence from
// the position), whatever the index holds there: a packet's entry may not
// be written yet, or may be left from an earlier packet of that sequence
// (one that a reopen cut). A packet whose header does not parse keeps its
// entry, which then fails as damage or a torn write. The seals of the synced
// ones among them, [from, firstUnsynced), go to the tables once the run is
// taken (those of the unsynced ones follow their check by the commit's CRC).
void rebuildUnindexed(StoreFile& file, const Layout& l, Index& index, CommitView& c, uint32_t from,
                      uint32_t firstUnsynced, uint8_t* packet, bool* ioError) {
  for (uint32_t pos = from; pos < c.count; ++pos) {
    const uint32_t slot = slotOf(l, c, pos);
    if (slot >= l.slotsInFile) continue;
    if (!readPacket(file, l, slot, packet)) {
      *ioError = true;
      return;
    }
    PacketFacts f;
    if (!factsOf(packet, &f)) continue;
    const uint64_t seq = c.oldestSeq() + pos;
    const IndexEntry e{f.time, makeTag(static_cast<uint32_t>(seq), f.samples)};
    if (index[slot].time != e.time || index[slot].tag != e.tag) {
      index[slot] = e;
      c.rebuilt.push_back(slot);
    }
    if (pos < firstUnsynced && (c.flags & kSealsFlag) != 0) c.sealRepairs.push_back({slot, sealOf(packet, seq)});
  }
}

}  // namespace

RsStatus readLayout(StoreFile& file, uint8_t page0[kPageSize], Layout* layout) {
  uint64_t size = 0;
  if (!file.size(&size)) return RS_IO_ERROR;
  if (size < 2 * kPageSize) return RS_CORRUPT;
  if (!file.readAt(0, page0, kPageSize)) return RS_IO_ERROR;
  IdentityFacts id{};
  const bool intact = identityOf(page0, &id);
  if ((!intact && !identityFromRecords(page0, &id)) || id.version < kOldestFormatVersion ||
      id.version > kFormatVersion || id.packetSize != RS_PACKET_SIZE || id.capacity < 1 ||
      id.capacity > RS_MAX_PACKETS || id.labels > RS_MAX_SOH_LABELS || id.cals > RS_MAX_SOH_CALS)
    return RS_CORRUPT;
  const uint32_t dataOffset = rbf::dataOffsetFor(id.capacity - 1);
  if (size < dataOffset) return RS_CORRUPT;
  const uint64_t slots = (size - dataOffset) / RS_PACKET_SIZE;
  layout->version = id.version;
  layout->capacity = id.capacity;
  layout->labels = id.labels;
  layout->cals = id.cals;
  layout->dataOffset = dataOffset;
  layout->sealOffset = sealOffsetFor(id.capacity);
  layout->slotsInFile = static_cast<uint32_t>(std::min<uint64_t>(slots, id.capacity));
  layout->identityIntact = intact;
  return RS_OK;
}

RsStatus loadIndex(StoreFile& file, const Layout& l, uint32_t chunk, Index* index) {
  try {
    index->resize(l.capacity);
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  StoreFile::prefault(index->data(), size_t{l.capacity} * kIndexEntrySize);  // about 300 us of the open at 500 000
  for (uint32_t first = 0; first < l.capacity; first += chunk)
    if (const RsStatus s = readIndexEntries(file, first, std::min(chunk, l.capacity - first), index->data() + first))
      return s;
  return RS_OK;
}

RsStatus readIndexEntries(StoreFile& file, uint32_t first, uint32_t n, IndexEntry* to) {
  if (!file.readAt(indexEntryOffset(first), to, size_t{n} * kIndexEntrySize))
    return RS_CORRUPT;  // the index area is inside the file (checked before): a failed read is damage
  if (!le::kHostIsLittleEndian)
    for (IndexEntry* e = to; e != to + n; ++e) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(e);
      *e = {le::load<uint32_t>(p), le::load<uint32_t>(p + 4)};
    }
  return RS_OK;
}

uint32_t positionsToCut(const IndexEntry* index, uint32_t capacity, uint32_t nextSlot, uint32_t count,
                        uint64_t newestSeq, uint32_t first, uint32_t n) {
  const uint64_t oldest = newestSeq - count + 1;
  uint32_t cut = 0;
  for (uint32_t slot = first, pos = positionOfSlot(nextSlot, count, capacity, first); slot < first + n; ++slot) {
    const uint32_t tag = index[slot].tag;
    if (pos < count && (tagSequenceBits(tag) != (static_cast<uint32_t>(oldest + pos) & kSeqMask) ||
                        tagSamples(tag) > RS_MAX_SAMPLES_PER_PACKET))
      cut = std::max(cut, pos + 1);
    if (++pos == capacity) pos = 0;
  }
  return cut;
}

PositionRange uncheckedAtOpen(const Layout& l, const CommitView& c) {
  constexpr uint32_t kSectorEntries = kSectorSize / kIndexEntrySize;
  // From the first packet whose entry may be missing (unindexed, rebuilt by
  // checkRun) or garbled (unsynced) on, every entry is read.
  const uint32_t unindexed = static_cast<uint32_t>(c.newestSeq - c.indexedSeq);
  const uint32_t firstUnindexed = c.count - unindexed;
  // Where the write window runs on past the free slots into the oldest
  // packets, and the entries sharing a sector with either end of it.
  const WriteWindow w = writeWindowOf(l, c, unindexed);
  const uint32_t intoOldest = w.length > l.capacity - firstUnindexed ? w.length - (l.capacity - firstUnindexed) : 0;
  const uint32_t top = firstUnindexed - std::min(firstUnindexed, kSectorEntries);
  const uint32_t bottom = std::min(top, std::max(reachOf(l, c, firstUnindexed), intoOldest) + kSectorEntries);
  return bottom < top ? PositionRange{bottom, top} : PositionRange{};
}

bool readCommit(const uint8_t* page0, int which, const Layout& l, CommitView* c) {
  const uint8_t* p = page0 + l.commitOffset(which);
  if (!recordChecks(p)) return false;
  c->record = which;
  c->txn = LE_GET(p, Commit, txn);
  c->nextSlot = LE_GET(p, Commit, nextSlot);
  c->count = LE_GET(p, Commit, count);
  c->newestSeq = uint64_t{LE_GET(p, Commit, newestSequenceHigh)} << 32 | LE_GET(p, Commit, newestSequence);
  c->syncedSeq = LE_GET(p, Commit, syncedSequence);
  c->flags = LE_GET(p, Commit, flags);
  c->headCrc = LE_GET(p, Commit, headCrc);
  c->unsyncedCrc = LE_GET(p, Commit, unsyncedCrc);
  if ((c->flags & kSyncInfoFlag) == 0) c->syncedSeq = c->newestSeq;  // written before records said it
  c->indexedSeq = c->syncedSeq;
  if (c->deferred()) {
    const uint32_t behind = LE_GET(p, Commit, indexedBehind);
    c->indexedSeq = c->newestSeq - behind;
    c->deferredCrc = LE_GET(p, Commit, deferredCrc);
    if (behind > c->count || c->indexedSeq > c->syncedSeq) return false;
  }
  if ((c->flags & kIdentityFlag) != 0) {
    if (LE_GET(p, Commit, version) != l.version || LE_GET(p, Commit, capacity) != l.capacity ||
        LE_GET(p, Commit, sohLabels) != l.labels || LE_GET(p, Commit, sohCals) != l.cals)
      return false;
    c->birth = LE_GET(p, Commit, birth);
    c->epoch = LE_GET(p, Commit, epoch);
  }
  if ((c->flags & kTimesFlag) != 0) {
    c->sampleTotal = LE_GET(p, Commit, sampleTotal);
    c->newestTimeMax = LE_GET(p, Commit, newestTimeMax);
    const uint32_t late = LE_GET(p, Commit, lateBehind);
    c->newestLateSeq = late < c->count ? c->newestSeq - late : 0;  // (kNoneBehind, or one the ring no longer holds)
  }
  return c->nextSlot < l.capacity && c->count <= l.capacity && c->newestSeq >= c->count &&
         c->syncedSeq <= c->newestSeq && c->newestSeq - c->syncedSeq <= c->count;
}

RsStatus checkRun(StoreFile& file, const Layout& l, Index& index, CommitView* c, bool mayRebuildEntries,
                  uint8_t* packet, bool* damaged, PositionRange unread) {
  const uint32_t unsynced = static_cast<uint32_t>(c->newestSeq - c->syncedSeq);
  const uint32_t firstUnsynced = c->count - unsynced;
  // Packets whose entries and seals may be missing (indexedSeq <= syncedSeq).
  const uint32_t unindexed = static_cast<uint32_t>(c->newestSeq - c->indexedSeq);
  const uint32_t firstUnindexed = c->count - unindexed;
  const uint64_t oldest = c->oldestSeq();
  const uint32_t reach = reachOf(l, *c, firstUnindexed);
  *damaged = false;
  c->rebuilt.clear();
  c->sealRepairs.clear();
  bool ioError = false;
  if (c->deferred() && mayRebuildEntries)
    rebuildUnindexed(file, l, index, *c, firstUnindexed, firstUnsynced, packet, &ioError);
  if (ioError) return RS_IO_ERROR;
  // Entries: a failing unsynced one that cannot be rebuilt cuts the unsynced
  // packets, a failing synced one the older packets.
  const WriteWindow window = writeWindowOf(l, *c, unindexed);
  const auto mayRebuild = [&](uint32_t pos) {
    return mayRebuildEntries &&
           (pos >= firstUnindexed || pos < reach || inSectorOfWindow(l, window, slotOf(l, *c, pos)));
  };
  uint32_t lo = 0, hi = c->count, samples = 0;
  uint32_t reasons = 0;  // RS_CUT_*
  if (unsynced > 0 && walkEntries(file, l, index, *c, firstUnsynced, c->count, mayRebuild, &samples, packet, &ioError) >
                          firstUnsynced) {
    hi = firstUnsynced;
    samples = 0;
    reasons |= RS_CUT_UNSYNCED_TORN;
  }
  if (firstUnsynced > 0) {
    uint32_t synced = 0;
    const bool skip = unread.from < unread.to && unread.to <= firstUnsynced;
    lo = walkEntries(file, l, index, *c, skip ? unread.to : 0, firstUnsynced, mayRebuild, &synced, packet, &ioError);
    if (skip && lo == unread.to)
      lo = walkEntries(file, l, index, *c, 0, unread.from, mayRebuild, &synced, packet, &ioError);
    samples += synced;
    *damaged = lo > 0 && lo - 1 >= reach;
    if (lo > 0) reasons |= *damaged ? RS_CUT_STALE_ENTRY : RS_CUT_SLOTS_TAKEN;
  }
  if (ioError) return RS_IO_ERROR;
  const uint32_t loChecked = lo, hiChecked = hi;  // `samples` counts these entries
  if (hi == c->count && unsynced > 0) {
    uint32_t crc = 0;
    const size_t repairsBefore = c->sealRepairs.size();
    for (uint32_t pos = firstUnsynced; pos < c->count && !ioError; ++pos) {
      ioError = !readPacket(file, l, slotOf(l, *c, pos), packet);
      const uint32_t s = sealOf(packet, oldest + pos);
      crc = crcWithSeal(crc, s);
      // Whatever the tables got of them, they are synced once the run is taken.
      if ((c->flags & kSealsFlag) != 0) c->sealRepairs.push_back({slotOf(l, *c, pos), s});
    }
    if (crc != c->unsyncedCrc) {
      hi = firstUnsynced;
      reasons |= RS_CUT_UNSYNCED_TORN;
      c->sealRepairs.resize(repairsBefore);
    }
  } else if (hi == c->count && hi > lo) {
    ioError = !readPacket(file, l, slotOf(l, *c, hi - 1), packet);
    // Taken by a later packet, or damaged.
    if (crc32(packet, RS_PACKET_SIZE) != c->headCrc) {
      if (hi - 1 < reach) {
        lo = hi;
        reasons |= RS_CUT_SLOTS_TAKEN;
      } else {
        hi = c->count - 1;
        reasons |= RS_CUT_NEWEST_DAMAGED;
      }
    }
  }
  if (ioError) return RS_IO_ERROR;
  for (uint32_t pos = lo; pos < std::min(reach, hi); ++pos)
    if (!sealHolds(file, l, *c, pos, packet, &ioError)) {
      lo = pos + 1;
      reasons |= RS_CUT_SLOTS_TAKEN;
    }
  if (ioError) return RS_IO_ERROR;
  if (hi < lo) hi = lo;
  c->cutNewest = c->count - hi;
  c->cutOldest = lo;
  c->cutReasons = reasons;
  // The run [lo, hi) becomes the commit's.
  auto samplesIn = [&](uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t pos = from; pos < to; ++pos) n += tagSamples(index[slotOf(l, *c, pos)].tag);
    return n;
  };
  c->samples = lo == hi ? 0 : samples - samplesIn(loChecked, lo) - samplesIn(hi, hiChecked);
  const uint32_t cutHead = c->count - hi;
  c->nextSlot = static_cast<uint32_t>((uint64_t{c->nextSlot} + l.capacity - cutHead) % l.capacity);
  c->newestSeq -= cutHead;
  c->count = hi - lo;
  const auto outsideRun = [&](uint32_t slot) {
    return positionOfSlot(c->nextSlot, c->count, l.capacity, slot) >= c->count;
  };
  c->rebuilt.erase(std::remove_if(c->rebuilt.begin(), c->rebuilt.end(), outsideRun), c->rebuilt.end());
  c->sealRepairs.erase(std::remove_if(c->sealRepairs.begin(), c->sealRepairs.end(),
                                      [&](const std::pair<uint32_t, uint32_t>& r) { return outsideRun(r.first); }),
                       c->sealRepairs.end());
  if (c->count > 0) {
    // The newest packet of the run, for the caller's station and rate.
    if (!readPacket(file, l, slotOf(l, *c, c->count - 1), packet)) return RS_IO_ERROR;
    c->headCrc = crc32(packet, RS_PACKET_SIZE);
  }
  return RS_OK;
}

namespace {

// The run of `c` lies in slots inside the file.
bool runInFile(const Layout& l, const CommitView& c) {
  if (c.count == 0) return true;
  const uint32_t first = slotOfPosition(c.nextSlot, c.count, l.capacity, 0);
  const uint32_t highest = first + c.count <= l.capacity ? first + c.count - 1 : l.capacity - 1;
  return highest < l.slotsInFile;
}

// Reads the chunks of the entries of run positions [from, to) of `c`.
RsStatus readChunksOf(StoreFile& file, const Layout& l, const CommitView& c, uint32_t from, uint32_t to, Index& index,
                      ChunksRead& chunks) {
  for (uint32_t pos = from; pos < to;) {
    const uint32_t slot = slotOf(l, c, pos), chunk = slot / kIndexChunkEntries;
    const uint32_t first = chunk * kIndexChunkEntries, n = std::min(kIndexChunkEntries, l.capacity - first);
    if (chunks[chunk] == 0) {
      if (const RsStatus s = readIndexEntries(file, first, n, index.data() + first)) return s;
      chunks[chunk] = 1;
    }
    pos += first + n - slot;
  }
  return RS_OK;
}

}  // namespace

RsStatus pickCommitLazily(StoreFile& file, const Layout& l, const uint8_t* page0, Index* index, ChunksRead* chunks,
                          CommitView* chosen, bool* taken, uint8_t* packet) {
  *taken = false;
  const CommitRecordsRead read = readCommits(page0, l);
  if (read.count == 0 || (read.view[0].flags & kTimesFlag) == 0 || !runInFile(l, read.view[0])) return RS_OK;
  const CommitView& c = read.view[0];
  const PositionRange unread = uncheckedAtOpen(l, c);
  try {
    index->resize(l.capacity);
    chunks->assign(indexChunkCount(l.capacity), 0);
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  if (const RsStatus s = readChunksOf(file, l, c, 0, unread.from, *index, *chunks)) return s;
  if (const RsStatus s = readChunksOf(file, l, c, unread.to, c.count, *index, *chunks)) return s;
  CommitView k = c;
  bool damaged = false;
  if (const RsStatus s = checkRun(file, l, *index, &k, (c.flags & kCleanFlag) == 0, packet, &damaged, unread)) return s;
  if (damaged || k.cutReasons != 0 || k.count != c.count) return RS_OK;
  for (uint32_t chunk = 0; chunk < chunks->size(); ++chunk) {
    const uint32_t first = chunk * kIndexChunkEntries;
    if ((*chunks)[chunk] != 0 && positionsToCut(index->data(), l.capacity, k.nextSlot, k.count, k.newestSeq, first,
                                                std::min(kIndexChunkEntries, l.capacity - first)) != 0)
      return RS_OK;
  }
  k.samples = c.sampleTotal;
  k.recordsValid = static_cast<uint32_t>(read.count);
  k.newerSkipped = 0;
  *chosen = std::move(k);
  *taken = true;
  return RS_OK;
}

uint32_t packetsAllowedBehindClose(const Layout& l, const uint8_t* page0, const CommitView& k) {
  if ((k.flags & kCleanFlag) == 0 || packetsAfter(l, k) == 0 || k.count == 0) return 0;
  // Never the newest packet's slot: at most capacity - 1.
  const uint32_t n = std::min(packetsAfter(l, k), l.capacity - 1), gap = l.capacity - k.count;
  const uint64_t lastTaken = k.oldestSeq() + (n > gap ? n - gap : 0) - 1;
  const CommitRecordsRead read = readCommits(page0, l);
  const auto sector = [&](int record) { return sectorOf(l.commitOffset(record)); };
  for (int i = 0; i < read.count; ++i) {  // newest first
    const CommitView& other = read.view[i];
    if (sector(other.record) == sector(k.record)) continue;
    const bool same = other.newestSeq == k.newestSeq && other.count == k.count && other.nextSlot == k.nextSlot;
    return same && (n <= gap || other.indexedSeq >= lastTaken) ? n : 0;
  }
  return 0;
}

CommitRecordsRead readCommits(const uint8_t* page0, const Layout& l) {
  CommitRecordsRead read;
  for (int r = 0; r < l.records(); ++r)
    if (readCommit(page0, r, l, &read.view[read.count])) ++read.count;
  std::sort(read.view, read.view + read.count, [](const CommitView& a, const CommitView& b) { return a.txn > b.txn; });
  return read;
}

RsStatus pickCommit(StoreFile& file, const Layout& l, const uint8_t* page0, Index& index, CommitView* chosen, bool* cut,
                    uint8_t* packet) {
  const CommitRecordsRead read = readCommits(page0, l);
  // After a close's record no write can have garbled an entry.
  const bool mayRebuild = read.count > 0 && (read.view[0].flags & kCleanFlag) == 0;
  std::vector<uint32_t> rebuilt;  // by any record's check: the index holds them rebuilt
  for (int i = 0; i < read.count; ++i) {
    const CommitView& c = read.view[i];
    CommitView k = c;
    bool damaged = false;
    if (const RsStatus s = checkRun(file, l, index, &k, mayRebuild, packet, &damaged)) return s;
    rebuilt.insert(rebuilt.end(), k.rebuilt.begin(), k.rebuilt.end());
    // Damage that empties the newest run sends to an older record, which
    // then must hold what it committed.
    const bool emptied = c.count > 0 && k.count == 0;
    if (emptied && (damaged || i > 0)) continue;
    *chosen = k;
    std::sort(rebuilt.begin(), rebuilt.end());
    rebuilt.erase(std::unique(rebuilt.begin(), rebuilt.end()), rebuilt.end());
    const auto outsideRun = [&](uint32_t slot) {
      return positionOfSlot(k.nextSlot, k.count, l.capacity, slot) >= k.count;
    };
    rebuilt.erase(std::remove_if(rebuilt.begin(), rebuilt.end(), outsideRun), rebuilt.end());
    chosen->rebuilt = std::move(rebuilt);
    *cut = k.count != c.count || i > 0;
    chosen->recordsValid = static_cast<uint32_t>(read.count);
    chosen->newerSkipped = static_cast<uint32_t>(i);
    if (i > 0) chosen->cutReasons |= RS_CUT_OLDER_RECORD;
    return RS_OK;
  }
  return RS_CORRUPT;
}

RsRecovery recoveryReport(const Layout& l, const CommitView& k) {
  return {k.record,
          static_cast<uint32_t>(l.records()),
          k.recordsValid,
          k.newerSkipped,
          k.cutNewest,
          k.cutOldest,
          k.cutReasons,
          static_cast<uint32_t>(k.rebuilt.size()),
          l.identityIntact ? 0u : 1u};
}

RsStatus analyseRecovery(StoreFile& file, RsRecovery* out) {
  uint8_t page0[kPageSize];
  Layout l;
  if (const RsStatus s = readLayout(file, page0, &l)) return s;
  Index index;
  if (const RsStatus s = loadIndex(file, l, kDefaultIndexChunk, &index)) return s;
  uint8_t packet[RS_PACKET_SIZE];
  CommitView chosen;
  bool cut = false;
  try {
    if (const RsStatus s = pickCommit(file, l, page0, index, &chosen, &cut, packet)) return s;
  } catch (const std::bad_alloc&) {  // the lists of entries rebuilt and seals to repair
    return RS_NO_MEMORY;
  }
  *out = recoveryReport(l, chosen);
  return RS_OK;
}

}  // namespace ringstore
