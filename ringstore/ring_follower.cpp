// Following a ring beside its writer. The layout and the commit records are
// read through the store's own recovery functions (recovery.h); this file
// only orders the reads and checks each packet.
//
// A packet read from its slot is delivered when the newest commit read
// before it names its sequence, the same commit holds it still when read
// after it, its index entry names it, and:
// - once the writer has wrapped (the seal table is in the file), the seal
//   in the table matches it. The writer writes the table before it first
//   takes a slot of an older packet (rule 5 of commit_records.h), and a
//   slot's new bytes before its new seal, so a slot being overwritten (or
//   torn) never matches the old seal;
// - the newest packet matches the commit's CRC of it;
// - since version 3, a packet whose entry and seal the writer has not yet
//   written (after the commit's indexedSequence) matches its seal as
//   computed from the packets after indexedSequence read together, which
//   must match the commit's CRC of their seals (deferredCrc). The seals so
//   checked are kept, so a follower reads each such packet once more only.
//
// The newest sequence reported never goes back while the ring is the same
// ring: same birth (chosen at random by create, so a ring made anew in its
// place differs) and same epoch (which a reset and a reopen that cut
// packets raise). A read of page 0 while the writer rewrites a record may
// miss the newest commits (the record being written read torn, another read
// before the writer reached it); such a view is older than one seen before,
// and page 0 is read again.
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "api_boundary.h"
#include "le.h"
#include "recovery.h"
#include "ringstore.h"

using ringstore::CommitView;
using ringstore::Layout;

// Seals of the packets after a commit's indexedSequence, checked against its
// deferredCrc: those of sequences after `from`, of the commit `txn`; `crc`
// is their CRC (the commit's deferredCrc).
struct CheckedSeals {
  uint32_t birth = 0, epoch = 0;
  uint64_t txn = 0, from = 0;
  std::vector<uint32_t> seals;
  uint32_t crc = 0;
  bool valid = false;
  bool holds(uint64_t sequence) const { return valid && sequence > from && sequence - from <= seals.size(); }
};

struct RsFollower {
  ringstore::StoreFile file;
  Layout layout;
  CommitView view;  // the newest valid commit as last taken
  bool viewed = false;
  CheckedSeals checked;
};

