#include "fake_ringstore.h"

#include <cstring>
#include <initializer_list>

#include "basert.h"
#include "yfile_record.h"

#if defined(_WIN32)
#define FAKE_API extern "C" __declspec(dllexport)
#else
#define FAKE_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

RsStatus gStatus = 0;
uint32_t gValue = 0;
bool gWriteHandle = false;
RsRing gRing{};
FakeCall gCall{};

RsStatus record(const char* name, RsRing* handle, std::initializer_list<int32_t> ints = {},
                std::initializer_list<uint32_t> u32s = {}) {
  const int calls = gCall.calls;
  gCall = FakeCall{};
  gCall.calls = calls + 1;
  std::strncpy(gCall.name, name, sizeof gCall.name - 1);
  gCall.handle = handle;
  int i = 0;
  for (int32_t v : ints) gCall.ints[i++] = v;
  i = 0;
  for (uint32_t v : u32s) gCall.u32s[i++] = v;
  return gStatus;
}

RsStatus fill(uint8_t* buffer, uint32_t size, RsStatus status) {
  std::memset(buffer, 0x5A, size);
  return status;
}

RsStatus handOut(RsRing** out) {
  if (gWriteHandle) *out = &gRing;
  return gStatus;
}

}  // namespace

FAKE_API void fakeStoreScript(RsStatus status, uint32_t value, int writeHandle) {
  gStatus = status;
  gValue = value;
  gWriteHandle = writeHandle != 0;
  gCall = FakeCall{};
}
FAKE_API const FakeCall* fakeStoreLastCall() { return &gCall; }
FAKE_API RsRing* fakeStoreHandle() { return &gRing; }

FAKE_API RsStatus rsCreateRingBuffer(const char* fileName, int32_t a, int32_t b, int32_t c, int32_t d, RsRing** out,
                                     int32_t e) {
  record("rsCreateRingBuffer", nullptr, {a, b, c, d, e});
  gCall.fileName = fileName;
  return handOut(out);
}
FAKE_API RsStatus rsOpenRingBuffer(const char* fileName, RsRing** out, int32_t mode) {
  record("rsOpenRingBuffer", nullptr, {mode});
  gCall.fileName = fileName;
  return handOut(out);
}
FAKE_API RsStatus rsCloseRingBuffer(RsRing* r) { return record("rsCloseRingBuffer", r); }
FAKE_API RsStatus rsResetRingBuffer(RsRing* r) { return record("rsResetRingBuffer", r); }
FAKE_API RsStatus rsReadInfo(RsRing* r) { return record("rsReadInfo", r); }
FAKE_API RsStatus rsFlushAppendBuffer(RsRing* r) { return record("rsFlushAppendBuffer", r); }
FAKE_API RsStatus rsFlushInsertBuffer(RsRing* r) { return record("rsFlushInsertBuffer", r); }
FAKE_API uint16_t rsGetPacketSize(RsRing* r) {
  record("rsGetPacketSize", r);
  return static_cast<uint16_t>(gValue);
}
FAKE_API uint32_t rsGetPacketCount(RsRing* r) {
  record("rsGetPacketCount", r);
  return gValue;
}
FAKE_API uint32_t rsGetLastExtracted(RsRing* r) {
  record("rsGetLastExtracted", r);
  return gValue;
}
FAKE_API uint32_t rsGetStartTime(RsRing* r) {
  record("rsGetStartTime", r);
  return gValue;
}
FAKE_API RsStatus rsSetWrap(RsRing* r, int32_t flag) { return record("rsSetWrap", r, {flag}); }
FAKE_API RsStatus rsSetAppendBuffer(RsRing* r, int32_t a, int32_t b) { return record("rsSetAppendBuffer", r, {a, b}); }
FAKE_API RsStatus rsSetInsertBuffer(RsRing* r, int32_t a) { return record("rsSetInsertBuffer", r, {a}); }
FAKE_API RsStatus rsSetReadBuffer(RsRing* r, int32_t a) { return record("rsSetReadBuffer", r, {a}); }
FAKE_API RsStatus rsSetIndexBuffer(RsRing* r, int32_t a) { return record("rsSetIndexBuffer", r, {a}); }
FAKE_API RsStatus rsAddPacket(RsRing* r, const uint8_t*) { return record("rsAddPacket", r); }
FAKE_API RsStatus rsInsertPacket(RsRing* r, const uint8_t*, int32_t a) { return record("rsInsertPacket", r, {a}); }
FAKE_API RsStatus rsReadPacket(RsRing* r, uint8_t* b, int32_t a) {
  return fill(b, RS_PACKET_SIZE, record("rsReadPacket", r, {a}));
}
FAKE_API RsStatus rsReadNextPacket(RsRing* r, uint8_t* b) {
  return fill(b, RS_PACKET_SIZE, record("rsReadNextPacket", r));
}
FAKE_API RsStatus rsFindFirstPacket(RsRing* r, uint8_t* b, uint32_t from, uint32_t to) {
  return fill(b, RS_PACKET_SIZE, record("rsFindFirstPacket", r, {}, {from, to}));
}
FAKE_API RsStatus rsFindNextPacket(RsRing* r, uint8_t* b, uint32_t from, uint32_t to) {
  return fill(b, RS_PACKET_SIZE, record("rsFindNextPacket", r, {}, {from, to}));
}
FAKE_API RsStatus rsGetIndexTime(RsRing* r, int32_t a, uint32_t* time) {
  record("rsGetIndexTime", r, {a});
  *time = gValue;
  return gStatus;
}
FAKE_API RsStatus rsAddSohLabel(RsRing* r, int32_t a, const uint8_t*) { return record("rsAddSohLabel", r, {a}); }
FAKE_API RsStatus rsReadSohLabel(RsRing* r, int32_t a, uint8_t* b) {
  return fill(b, RS_SOH_LABEL_SIZE, record("rsReadSohLabel", r, {a}));
}
FAKE_API RsStatus rsAddSohCal(RsRing* r, const uint8_t*) { return record("rsAddSohCal", r); }
FAKE_API RsStatus rsReadSohCal(RsRing* r, int32_t a, uint8_t* b) {
  return fill(b, RS_SOH_CAL_SIZE, record("rsReadSohCal", r, {a}));
}
FAKE_API RsStatus rsReadYFileHeader(RsRing* r, void* rec) {
  std::memset(rec, 0, yfile::kTopLevelSize);
  return record("rsReadYFileHeader", r);
}
FAKE_API void rsReleaseYFileHeader(void* rec) {
  record("rsReleaseYFileHeader", nullptr);
  baseFree(rec);
}
