// Native methods of vostrel.bench.ReaderBenchNatives, for the Java reader
// benchmark only (never part of a product library): the same block buffer as
// the reader's getSamplesOfThisXBlock decoded through libmseed, the JNI floor,
// and both ways of filling the new array from the reader's decoder. Block
// addresses come from the reader's newXBlock and are trusted here.
#include <jni.h>

#include "jni_util.h"
#include "le.h"
#include "mseed_records.h"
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

}  // extern "C"
