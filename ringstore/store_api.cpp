// The C interface of the ring store: checks the handle, then hands over to Ring.
#include "api_boundary.h"
#include "le.h"
#include "live_set.h"
#include "ring.h"
#include "ringstore.h"
#include "yfile_fill.h"

using ringstore::noThrow;
using ringstore::Ring;

namespace {

// Handles this library gave out and has not closed. A handle is looked up
// here before anything is read through it, so a stale or made-up one is
// refused with RS_BAD_HANDLE instead of being followed.
LiveSet& openRings() {
  static LiveSet set;
  return set;
}

// A use of a live ring for one call, with the ring's call lock: a close on
// another thread waits until it ends, and so do other calls on the ring.
class LiveRing {
 public:
  explicit LiveRing(RsRing* handle) : use_(openRings().use(handle)) {
    if (*this) lock_ = std::unique_lock<std::mutex>(ringstore::ringOf(use_.get())->callLock());
  }
  Ring* operator->() const { return ringstore::ringOf(use_.get()); }
  Ring& operator*() const { return *operator->(); }
  explicit operator bool() const { return use_ && use_->libraryFields[0] == ringstore::kHandleMagic; }

 private:
  LiveSet::Held<RsRing> use_;
  std::unique_lock<std::mutex> lock_;  // released before the use ends
};

LiveRing live(RsRing* handle) { return LiveRing(handle); }
// The check alone, its use ended already (as remove needs).
bool isLive(RsRing* handle) { return static_cast<bool>(live(handle)); }

// One call on a live ring. A ring whose call was cut short by an exception
// may hold in memory what its file does not: it refuses writes until
// rsReadInfo reloads it, as after a failed write.
template <class Call>
RsStatus onRing(RsRing* handle, Call call) noexcept {
  return noThrow([&] {
    const LiveRing r = live(handle);
    if (!r) return RS_BAD_HANDLE;
    try {
      return call(*r);
    } catch (...) {
      r->refuseWritesUntilReload();
      throw;
    }
  });
}

RsStatus handOut(RsStatus s, Ring* r, RsRing** out) {
  if (s != RS_OK) return s;
  s = noThrow([&] {
    openRings().add(r->handle());
    return RS_OK;
  });
  if (s != RS_OK) {
    r->close();
    delete r;
    return s;
  }
  *out = r->handle();
  return RS_OK;
}

}  // namespace

