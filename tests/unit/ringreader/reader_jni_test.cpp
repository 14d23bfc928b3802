// The built ringreader library called through its exported JNI functions
// (decorated stdcall names on Windows) with a stand-in JNI environment, so
// the same checks run on Windows under Wine, where no Java VM exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakejni.h"
#include "le.h"
#include "native_library.h"
#include "ring_file.h"
#include "seismogram.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif

namespace {

constexpr const char* kClass = "Java_vostrel_acq_Zerk32DataRbfReader_";

using OpenFn = jint(JNICALL*)(JNIEnv*, jobject, jstring);
using NoArgIntFn = jint(JNICALL*)(JNIEnv*, jobject);
using NoArgLongFn = jlong(JNICALL*)(JNIEnv*, jobject);
using BlockVoidFn = void(JNICALL*)(JNIEnv*, jobject, jint);
using ExtractFn = jboolean(JNICALL*)(JNIEnv*, jobject, jint, jlong);
using BlockDoubleFn = jdouble(JNICALL*)(JNIEnv*, jobject, jint);
using SamplesFn = jintArray(JNICALL*)(JNIEnv*, jobject, jint);

struct Reader {
  testsupport::NativeLibrary lib{"ringreader"};
  template <class F>
  F fn(const char* method, int bytes) const {
    F f = lib.jni<F>(std::string(kClass) + method, bytes);
    EXPECT_NE(f, nullptr) << method << "@" << bytes;
    return f;
  }
  OpenFn open = fn<OpenFn>("openRingBuffer", 12);
  NoArgIntFn close = fn<NoArgIntFn>("closeRingBuffer", 8);
  NoArgLongFn head = fn<NoArgLongFn>("getHeadIndex", 8);
  NoArgLongFn tail = fn<NoArgLongFn>("getTailIndex", 8);
  NoArgLongFn max = fn<NoArgLongFn>("getMaxIndex", 8);
  NoArgLongFn start = fn<NoArgLongFn>("getStartTime", 8);
  NoArgLongFn end = fn<NoArgLongFn>("getEndTime", 8);
  NoArgIntFn newBlock = fn<NoArgIntFn>("newXBlock", 8);
  BlockVoidFn freeBlock = fn<BlockVoidFn>("freeXBlock", 12);
  ExtractFn extract = fn<ExtractFn>("extractXBlock", 20);
  BlockDoubleFn blockStart = fn<BlockDoubleFn>("getStartTimeOfThisXBlock", 12);
  BlockDoubleFn blockEnd = fn<BlockDoubleFn>("getEndTimeOfThisXBlock", 12);
  BlockDoubleFn blockCount = fn<BlockDoubleFn>("getNumberOfSamplesOfThisXBlock", 12);
  BlockDoubleFn blockRate = fn<BlockDoubleFn>("getSampleRateOfThisXBlock", 12);
  SamplesFn samples = fn<SamplesFn>("getSamplesOfThisXBlock", 12);
};

class ReaderJni : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(r.lib.loaded()) << r.lib.error(); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string writeRing(const std::vector<int32_t>& samples, uint32_t maxIndex = 1023) {
    ring = testsupport::RingFile(maxIndex);
    ring.appendSeismogram(samples, 1.7e9, 100.0);
    const std::string path = dir + "/ring.rbf";
    ring.save(path);
    return path;
  }
  // openRingBuffer, with what it wrote to standard output.
  jint openCapturing(const std::string& path, std::string* out) {
    ::testing::internal::CaptureStdout();
    const jint rc = r.open(vm.env(), self, vm.newString(path));
    *out = ::testing::internal::GetCapturedStdout();
    return rc;
  }

  Reader r;
  fakejni::Vm vm;
  jobject self = vm.newObject({"handle"});
  std::string dir = testsupport::tempDir("readerjni");
  testsupport::RingFile ring;
};

std::vector<int32_t> seismogram(double seconds) {
  testsupport::SeismogramSpec spec;
  spec.seconds = seconds;
  return testsupport::makeSeismogram(spec);
}

}  // namespace

