// Native methods of vostrel.bench.ReaderBenchNatives, for the Java reader
// benchmark only (never part of a product library): the same block buffer as
// the reader's getSamplesOfThisXBlock decoded through libmseed, the JNI floor,
// both ways of filling the new array from the reader's decoder, and the
// ceiling under the reader's API: a bare pread of the block. Block addresses
// come from the reader's newXBlock and are trusted here.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include "jni_util.h"
#include "le.h"
#include "mseed_records.h"
#include "rbf_layout.h"
#include "steim1.h"

namespace {

const uint8_t* blockAt(jint xBlock) { return jniutil::fromJint<const uint8_t>(xBlock); }

size_t countOf(const uint8_t* b) { return rbf::usableSamples(LE_GET(b, rbf::XBlockHeader, usNumberOfSamples)); }

jintArray arrayOf(JNIEnv* env, const int32_t* samples, size_t n) {
  if (n == 0) return nullptr;
  jintArray array = env->NewIntArray(static_cast<jsize>(n));
  if (array != nullptr) env->SetIntArrayRegion(array, 0, static_cast<jsize>(n), reinterpret_cast<const jint*>(samples));
  return array;
}

}  // namespace

extern "C" {

// Packs the block's frames as a miniSEED record, msr_unpack, a new int[].
JNIEXPORT jintArray JNICALL Java_vostrel_bench_ReaderBenchNatives_libmseedSamples(JNIEnv* env, jclass, jint xBlock) {
  static thread_local MSRecord* msr = nullptr;
  static thread_local uint8_t record[benchdata::kRecordLength];
  benchdata::packRecord(blockAt(xBlock), record);
  const int64_t n = benchdata::unpackRecord(record, &msr);
  if (n <= 0) return nullptr;
  return arrayOf(env, static_cast<const int32_t*>(msr->datasamples), static_cast<size_t>(n));
}

// A new int[] of the block's count, filled from a buffer decoded beforehand.
JNIEXPORT jintArray JNICALL Java_vostrel_bench_ReaderBenchNatives_jniFloor(JNIEnv* env, jclass, jint xBlock) {
  static const int32_t ready[rbf::kSampleCapacity] = {};
  return arrayOf(env, ready, countOf(blockAt(xBlock)));
}

// Decoded into a stack buffer, then one copy into the new array.
JNIEXPORT jintArray JNICALL Java_vostrel_bench_ReaderBenchNatives_copySamples(JNIEnv* env, jclass, jint xBlock) {
  int32_t samples[rbf::kSampleCapacity];
  const size_t n = rbf::usableSamples(rbf::decodeXBlock(samples, blockAt(xBlock)));
  return arrayOf(env, samples, n);
}

// Decoded straight into the new array's elements, in a critical region.
JNIEXPORT jintArray JNICALL Java_vostrel_bench_ReaderBenchNatives_criticalSamples(JNIEnv* env, jclass, jint xBlock) {
  const uint8_t* b = blockAt(xBlock);
  const size_t n = countOf(b);
  if (n == 0) return nullptr;
  jintArray array = env->NewIntArray(static_cast<jsize>(n));
  if (array == nullptr) return nullptr;
  jniutil::CriticalElements elems(env, array);
  if (!elems) return nullptr;
  rbf::decodeSamples(elems.as<int32_t>(), n, b);
  return array;
}

// A descriptor of the file for preadBlock; -1 when it cannot be opened.
JNIEXPORT jint JNICALL Java_vostrel_bench_ReaderBenchNatives_openFile(JNIEnv* env, jclass, jstring path) {
  jniutil::UtfChars chars(env, path);
  return chars ? open(chars.get(), O_RDONLY) : -1;
}

JNIEXPORT void JNICALL Java_vostrel_bench_ReaderBenchNatives_closeFile(JNIEnv*, jclass, jint fd) { close(fd); }

// Block `index` of a file whose highest index is maxIndex into the buffer by
// one pread, nothing looked up or checked: what extractXBlock does at least.
JNIEXPORT jboolean JNICALL Java_vostrel_bench_ReaderBenchNatives_preadBlock(JNIEnv*, jclass, jint fd, jlong maxIndex,
                                                                            jint xBlock, jlong index) {
  const off_t at = static_cast<off_t>(rbf::dataOffsetFor(static_cast<uint32_t>(maxIndex))) +
                   static_cast<off_t>(index) * rbf::XBLOCK_SIZE;
  auto* block = jniutil::fromJint<uint8_t>(xBlock);
  return pread(fd, block, rbf::XBLOCK_SIZE, at) == static_cast<ssize_t>(rbf::XBLOCK_SIZE) ? JNI_TRUE : JNI_FALSE;
}

// preadBlock after the lookup of the reader's handle field that every native
// method makes (the value is not used): the least extractXBlock can do.
JNIEXPORT jboolean JNICALL Java_vostrel_bench_ReaderBenchNatives_preadBlockAfterLookup(JNIEnv* env, jclass,
                                                                                       jobject reader, jint fd,
                                                                                       jlong maxIndex, jint xBlock,
                                                                                       jlong index) {
  if (jniutil::getHandle(env, reader) == nullptr) return JNI_FALSE;
  return Java_vostrel_bench_ReaderBenchNatives_preadBlock(env, nullptr, fd, maxIndex, xBlock, index);
}

// The decoder this library chose by the same measurement as the reader's.
JNIEXPORT jstring JNICALL Java_vostrel_bench_ReaderBenchNatives_decoderChosen(JNIEnv* env, jclass) {
  return env->NewStringUTF(rbf::variantName(rbf::activeVariant()));
}

}  // extern "C"
