#include "recovery.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "le.h"

namespace ringstore {

namespace {

struct IdentityFacts {
  uint32_t version, packetSize, capacity, labels, cals;
};

bool identityOf(const uint8_t* page, IdentityFacts* id) {
  const uint8_t* p = page + kIdentityOffset;
  if (std::memcmp(p, kIdentityMagic, sizeof kIdentityMagic) != 0) return false;
  if (LE_GET(p, Identity, crc) != crc32(p, offsetof(Identity, crc))) return false;
  *id = {LE_GET(p, Identity, version), LE_GET(p, Identity, packetSize), LE_GET(p, Identity, capacity),
         LE_GET(p, Identity, sohLabels), LE_GET(p, Identity, sohCals)};
  return true;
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

// The packet at run position `pos` matches its seal in the table.
bool sealHolds(StoreFile& file, const Layout& l, const CommitView& c, uint32_t pos, uint8_t* packet, bool* ioError) {
  const uint32_t slot = slotOf(l, c, pos);
  uint8_t seal[kSealSize];
  if (!readPacket(file, l, slot, packet) || !file.readAt(sealEntryOffset(l.sealOffset, slot), seal, sizeof seal)) {
    *ioError = true;
    return false;
  }
  return le::load<uint32_t>(seal) == sealOf(packet, c.oldestSeq() + pos);
}

}  // namespace

RsStatus readLayout(StoreFile& file, uint8_t page0[kPageSize], Layout* layout) {
  uint64_t size = 0;
  if (!file.size(&size)) return RS_IO_ERROR;
  if (size < 2 * kPageSize) return RS_CORRUPT;
  if (!file.readAt(0, page0, kPageSize)) return RS_IO_ERROR;
  IdentityFacts id;
  if (!identityOf(page0, &id) || id.version != kFormatVersion || id.packetSize != RS_PACKET_SIZE || id.capacity < 1 ||
      id.capacity > RS_MAX_PACKETS || id.labels > RS_MAX_SOH_LABELS || id.cals > RS_MAX_SOH_CALS)
    return RS_CORRUPT;
  const uint32_t dataOffset = rbf::dataOffsetFor(id.capacity - 1);
  if (size < dataOffset) return RS_CORRUPT;
  const uint64_t slots = (size - dataOffset) / RS_PACKET_SIZE;
  *layout = {id.capacity,
             id.labels,
             id.cals,
             dataOffset,
             sealOffsetFor(id.capacity),
             static_cast<uint32_t>(std::min<uint64_t>(slots, id.capacity))};
  return RS_OK;
}

RsStatus loadIndex(StoreFile& file, const Layout& l, uint32_t chunk, Index* index) {
  try {
    index->resize(l.capacity);
  } catch (const std::bad_alloc&) {
    return RS_NO_MEMORY;
  }
  uint8_t* raw = reinterpret_cast<uint8_t*>(index->data());
  for (uint32_t first = 0; first < l.capacity; first += chunk) {
    const uint32_t n = std::min(chunk, l.capacity - first);
    if (!file.readAt(indexEntryOffset(first), raw + size_t{first} * kIndexEntrySize, size_t{n} * kIndexEntrySize))
      return RS_CORRUPT;  // the index area is inside the file (checked before): a failed read is damage
  }
  if (!le::kHostIsLittleEndian)
    for (IndexEntry& e : *index) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
      e = {le::load<uint32_t>(p), le::load<uint32_t>(p + 4)};
    }
  return RS_OK;
}

bool readCommit(const uint8_t* page0, int which, const Layout& l, CommitView* c) {
  const uint8_t* p = page0 + kCommitOffset[which];
  if (LE_GET(p, Commit, magic) != kCommitMagic || LE_GET(p, Commit, crc) != crc32(p, offsetof(Commit, crc)))
    return false;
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
  return c->nextSlot < l.capacity && c->count <= l.capacity && c->newestSeq >= c->count &&
         c->syncedSeq <= c->newestSeq && c->newestSeq - c->syncedSeq <= c->count;
}

RsStatus checkRun(StoreFile& file, const Layout& l, const Index& index, CommitView* c, uint8_t* packet, bool* damaged) {
  const uint32_t unsynced = static_cast<uint32_t>(c->newestSeq - c->syncedSeq);
  const uint32_t firstUnsynced = c->count - unsynced;
  const uint64_t oldest = c->oldestSeq();
  // Positions that packets written after the commit may have taken: the
  // free slots first, then the oldest packets (all of them synced, which
  // the writer sees to before it overwrites).
  uint32_t reach = 0;
  if ((c->flags & kSealsFlag) != 0 && (c->flags & kCleanFlag) == 0) {
    const uint32_t gap = l.capacity - c->count;
    reach = kMaxUnsyncedPackets > gap ? std::min(firstUnsynced, kMaxUnsyncedPackets - gap) : 0;
  }
  *damaged = false;
  // Entries: a failing unsynced one cuts the unsynced packets, a failing
  // synced one the older packets.
  uint32_t lo = 0, hi = c->count, samples = 0;
  const IndexEntry* entry = index.data();
  if (unsynced > 0) {
    const uint32_t ok = countNaming(entry, l, slotOf(l, *c, c->count - 1), c->newestSeq, unsynced, &samples);
    if (ok < unsynced) {
      hi = firstUnsynced;
      samples = 0;
    }
  }
  if (firstUnsynced > 0) {
    uint32_t synced = 0;
    const uint32_t ok =
        countNaming(entry, l, slotOf(l, *c, firstUnsynced - 1), oldest + firstUnsynced - 1, firstUnsynced, &synced);
    samples += synced;
    if (ok < firstUnsynced) {
      lo = firstUnsynced - ok;
      *damaged = lo - 1 >= reach;
    }
  }
  const uint32_t loChecked = lo, hiChecked = hi;  // `samples` counts these entries
  bool ioError = false;
  if (hi == c->count && unsynced > 0) {
    uint32_t crc = 0;
    for (uint32_t pos = firstUnsynced; pos < c->count && !ioError; ++pos) {
      ioError = !readPacket(file, l, slotOf(l, *c, pos), packet);
      uint8_t seal[kSealSize];
      le::store<uint32_t>(seal, sealOf(packet, oldest + pos));
      crc = crc32Continue(crc, seal, sizeof seal);
    }
    if (crc != c->unsyncedCrc) hi = firstUnsynced;
  } else if (hi == c->count && hi > lo) {
    ioError = !readPacket(file, l, slotOf(l, *c, hi - 1), packet);
    // Taken by a later packet, or damaged.
    if (crc32(packet, RS_PACKET_SIZE) != c->headCrc) {
      if (hi - 1 < reach)
        lo = hi;
      else
        hi = c->count - 1;
    }
  }
  if (ioError) return RS_IO_ERROR;
  for (uint32_t pos = lo; pos < std::min(reach, hi); ++pos)
    if (!sealHolds(file, l, *c, pos, packet, &ioError)) lo = pos + 1;
  if (ioError) return RS_IO_ERROR;
  if (hi < lo) hi = lo;
  // The run [lo, hi) becomes the commit's.
  auto samplesIn = [&](uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t pos = from; pos < to; ++pos) n += tagSamples(entry[slotOf(l, *c, pos)].tag);
    return n;
  };
  c->samples = lo == hi ? 0 : samples - samplesIn(loChecked, lo) - samplesIn(hi, hiChecked);
  const uint32_t cutHead = c->count - hi;
  c->nextSlot = static_cast<uint32_t>((uint64_t{c->nextSlot} + l.capacity - cutHead) % l.capacity);
  c->newestSeq -= cutHead;
  c->count = hi - lo;
  if (c->count > 0) {
    // The newest packet of the run, for the caller's station and rate.
    if (!readPacket(file, l, slotOf(l, *c, c->count - 1), packet)) return RS_IO_ERROR;
    c->headCrc = crc32(packet, RS_PACKET_SIZE);
  }
  return RS_OK;
}

RsStatus pickCommit(StoreFile& file, const Layout& l, const uint8_t* page0, const Index& index, CommitView* chosen,
                    bool* cut, uint8_t* packet) {
  CommitView c[2];
  const bool valid[2] = {readCommit(page0, 0, l, &c[0]), readCommit(page0, 1, l, &c[1])};
  const int newer = newerRecord(valid, c);
  const int order[2] = {newer == 1 ? 1 : 0, newer == 1 ? 0 : 1};
  for (int which : order) {
    if (!valid[which]) continue;
    CommitView k = c[which];
    bool damaged = false;
    if (const RsStatus s = checkRun(file, l, index, &k, packet, &damaged)) return s;
    // Damage that empties the newer run sends to the older record, which
    // then must hold what it committed.
    const bool emptied = c[which].count > 0 && k.count == 0;
    if (emptied && (damaged || which != order[0])) continue;
    *chosen = k;
    *cut = k.count != c[which].count || which != order[0];
    return RS_OK;
  }
  return RS_CORRUPT;
}

}  // namespace ringstore
