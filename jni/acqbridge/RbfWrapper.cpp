// Native methods of vostrel.acq.RbfWrapper: each looks up the ring store
// handle in the object's "handle" field, converts its arguments, calls one
// ring store operation and returns the result zero-extended. Statuses are the
// store's, unchanged. The store reads or writes a whole packet (or SOH record)
// through a buffer that carries no length, so an array that is null or
// shorter than that gets RS_BAD_ARGUMENT without the store being called.
// A call cut short by an exception (jniutil::noThrow) gives RS_NO_MEMORY, or
// the failure value of a method that returns no status.
#include <jni.h>

#include "jni_util.h"
#include "memory_probe.h"
#include "rbf_bridge.h"
#include "ringstore.h"

using jniutil::HandleField;
using jniutil::low32;
using jniutil::u16ToJint;
using jniutil::u32ToJlong;

namespace {

// A method whose result is a store status.
template <class Call>
jint status(Call call) noexcept {
  return jniutil::noThrow(RS_NO_MEMORY, [&] { return u16ToJint(call()); });
}

RsRing* ringOf(JNIEnv* env, jobject self) { return jniutil::getHandle<RsRing>(env, self); }

// The handle for reading its public fields here: only when that memory can be
// read at all, since Java may hold a stale or made-up value (the store itself
// refuses handles it did not hand out).
const RsRing* readableRing(JNIEnv* env, jobject self) {
  const RsRing* ring = ringOf(env, self);
  return probe::readable(ring, sizeof *ring) ? ring : nullptr;
}

// Pins the array (released with mode 0, whatever the status), looks up the
// handle and runs `call` with both.
template <class Call>
jint withBytes(JNIEnv* env, jobject self, jbyteArray array, uint32_t needed, Call call) {
  return status([&]() -> RsStatus {
    if (array == nullptr || !rbfbridge::holds(env->GetArrayLength(array), needed)) return RS_BAD_ARGUMENT;
    jniutil::PinnedBytes bytes(env, array);
    RsRing* ring = ringOf(env, self);
    if (!bytes) return RS_BAD_ARGUMENT;
    return call(ring, reinterpret_cast<uint8_t*>(bytes.get()));
  });
}

// create and open: the handle field gets whatever the store left in the
// variable, also on failure (0 when it wrote nothing).
template <class Call>
jint storeHandle(JNIEnv* env, jobject self, jstring fileName, Call call) {
  return status([&] {
    jniutil::UtfChars name(env, fileName);
    RsRing* ring = nullptr;
    const RsStatus result = call(name.get(), &ring);
    jniutil::setHandle(env, self, ring);
    return result;
  });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readYFileHeader(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return jniutil::toJint(rbfbridge::readYFileHeader(ringOf(env, self))); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_createRingBuffer(JNIEnv* env, jobject self, jstring fileName,
                                                                    jint capacity, jint packetSize, jint sohLabels,
                                                                    jint sohCals, jint options) {
  return storeHandle(env, self, fileName, [&](const char* name, RsRing** out) {
    return rsCreateRingBuffer(name, capacity, packetSize, sohLabels, sohCals, out, options);
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_openRingBuffer(JNIEnv* env, jobject self, jstring fileName,
                                                                  jint mode) {
  return storeHandle(env, self, fileName,
                     [&](const char* name, RsRing** out) { return rsOpenRingBuffer(name, out, mode); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_closeRingBuffer(JNIEnv* env, jobject self) {
  return status([&] {
    HandleField handle(env, self, "handle");
    const RsStatus result = rsCloseRingBuffer(handle.address<RsRing>());
    handle.set(0);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_resetRingBuffer(JNIEnv* env, jobject self) {
  return status([&] { return rsResetRingBuffer(ringOf(env, self)); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getPacketSize(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return u16ToJint(rsGetPacketSize(ringOf(env, self))); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getPacketCount(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return static_cast<jint>(rsGetPacketCount(ringOf(env, self))); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getLastExtracted(JNIEnv* env, jobject self) {
  return jniutil::noThrow(-1, [&] { return static_cast<jint>(rsGetLastExtracted(ringOf(env, self))); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_setWrap(JNIEnv* env, jobject self, jboolean wrap) {
  return status([&] { return rsSetWrap(ringOf(env, self), wrap ? 1 : 0); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_setAppendBuffer(JNIEnv* env, jobject self, jint packets,
                                                                   jint syncEach) {
  return status([&] { return rsSetAppendBuffer(ringOf(env, self), packets, syncEach); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_setInsertBuffer(JNIEnv* env, jobject self, jint packets) {
  return status([&] { return rsSetInsertBuffer(ringOf(env, self), packets); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_flushAppendBuffer(JNIEnv* env, jobject self) {
  return status([&] { return rsFlushAppendBuffer(ringOf(env, self)); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_flushInsertBuffer(JNIEnv* env, jobject self) {
  return status([&] { return rsFlushInsertBuffer(ringOf(env, self)); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_setReadBuffer(JNIEnv* env, jobject self, jint packets) {
  return status([&] { return rsSetReadBuffer(ringOf(env, self), packets); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_setIndexBuffer(JNIEnv* env, jobject self, jint entries) {
  return status([&] { return rsSetIndexBuffer(ringOf(env, self), entries); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_addPacket(JNIEnv* env, jobject self, jbyteArray packet) {
  return withBytes(env, self, packet, RS_PACKET_SIZE, [](RsRing* r, uint8_t* b) { return rsAddPacket(r, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_insertPacket(JNIEnv* env, jobject self, jbyteArray packet,
                                                                jint maxLateSeconds) {
  return withBytes(env, self, packet, RS_PACKET_SIZE,
                   [&](RsRing* r, uint8_t* b) { return rsInsertPacket(r, b, maxLateSeconds); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readInfo(JNIEnv* env, jobject self) {
  return status([&] { return rsReadInfo(ringOf(env, self)); });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_RbfWrapper_getStartTime(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] { return u32ToJlong(rsGetStartTime(ringOf(env, self))); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readPacket(JNIEnv* env, jobject self, jbyteArray packet,
                                                              jint entry) {
  return withBytes(env, self, packet, RS_PACKET_SIZE, [&](RsRing* r, uint8_t* b) { return rsReadPacket(r, b, entry); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readNextPacket(JNIEnv* env, jobject self, jbyteArray packet) {
  return withBytes(env, self, packet, RS_PACKET_SIZE, [](RsRing* r, uint8_t* b) { return rsReadNextPacket(r, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_findFirstPacket(JNIEnv* env, jobject self, jbyteArray packet,
                                                                   jlong fromTime, jlong toTime) {
  return withBytes(env, self, packet, RS_PACKET_SIZE,
                   [&](RsRing* r, uint8_t* b) { return rsFindFirstPacket(r, b, low32(fromTime), low32(toTime)); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_findNextPacket(JNIEnv* env, jobject self, jbyteArray packet,
                                                                  jlong fromTime, jlong toTime) {
  return withBytes(env, self, packet, RS_PACKET_SIZE,
                   [&](RsRing* r, uint8_t* b) { return rsFindNextPacket(r, b, low32(fromTime), low32(toTime)); });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_RbfWrapper_getIndexTime(JNIEnv* env, jobject self, jint entry) {
  return jniutil::noThrow(0, [&] {
    uint32_t time = 0;
    rsGetIndexTime(ringOf(env, self), entry, &time);  // its status is not looked at
    return u32ToJlong(time);
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_addSohLabel(JNIEnv* env, jobject self, jint channel,
                                                               jbyteArray label) {
  return withBytes(env, self, label, RS_SOH_LABEL_SIZE,
                   [&](RsRing* r, uint8_t* b) { return rsAddSohLabel(r, channel, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readSohLabel(JNIEnv* env, jobject self, jint channel,
                                                                jbyteArray label) {
  return withBytes(env, self, label, RS_SOH_LABEL_SIZE,
                   [&](RsRing* r, uint8_t* b) { return rsReadSohLabel(r, channel, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_addSohCal(JNIEnv* env, jobject self, jbyteArray record) {
  return withBytes(env, self, record, RS_SOH_CAL_SIZE, [](RsRing* r, uint8_t* b) { return rsAddSohCal(r, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_readSohCal(JNIEnv* env, jobject self, jint age, jbyteArray record) {
  return withBytes(env, self, record, RS_SOH_CAL_SIZE, [&](RsRing* r, uint8_t* b) { return rsReadSohCal(r, age, b); });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_newestSequence(JNIEnv* env, jobject self) {
  return jniutil::noThrow(-1, [&]() -> jint {
    const RsRing* ring = readableRing(env, self);
    if (ring == nullptr || ring->newestSequence == 0) return -1;
    return static_cast<jint>(ring->newestSequence);
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getNewestEntry(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] {
    const RsRing* ring = readableRing(env, self);
    return ring ? static_cast<jint>(ring->newestEntry) : 0;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getOldestEntry(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] {
    const RsRing* ring = readableRing(env, self);
    return ring ? static_cast<jint>(ring->oldestEntry) : 0;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_RbfWrapper_getMaxEntry(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&] {
    const RsRing* ring = readableRing(env, self);
    return ring ? static_cast<jint>(ring->maxEntry) : 0;
  });
}

}  // extern "C"