namespace {

using ringstore::kPageSize;

// The newest valid commit record of page 0, and the layout it lies in.
RsStatus readView(RsFollower* f, Layout* layout, CommitView* view) {
  uint8_t page[kPageSize];
  if (const RsStatus s = ringstore::readLayout(f->file, page, layout)) return s;
  const ringstore::CommitRecordsRead read = ringstore::readCommits(page, *layout);
  if (read.count == 0) return RS_CORRUPT;
  *view = read.view[0];
  return RS_OK;
}

// `now` is older than `before` of the same ring: a torn read, not the ring's
// state. Records without the ring's birth cannot tell (files written by a
// store before it): they are taken as read.
bool olderOfSameRing(const Layout& lb, const CommitView& before, const Layout& ln, const CommitView& now) {
  return now.birth != 0 && now.birth == before.birth && now.epoch == before.epoch && ln.capacity == lb.capacity &&
         now.txn < before.txn;
}

// Reads page 0 again while it shows an older state of the same ring, at most
// this often; then the view before stays (the writer was rewriting records
// on every read).
constexpr int kRereads = 64;

RsStatus loadView(RsFollower* f) {
  Layout layout;
  CommitView view;
  RsStatus s = RS_OK;
  for (int read = 0; read <= kRereads; ++read) {
    s = readView(f, &layout, &view);
    if (s != RS_OK) continue;  // a record half written while the file was made: read again
    if (f->viewed && olderOfSameRing(f->layout, f->view, layout, view)) {
      s = RS_OK;
      continue;
    }
    f->layout = layout;
    f->view = std::move(view);  // cannot throw: a call cut short keeps the view before
    f->viewed = true;
    return RS_OK;
  }
  return s;  // RS_OK: the view before stays
}

// The full sequence number whose low 32 bits are `low`, when the view holds it.
bool heldSequence(const CommitView& v, uint32_t low, uint64_t* full) {
  if (v.count == 0) return false;
  const uint32_t back = static_cast<uint32_t>(v.newestSeq) - low;  // wraps as the low bits do
  if (back >= v.count) return false;
  *full = v.newestSeq - back;
  return true;
}

// The slot of a sequence that the view holds (heldSequence).
uint32_t slotOf(const Layout& l, const CommitView& v, uint64_t sequence) {
  const uint32_t pos = v.count - 1 - static_cast<uint32_t>(v.newestSeq - sequence);
  return ringstore::slotOfPosition(v.nextSlot, v.count, l.capacity, pos);
}

bool sealTableInFile(RsFollower* f) {
  uint64_t size = 0;
  return f->file.size(&size) && size >= f->layout.sealOffset + uint64_t{f->layout.capacity} * ringstore::kSealSize;
}

// A packet whose index entry and seal the writer may not have written yet.
bool unindexed(const CommitView& v, uint64_t sequence) { return v.deferred() && sequence > v.indexedSeq; }

// The seals of the packets after v's indexedSequence, from the packets (or
// from seals checked before, of the same ring), matched against the commit's
// CRC of them: f->checked holds them on success.
bool checkUnindexed(RsFollower* f, const CommitView& v) {
  CheckedSeals& c = f->checked;
  if (c.valid && c.txn == v.txn && c.birth == v.birth && c.epoch == v.epoch && c.from == v.indexedSeq) return true;
  const bool sameRing = c.valid && c.birth == v.birth && c.epoch == v.epoch;
  const uint32_t n = static_cast<uint32_t>(v.newestSeq - v.indexedSeq);
  const auto sealRead = [&](uint64_t sequence, uint32_t* seal) {
    uint8_t packet[RS_PACKET_SIZE];
    if (!f->file.readAt(ringstore::packetOffset(f->layout.dataOffset, slotOf(f->layout, v, sequence)), packet,
                        RS_PACKET_SIZE))
      return false;
    *seal = ringstore::sealOf(packet, sequence);
    return true;
  };
  // The same run grown by newer packets (a writer adding between two group
  // writes): only those are read and summed.
  const size_t kept = c.seals.size();
  if (sameRing && c.from == v.indexedSeq && n >= kept) {
    uint32_t crc = c.crc;
    bool read = true;
    for (uint64_t sequence = c.from + kept + 1; read && sequence <= v.newestSeq; ++sequence) {
      uint32_t seal = 0;
      read = sealRead(sequence, &seal);
      c.seals.push_back(seal);
      crc = ringstore::crcWithSeal(crc, seal);
    }
    if (read && crc == v.deferredCrc) {
      c.txn = v.txn;
      c.crc = crc;
      return true;
    }
    c.seals.resize(kept);
  }
  std::vector<uint32_t> seals(n);
  uint32_t crc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t sequence = v.indexedSeq + 1 + i;
    if (sameRing && c.holds(sequence))
      seals[i] = c.seals[static_cast<size_t>(sequence - c.from - 1)];
    else if (!sealRead(sequence, &seals[i]))
      return false;
    crc = ringstore::crcWithSeal(crc, seals[i]);
  }
  if (crc != v.deferredCrc) {
    c.valid = false;  // (a kept seal may be of a packet a reopen cut since)
    return false;
  }
  c = {v.birth, v.epoch, v.txn, v.indexedSeq, std::move(seals), crc, true};
  return true;
}

// The packet read for `sequence` from `slot` is the one the writer stored under it.
bool packetChecks(RsFollower* f, const CommitView& v, uint64_t sequence, uint32_t slot, const uint8_t* packet) {
  if (unindexed(v, sequence))
    return checkUnindexed(f, v) &&
           f->checked.seals[static_cast<size_t>(sequence - f->checked.from - 1)] == ringstore::sealOf(packet, sequence);
  uint8_t entry[ringstore::kIndexEntrySize];
  if (!f->file.readAt(ringstore::indexEntryOffset(slot), entry, sizeof entry)) return false;
  const uint32_t tag = LE_GET(entry, ringstore::IndexEntry, tag);
  if (ringstore::tagSequenceBits(tag) != (static_cast<uint32_t>(sequence) & ringstore::kSeqMask) ||
      ringstore::tagSamples(tag) != LE_GET(packet, rbf::XBlockHeader, usNumberOfSamples))
    return false;
  if (sequence == v.newestSeq && ringstore::crc32(packet, RS_PACKET_SIZE) != v.headCrc) return false;
  // Checked after the packet was read: a table that is not there yet means
  // that no slot had been taken over when the packet was read.
  if (!sealTableInFile(f)) return true;
  uint8_t seal[ringstore::kSealSize];
  return f->file.readAt(ringstore::sealEntryOffset(f->layout.sealOffset, slot), seal, sizeof seal) &&
         le::load<uint32_t>(seal) == ringstore::sealOf(packet, sequence);
}

