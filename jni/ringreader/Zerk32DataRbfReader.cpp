// Native methods of vostrel.acq.Zerk32DataRbfReader: convert the arguments,
// call the reader, convert the result. A receiver whose handle is 0, stale or
// made up, and a block address that is not a live block, get the method's
// failure value and touch nothing; so does a call cut short by an exception
// (jniutil::noThrow).
#include <jni.h>

#include <cstdio>
#include <new>

#include "jni_util.h"
#include "le.h"
#include "live_set.h"
#include "rbf_reader.h"
#include "steim1.h"
#include "yfile_from_rbf.h"

using jniutil::HandleField;
using rbf::ReaderState;

namespace {

LiveSet& liveReaders() {
  static LiveSet set;
  return set;
}
LiveSet& liveBlocks() {
  static LiveSet set;
  return set;
}

// A use of the receiver's reader: another thread's close waits until it ends.
LiveSet::Held<ReaderState> readerOf(JNIEnv* env, jobject self) {
  return liveReaders().use(jniutil::getHandle<ReaderState>(env, self));
}

LiveSet::Held<uint8_t> blockAt(jint xBlock) { return liveBlocks().use(jniutil::fromJint<uint8_t>(xBlock)); }

void closeIfLive(ReaderState* s) {
  if (liveReaders().remove(s)) rbf::closeReader(s);
}

void say(const char* message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
}

jlong headerTime(JNIEnv* env, jobject self, bool end) {
  return jniutil::noThrow(-1, [&]() -> jlong {
    const auto s = readerOf(env, self);
    uint8_t header[rbf::FILE_HEADER_SIZE];
    if (!s || !rbf::readFileHeader(s.get(), header)) return -1;
    uint32_t t = rbf::startTimeOf(header);
    if (end && !rbf::endTimeOf(header, &t)) return -1;
    return jniutil::u32ToJlong(t);
  });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_vostrel_acq_Zerk32DataRbfReader_openRingBuffer(JNIEnv* env, jobject self, jstring path) {
  return jniutil::noThrow(-1, [&] {
    jniutil::UtfChars chars(env, path);
    ReaderState* state = nullptr;
    const rbf::OpenResult r = rbf::openReader(chars.get(), &state);
    if (r != rbf::OpenResult::Ok) {
      say(rbf::openMessage(r));
      return -1;
    }
    // A reader this object held before is closed only once its successor is
    // open and live, so a failed open leaves the old one usable.
    liveReaders().adopt(state, rbf::closeReader);
    HandleField handle(env, self, "handle");
    closeIfLive(handle.address<ReaderState>());
    handle.setAddress(state);
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_vostrel_acq_Zerk32DataRbfReader_closeRingBuffer(JNIEnv* env, jobject self) {
  // 0 always: cut short, the reader (if any) stays open and its handle kept.
  return jniutil::noThrow(0, [&] {
    HandleField handle(env, self, "handle");
    closeIfLive(handle.address<ReaderState>());
    handle.set(0);
    return 0;
  });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getHeadIndex(JNIEnv* env, jobject self) {
  return jniutil::noThrow(-1, [&] {
    const auto s = readerOf(env, self);
    return s ? jniutil::u32ToJlong(s->ulHeadIndex) : -1;
  });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getTailIndex(JNIEnv* env, jobject self) {
  return jniutil::noThrow(-1, [&] {
    const auto s = readerOf(env, self);
    return s ? jniutil::u32ToJlong(s->ulTailIndex) : -1;
  });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getMaxIndex(JNIEnv* env, jobject self) {
  return jniutil::noThrow(-1, [&] {
    const auto s = readerOf(env, self);
    return s ? jniutil::u32ToJlong(s->ulMaxIndex) : -1;
  });
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getStartTime(JNIEnv* env, jobject self) {
  return headerTime(env, self, false);
}

JNIEXPORT jlong JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getEndTime(JNIEnv* env, jobject self) {
  return headerTime(env, self, true);
}

JNIEXPORT jint JNICALL Java_vostrel_acq_Zerk32DataRbfReader_newXBlock(JNIEnv*, jobject) {
  return jniutil::noThrow(0, [] {
    auto* block = new (std::nothrow) uint8_t[rbf::XBLOCK_SIZE];
    liveBlocks().adopt(block, [](uint8_t* b) { delete[] b; });
    return jniutil::toJint(block);
  });
}

JNIEXPORT void JNICALL Java_vostrel_acq_Zerk32DataRbfReader_freeXBlock(JNIEnv*, jobject, jint xBlock) {
  jniutil::noThrow([&] {
    auto* block = jniutil::fromJint<uint8_t>(xBlock);
    if (liveBlocks().remove(block)) delete[] block;
  });
}

JNIEXPORT jboolean JNICALL Java_vostrel_acq_Zerk32DataRbfReader_extractXBlock(JNIEnv* env, jobject self, jint xBlock,
                                                                              jlong index) {
  return jniutil::noThrow(JNI_FALSE, [&]() -> jboolean {
    const auto s = readerOf(env, self);
    const auto block = blockAt(xBlock);
    if (!s || !block) return JNI_FALSE;
    return rbf::readXBlock(s.get(), jniutil::low32(index), block.get()) == 0 ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT jdouble JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getStartTimeOfThisXBlock(JNIEnv*, jobject, jint xBlock) {
  return jniutil::noThrow(0.0, [&]() -> jdouble {
    const auto b = blockAt(xBlock);
    return b ? LE_GET(b.get(), rbf::XBlockHeader, dStartTime) : 0.0;
  });
}

JNIEXPORT jdouble JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getEndTimeOfThisXBlock(JNIEnv*, jobject, jint xBlock) {
  return jniutil::noThrow(0.0, [&]() -> jdouble {
    const auto b = blockAt(xBlock);
    return b ? LE_GET(b.get(), rbf::XBlockHeader, dEndTime) : 0.0;
  });
}

JNIEXPORT jdouble JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getNumberOfSamplesOfThisXBlock(JNIEnv*, jobject,
                                                                                              jint xBlock) {
  return jniutil::noThrow(0.0, [&]() -> jdouble {
    const auto b = blockAt(xBlock);
    return b ? LE_GET(b.get(), rbf::XBlockHeader, usNumberOfSamples) : 0.0;
  });
}

JNIEXPORT jdouble JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getSampleRateOfThisXBlock(JNIEnv*, jobject,
                                                                                         jint xBlock) {
  return jniutil::noThrow(0.0, [&]() -> jdouble {
    const auto b = blockAt(xBlock);
    return b ? LE_GET(b.get(), rbf::XBlockHeader, sSampleRate) : 0.0;
  });
}

JNIEXPORT jintArray JNICALL Java_vostrel_acq_Zerk32DataRbfReader_getSamplesOfThisXBlock(JNIEnv* env, jobject,
                                                                                        jint xBlock) {
  return jniutil::noThrow(nullptr, [&]() -> jintArray {
    const auto b = blockAt(xBlock);
    if (!b) return nullptr;
    // The count is read once: the array's length bounds the decoding, whatever
    // another thread writes into the block meanwhile.
    const size_t n = rbf::usableSamples(LE_GET(b.get(), rbf::XBlockHeader, usNumberOfSamples));
    if (n == 0) return nullptr;
    rbf::activeVariant();  // the first call times the decoders: not inside the critical region
    jintArray array = env->NewIntArray(static_cast<jsize>(n));
    if (array == nullptr) return nullptr;  // the VM is out of memory; its error is pending
    // Decoded straight into the array (measured faster than a stack buffer and
    // a copy); no JNI call until the elements are released.
    static_assert(sizeof(jint) == sizeof(int32_t));
    jniutil::CriticalElements elems(env, array);
    if (!elems) return nullptr;
    rbf::decodeSamples(elems.as<int32_t>(), n, b.get());
    return array;
  });
}

// A new Y-file header record from the open file's header, as an int; 0 when
// no reader is open, the header cannot be read or the record not allocated.
JNIEXPORT jint JNICALL Java_vostrel_acq_Zerk32DataRbfReader_readYFileHeader(JNIEnv* env, jobject self) {
  return jniutil::noThrow(0, [&]() -> jint {
    const auto s = readerOf(env, self);
    uint8_t header[rbf::FILE_HEADER_SIZE];
    if (!s || !rbf::readFileHeader(s.get(), header)) return 0;
    return jniutil::toJint(rbf::yFileHeaderFromRbf(header));
  });
}

}  // extern "C"
