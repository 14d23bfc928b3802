// Following a ring beside its writer. Everything about the file's layout
// comes from the store's own functions (ring.h: committedView,
// indexEntryOffset, packetIsCommitted); this file only orders the reads.
//
// The writer never overwrites a committed packet: it commits the drop of the
// oldest packets before it writes into their slots. So a packet read from its
// slot is whole when the commit read after it still holds the packet (and the
// packet agrees with its index entry).
#include <new>

#include "le.h"
#include "ring.h"
#include "ringstore.h"

using ringstore::CommittedView;
using ringstore::kIndexEntrySize;
using ringstore::kPageSize;

struct RsFollower {
  ringstore::StoreFile file;
  CommittedView view;
};

namespace {

RsStatus loadView(RsFollower* f, CommittedView* view) {
  uint8_t page[kPageSize];
  if (!f->file.readAt(0, page, sizeof page)) return RS_IO_ERROR;
  return ringstore::committedView(page, view) ? RS_OK : RS_CORRUPT;
}

bool holds(const CommittedView& v, uint32_t sequence) {
  return v.count > 0 && sequence <= v.newestSeq && sequence > v.newestSeq - v.count;
}

}  // namespace

extern "C" {

RINGSTORE_API RsStatus rsFollowRingBuffer(const char* fileName, RsFollower** out) {
  if (fileName == nullptr || out == nullptr) return RS_BAD_ARGUMENT;
  RsFollower* f = new (std::nothrow) RsFollower;
  if (f == nullptr) return RS_NO_MEMORY;
  const ringstore::OpenError e = f->file.open(fileName, ringstore::OpenMode::ReadShared);
  RsStatus s = e == ringstore::OpenError::None ? RS_OK : e == ringstore::OpenError::NotFound ? RS_NOT_FOUND : RS_IO_ERROR;
  if (s == RS_OK) s = loadView(f, &f->view);
  if (s != RS_OK) {
    delete f;
    return s;
  }
  *out = f;
  return RS_OK;
}

RINGSTORE_API RsStatus rsFollowerRefresh(RsFollower* f, uint32_t* oldest, uint32_t* newest) {
  if (f == nullptr || oldest == nullptr || newest == nullptr) return RS_BAD_ARGUMENT;
  if (const RsStatus s = loadView(f, &f->view)) return s;
  *newest = f->view.newestSeq;
  *oldest = f->view.count > 0 ? f->view.newestSeq - f->view.count + 1 : 0;
  return RS_OK;
}

RINGSTORE_API RsStatus rsFollowerRead(RsFollower* f, uint32_t sequence, uint8_t* packet) {
  if (f == nullptr || packet == nullptr) return RS_BAD_ARGUMENT;
  if (!holds(f->view, sequence)) return RS_NOT_FOUND;
  const CommittedView before = f->view;
  const uint32_t slot = before.slotOf(sequence);
  uint8_t entry[kIndexEntrySize];
  if (!f->file.readAt(before.dataOffset + uint64_t{slot} * RS_PACKET_SIZE, packet, RS_PACKET_SIZE) ||
      !f->file.readAt(ringstore::indexEntryOffset(slot), entry, sizeof entry))
    return RS_NOT_FOUND;  // the file ends before the slot: a writer that has not got there yet
  CommittedView after;
  if (const RsStatus s = loadView(f, &after)) return s;
  f->view = after;
  if (!holds(after, sequence)) return RS_NOT_FOUND;
  return ringstore::packetIsCommitted(before, sequence, packet, entry) ? RS_OK : RS_CORRUPT;
}

RINGSTORE_API RsStatus rsFollowerIndexTime(RsFollower* f, uint32_t sequence, uint32_t* time) {
  if (f == nullptr || time == nullptr) return RS_BAD_ARGUMENT;
  if (!holds(f->view, sequence)) return RS_NOT_FOUND;
  uint8_t entry[kIndexEntrySize];
  if (!f->file.readAt(ringstore::indexEntryOffset(f->view.slotOf(sequence)), entry, sizeof entry)) return RS_NOT_FOUND;
  *time = LE_GET(entry, ringstore::IndexEntry, time);
  return RS_OK;
}

RINGSTORE_API void rsFollowerClose(RsFollower* f) { delete f; }

}