extern "C" {

RINGSTORE_API const char* rsStatusText(RsStatus status) {
  switch (status) {
    case RS_OK:
      return "ok";
    case RS_BAD_HANDLE:
      return "not an open ring of this library";
    case RS_BAD_ARGUMENT:
      return "bad argument";
    case RS_FULL:
      return "the ring is full and wrapping is off";
    case RS_NOT_FOUND:
      return "no such packet, record or file";
    case RS_IO_ERROR:
      return "the system refused a read, write, sync or open";
    case RS_CORRUPT:
      return "not a ring buffer file of this library, or damaged";
    case RS_NO_MEMORY:
      return "out of memory";
    default:
      return "unknown status";
  }
}

RINGSTORE_API void rsLastSystemError(const char** operation, int32_t* systemError) {
  const ringstore::FileFailure f = ringstore::StoreFile::lastFailureInProcess();
  if (operation != nullptr) *operation = f.operation;
  if (systemError != nullptr) *systemError = f.systemError;
}

RINGSTORE_API const char* rsCutReasonText(uint32_t reason) {
  switch (reason) {
    case RS_CUT_UNSYNCED_TORN:
      return "packets written after the last sync did not match the commit";
    case RS_CUT_NEWEST_DAMAGED:
      return "the newest packet did not match the commit";
    case RS_CUT_SLOTS_TAKEN:
      return "later writes took the slots of the oldest packets";
    case RS_CUT_STALE_ENTRY:
      return "an index entry of a synced packet names another packet";
    case RS_CUT_OLDER_RECORD:
      return "damage emptied the newer commits: an older commit was taken";
    default:
      return "unknown reason";
  }
}

RINGSTORE_API RsStatus rsGetRecovery(RsRing* ring, RsRecovery* out) {
  const LiveRing r = live(ring);
  if (!r) return RS_BAD_HANDLE;
  if (out == nullptr) return RS_BAD_ARGUMENT;
  *out = r->recoveryFound();
  return RS_OK;
}

RINGSTORE_API RsStatus rsCreateRingBuffer(const char* fileName, int32_t capacity, int32_t packetSize, int32_t sohLabels,
                                          int32_t sohCals, RsRing** out, int32_t options) {
  Ring* r = nullptr;
  const RsStatus s =
      noThrow([&] { return Ring::create(fileName, capacity, packetSize, sohLabels, sohCals, options, &r); });
  return handOut(s, r, out);
}

RINGSTORE_API RsStatus rsOpenRingBuffer(const char* fileName, RsRing** out, int32_t mode) {
  Ring* r = nullptr;
  const RsStatus s = noThrow([&] { return Ring::open(fileName, mode, &r); });
  return handOut(s, r, out);
}

RINGSTORE_API RsStatus rsCloseRingBuffer(RsRing* ring) {
  return noThrow([&] {
    if (!isLive(ring) || !openRings().remove(ring)) return RS_BAD_HANDLE;
    Ring* r = ringstore::ringOf(ring);
    const RsStatus s = noThrow([&] { return r->close(); });
    delete r;
    return s;
  });
}

RINGSTORE_API RsStatus rsResetRingBuffer(RsRing* ring) {
  return onRing(ring, [&](Ring& r) { return r.reset(); });
}

RINGSTORE_API RsStatus rsReadInfo(RsRing* ring) {
  return onRing(ring, [&](Ring& r) { return r.reload(); });
}

RINGSTORE_API uint16_t rsGetPacketSize(RsRing* ring) { return live(ring) ? RS_PACKET_SIZE : 0; }

RINGSTORE_API uint32_t rsGetPacketCount(RsRing* ring) {
  const LiveRing r = live(ring);
  return r ? r->committed().count : 0;
}

RINGSTORE_API uint32_t rsGetLastExtracted(RsRing* ring) {
  const LiveRing r = live(ring);
  return r ? r->lastDeliveredSlot() : 0xFFFFFFFFu;
}

RINGSTORE_API uint32_t rsGetStartTime(RsRing* ring) {
  const LiveRing r = live(ring);
  return r ? LE_GET(r->fileHeader(), rbf::FileHeader, ulStartTime) : 0;
}

RINGSTORE_API RsStatus rsSetWrap(RsRing* ring, int32_t flag) {
  return onRing(ring, [&](Ring& r) { return r.setWrap(flag); });
}

RINGSTORE_API RsStatus rsSetAppendBuffer(RsRing* ring, int32_t packets, int32_t syncEach) {
  return onRing(ring, [&](Ring& r) {
    return syncEach != 0 && syncEach != 1 ? RS_BAD_ARGUMENT : r.setAppendBuffer(packets, syncEach == 1);
  });
}

RINGSTORE_API RsStatus rsSetInsertBuffer(RsRing* ring, int32_t packets) {
  return onRing(ring, [&](Ring& r) { return r.setInsertBuffer(packets); });
}

RINGSTORE_API RsStatus rsFlushAppendBuffer(RsRing* ring) {
  return onRing(ring, [&](Ring& r) { return r.flushAppended(); });
}

RINGSTORE_API RsStatus rsFlushInsertBuffer(RsRing* ring) {
  return onRing(ring, [&](Ring& r) { return r.flushInserted(); });
}

RINGSTORE_API RsStatus rsSetReadBuffer(RsRing* ring, int32_t packets) {
  const LiveRing r = live(ring);
  if (!r) return RS_BAD_HANDLE;
  if (packets < 0 || packets > 1024) return RS_BAD_ARGUMENT;
  r->setReadAhead(static_cast<uint32_t>(packets));
  return RS_OK;
}

RINGSTORE_API RsStatus rsSetIndexBuffer(RsRing* ring, int32_t entries) {
  const LiveRing r = live(ring);
  if (!r) return RS_BAD_HANDLE;
  if (entries != 0 && (entries < 512 || entries > 1048576)) return RS_BAD_ARGUMENT;
  r->setIndexChunk(entries == 0 ? ringstore::kDefaultIndexChunk : static_cast<uint32_t>(entries));
  return RS_OK;
}

RINGSTORE_API RsStatus rsAddPacket(RsRing* ring, const uint8_t* packet) {
  return onRing(ring, [&](Ring& r) { return r.add(packet); });
}

RINGSTORE_API RsStatus rsInsertPacket(RsRing* ring, const uint8_t* packet, int32_t maxLateSeconds) {
  return onRing(ring, [&](Ring& r) { return r.insert(packet, maxLateSeconds); });
}

RINGSTORE_API RsStatus rsReadPacket(RsRing* ring, uint8_t* packet, int32_t entry) {
  return onRing(ring, [&](Ring& r) { return r.readPacket(packet, entry); });
}

RINGSTORE_API RsStatus rsReadNextPacket(RsRing* ring, uint8_t* packet) {
  return onRing(ring, [&](Ring& r) { return r.readNext(packet); });
}

RINGSTORE_API RsStatus rsFindFirstPacket(RsRing* ring, uint8_t* packet, uint32_t fromTime, uint32_t toTime) {
  return onRing(ring, [&](Ring& r) { return r.findFirst(packet, fromTime, toTime); });
}

RINGSTORE_API RsStatus rsFindNextPacket(RsRing* ring, uint8_t* packet, uint32_t fromTime, uint32_t toTime) {
  return onRing(ring, [&](Ring& r) { return r.findNext(packet, fromTime, toTime); });
}

RINGSTORE_API RsStatus rsGetIndexTime(RsRing* ring, int32_t entry, uint32_t* time) {
  return onRing(ring, [&](Ring& r) { return r.indexTime(entry, time); });
}

RINGSTORE_API RsStatus rsAddSohLabel(RsRing* ring, int32_t channel, const uint8_t* label) {
  return onRing(ring, [&](Ring& r) { return r.addLabel(channel, label); });
}

RINGSTORE_API RsStatus rsReadSohLabel(RsRing* ring, int32_t channel, uint8_t* label) {
  return onRing(ring, [&](Ring& r) { return r.readLabel(channel, label); });
}

RINGSTORE_API RsStatus rsAddSohCal(RsRing* ring, const uint8_t* record) {
  return onRing(ring, [&](Ring& r) { return r.addCal(record); });
}

RINGSTORE_API RsStatus rsReadSohCal(RsRing* ring, int32_t age, uint8_t* record) {
  return onRing(ring, [&](Ring& r) { return r.readCal(age, record); });
}

RINGSTORE_API RsStatus rsReadYFileHeader(RsRing* ring, void* record) {
  if (record == nullptr) return RS_BAD_ARGUMENT;
  // Whatever happens, the caller can release the record afterwards.
  ringstore::clearYFileHeader(record);
  const LiveRing r = live(ring);
  if (!r) return RS_BAD_HANDLE;
  return ringstore::fillYFileHeader(r->fileHeader(), record);
}

}  // extern "C"