RsStatus readFollowed(RsFollower* f, uint32_t sequence, uint8_t* packet) {
  // A check that fails while the packet is still held is tried once more
  // with the view read after it: the writer may have taken the slot of a
  // packet that the CRC of the older view's unindexed seals covers.
  for (int attempt = 0;; ++attempt) {
    uint64_t full = 0;
    if (!heldSequence(f->view, sequence, &full)) return RS_NOT_FOUND;
    const CommitView before = f->view;
    const uint32_t slot = slotOf(f->layout, before, full);
    if (!f->file.readAt(ringstore::packetOffset(f->layout.dataOffset, slot), packet, RS_PACKET_SIZE))
      return RS_NOT_FOUND;  // the file ends before the slot: a writer that has not got there yet
    const bool checks = packetChecks(f, before, full, slot, packet);
    if (const RsStatus s = loadView(f)) return s;
    uint64_t still = 0;
    if (!heldSequence(f->view, sequence, &still) || still != full) return RS_NOT_FOUND;
    if (checks) return RS_OK;
    if (attempt == 1 || f->view.txn == before.txn) return RS_CORRUPT;
  }
}

}  // namespace

extern "C" {

RINGSTORE_API RsStatus rsFollowRingBuffer(const char* fileName, RsFollower** out) {
  if (fileName == nullptr || out == nullptr) return RS_BAD_ARGUMENT;
  return ringstore::noThrow([&] {
    std::unique_ptr<RsFollower> f(new (std::nothrow) RsFollower);
    if (f == nullptr) return RS_NO_MEMORY;
    RsStatus s = ringstore::statusOf(f->file.open(fileName, ringstore::OpenMode::ReadOnly));
    if (s == RS_OK) s = loadView(f.get());
    if (s == RS_OK) *out = f.release();
    return s;
  });
}

RINGSTORE_API RsStatus rsFollowerRefresh(RsFollower* f, uint32_t* oldest, uint32_t* newest) {
  if (f == nullptr || oldest == nullptr || newest == nullptr) return RS_BAD_ARGUMENT;
  return ringstore::noThrow([&] {
    if (const RsStatus s = loadView(f)) return s;
    *newest = static_cast<uint32_t>(f->view.newestSeq);
    *oldest = f->view.count > 0 ? static_cast<uint32_t>(f->view.oldestSeq()) : 0;
    return RS_OK;
  });
}

RINGSTORE_API RsStatus rsFollowerRead(RsFollower* f, uint32_t sequence, uint8_t* packet) {
  if (f == nullptr || packet == nullptr) return RS_BAD_ARGUMENT;
  return ringstore::noThrow([&] { return readFollowed(f, sequence, packet); });
}

RINGSTORE_API RsStatus rsFollowerIndexTime(RsFollower* f, uint32_t sequence, uint32_t* time) {
  if (f == nullptr || time == nullptr) return RS_BAD_ARGUMENT;
  uint64_t full = 0;
  if (!heldSequence(f->view, sequence, &full)) return RS_NOT_FOUND;
  const uint32_t slot = slotOf(f->layout, f->view, full);
  if (unindexed(f->view, full)) {  // its entry may not be written yet: the time from the packet's header
    uint8_t packet[RS_PACKET_SIZE];
    ringstore::PacketFacts facts;
    if (!f->file.readAt(ringstore::packetOffset(f->layout.dataOffset, slot), packet, RS_PACKET_SIZE) ||
        !ringstore::factsOf(packet, &facts))
      return RS_NOT_FOUND;
    *time = facts.time;
    return RS_OK;
  }
  uint8_t entry[ringstore::kIndexEntrySize];
  if (!f->file.readAt(ringstore::indexEntryOffset(slot), entry, sizeof entry)) return RS_NOT_FOUND;
  *time = LE_GET(entry, ringstore::IndexEntry, time);
  return RS_OK;
}

RINGSTORE_API RsStatus rsFollowerGetRecovery(RsFollower* f, RsRecovery* out) {
  if (f == nullptr || out == nullptr) return RS_BAD_ARGUMENT;
  return ringstore::noThrow([&] { return ringstore::analyseRecovery(f->file, out); });
}

RINGSTORE_API void rsFollowerClose(RsFollower* f) { delete f; }
}