TEST_F(ReaderJni, ReadsAFileEndToEnd) {
  const auto samples = seismogram(240);
  const std::string path = writeRing(samples);
  std::string out;
  ASSERT_EQ(openCapturing(path, &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_NE(vm.field(self, "handle"), 0);
  EXPECT_EQ(r.head(vm.env(), self), static_cast<jlong>(ring.blockCount() - 1));
  EXPECT_EQ(r.tail(vm.env(), self), 0);
  EXPECT_EQ(r.max(vm.env(), self), 1023);
  EXPECT_EQ(r.start(vm.env(), self), 1700000000);
  EXPECT_EQ(r.end(vm.env(), self), 1700000000 + (static_cast<jlong>(samples.size()) - 1) / 100);

  const jint block = r.newBlock(vm.env(), self);
  ASSERT_NE(block, 0);
  size_t at = 0;
  for (size_t i = 0; i < ring.blockCount(); ++i) {
    ASSERT_TRUE(r.extract(vm.env(), self, block, static_cast<jlong>(i)));
    const double n = r.blockCount(vm.env(), self, block);
    EXPECT_DOUBLE_EQ(r.blockStart(vm.env(), self, block), 1.7e9 + static_cast<double>(at) / 100.0);
    EXPECT_DOUBLE_EQ(r.blockEnd(vm.env(), self, block), 1.7e9 + (static_cast<double>(at) + n - 1) / 100.0);
    EXPECT_EQ(r.blockRate(vm.env(), self, block), 100.0);
    jintArray a = r.samples(vm.env(), self, block);
    ASSERT_NE(a, nullptr);
    const auto& got = vm.ints(a);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    ASSERT_TRUE(std::equal(got.begin(), got.end(), samples.begin() + static_cast<long>(at))) << "block " << i;
    at += got.size();
  }
  EXPECT_EQ(at, samples.size());
  // The high 32 bits of the index are ignored.
  ASSERT_TRUE(r.extract(vm.env(), self, block, (jlong{5} << 32) | 1));
  EXPECT_EQ(r.blockStart(vm.env(), self, block), LE_GET(ring.block(1), rbf::XBlockHeader, dStartTime));
  r.freeBlock(vm.env(), self, block);
  EXPECT_EQ(r.close(vm.env(), self), 0);
  EXPECT_EQ(vm.field(self, "handle"), 0);
  EXPECT_EQ(vm.outstanding(), 0) << "strings or arrays not handed back";
}

TEST_F(ReaderJni, FailedOpenWritesTheMessageAndLeavesTheHandle) {
  std::string out;
  vm.setField(self, "handle", 0);
  EXPECT_EQ(openCapturing(dir + "/missing.rbf", &out), -1);
  EXPECT_EQ(out, "file not exist\n");
  EXPECT_EQ(vm.field(self, "handle"), 0);

  testsupport::RingFile bad(1023);
  LE_SET(bad.info(), rbf::InfoRecord, ulDataOffset, uint32_t{8192});
  bad.save(dir + "/bad.rbf");
  EXPECT_EQ(openCapturing(dir + "/bad.rbf", &out), -1);
  EXPECT_EQ(out, "ulDataOffset error \n ");
  EXPECT_EQ(vm.outstanding(), 0);
}

// With no open reader and with a block address of 0, every method gives its
// failure value without touching memory.
TEST_F(ReaderJni, HandleAndBlockOfZero) {
  JNIEnv* env = vm.env();
  EXPECT_EQ(r.head(env, self), -1);
  EXPECT_EQ(r.tail(env, self), -1);
  EXPECT_EQ(r.max(env, self), -1);
  EXPECT_EQ(r.start(env, self), -1);
  EXPECT_EQ(r.end(env, self), -1);
  const jint block = r.newBlock(env, self);
  EXPECT_FALSE(r.extract(env, self, block, 0));
  r.freeBlock(env, self, block);
  EXPECT_FALSE(r.extract(env, self, 0, 0));
  EXPECT_EQ(r.blockStart(env, self, 0), 0.0);
  EXPECT_EQ(r.blockEnd(env, self, 0), 0.0);
  EXPECT_EQ(r.blockCount(env, self, 0), 0.0);
  EXPECT_EQ(r.blockRate(env, self, 0), 0.0);
  EXPECT_EQ(r.samples(env, self, 0), nullptr);
  r.freeBlock(env, self, 0);
  EXPECT_EQ(r.close(env, self), 0);
  EXPECT_EQ(r.close(env, self), 0);
  EXPECT_EQ(vm.field(self, "handle"), 0);
}

TEST_F(ReaderJni, SampleArraysFollowTheHeaderCount) {
  const std::string path = writeRing(seismogram(60));
  std::string out;
  ASSERT_EQ(openCapturing(path, &out), 0);
  const jint block = r.newBlock(vm.env(), self);
  ASSERT_TRUE(r.extract(vm.env(), self, block, 0));
  auto* b = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(block)));
  LE_SET(b, rbf::XBlockHeader, usNumberOfSamples, uint16_t{0});
  EXPECT_EQ(r.samples(vm.env(), self, block), nullptr);
  LE_SET(b, rbf::XBlockHeader, usNumberOfSamples, uint16_t{0xFFFF});
  EXPECT_EQ(r.blockCount(vm.env(), self, block), 65535.0);
  LE_SET(b, rbf::XBlockHeader, sSampleRate, int16_t{-1});
  EXPECT_EQ(r.blockRate(vm.env(), self, block), -1.0);
  jintArray a = r.samples(vm.env(), self, block);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vm.ints(a).size(), 3776u);
  r.freeBlock(vm.env(), self, block);
  r.close(vm.env(), self);
}

#if !defined(_WIN32)
static size_t openDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A second open on an open object closes the first reader once the second is
// open; a failed second open keeps the first one.
TEST_F(ReaderJni, ReopeningDoesNotLeakTheEarlierReader) {
  const std::string path = writeRing(seismogram(30));
  std::string out;
  ASSERT_EQ(openCapturing(path, &out), 0);
  const size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(openCapturing(path, &out), 0);
  EXPECT_EQ(openDescriptors(), before);
  const jint kept = vm.field(self, "handle");
  EXPECT_EQ(openCapturing(dir + "/missing.rbf", &out), -1);
  EXPECT_EQ(vm.field(self, "handle"), kept);
  EXPECT_EQ(r.head(vm.env(), self), static_cast<jlong>(ring.blockCount() - 1));
  r.close(vm.env(), self);
  EXPECT_EQ(openDescriptors(), before - 1);
}
#endif
