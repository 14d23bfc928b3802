// The pass-through contract of RbfWrapper, seen at the store: the real
// acqbridge library is loaded against a test-only ring store (same exports,
// scripted answers, calls recorded), which is loaded first so that the
// bridge binds to it. Also runs under Wine, through fakejni.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "fake_ringstore.h"
#include "fakejni.h"
#include "native_library.h"

namespace {

#if defined(_WIN32)
void* openFake() {
  return reinterpret_cast<void*>(LoadLibraryA((testsupport::libDir() + "\\fakestore\\ringstore.dll").c_str()));
}
void* fakeSymbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
void* openFake() {
  return dlopen((testsupport::libDir() + "/fakestore/libringstore.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
}
void* fakeSymbol(void* lib, const char* name) { return dlsym(lib, name); }
#endif

const std::string kClass = "Java_vostrel_acq_RbfWrapper_";

using NoArgs = jint(JNICALL*)(JNIEnv*, jobject);
using OneInt = jint(JNICALL*)(JNIEnv*, jobject, jint);
using TwoInts = jint(JNICALL*)(JNIEnv*, jobject, jint, jint);
using Bytes = jint(JNICALL*)(JNIEnv*, jobject, jbyteArray);
using BytesInt = jint(JNICALL*)(JNIEnv*, jobject, jbyteArray, jint);
using IntBytes = jint(JNICALL*)(JNIEnv*, jobject, jint, jbyteArray);
using BytesLongs = jint(JNICALL*)(JNIEnv*, jobject, jbyteArray, jlong, jlong);
using Flag = jint(JNICALL*)(JNIEnv*, jobject, jboolean);
using LongNoArgs = jlong(JNICALL*)(JNIEnv*, jobject);
using LongInt = jlong(JNICALL*)(JNIEnv*, jobject, jint);
using Create = jint(JNICALL*)(JNIEnv*, jobject, jstring, jint, jint, jint, jint, jint);
using Open = jint(JNICALL*)(JNIEnv*, jobject, jstring, jint);

class PassThrough : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fakeLib = openFake();
    ASSERT_NE(fakeLib, nullptr) << "test ring store not built";
    bridge = new testsupport::NativeLibrary("acqbridge");
    ASSERT_TRUE(bridge->loaded()) << bridge->error();
    script = reinterpret_cast<FakeStoreScript>(fakeSymbol(fakeLib, "fakeStoreScript"));
    lastCall = reinterpret_cast<FakeStoreLastCall>(fakeSymbol(fakeLib, "fakeStoreLastCall"));
    fakeHandle = reinterpret_cast<FakeStoreHandle>(fakeSymbol(fakeLib, "fakeStoreHandle"));
    ASSERT_TRUE(script && lastCall && fakeHandle);
  }
  static void TearDownTestSuite() { delete bridge; }

  template <class F>
  F fn(const char* method, int bytes) {
    F f = bridge->jni<F>(kClass + method, bytes);
    EXPECT_NE(f, nullptr) << method;
    return f;
  }

  JNIEnv* env() { return vm.env(); }
  jint handleField() const { return vm.field(self, "handle"); }
  // A handle value Java holds; the store must see exactly this address.
  void holdHandle(RsRing* h) { vm.setField(self, "handle", static_cast<jint>(reinterpret_cast<uintptr_t>(h))); }
  const FakeCall& call() { return *lastCall(); }
  jbyteArray array(size_t n, jbyte fillWith = 0) { return vm.newByteArray(std::vector<jbyte>(n, fillWith)); }

  static void* fakeLib;
  static testsupport::NativeLibrary* bridge;
  static FakeStoreScript script;
  static FakeStoreLastCall lastCall;
  static FakeStoreHandle fakeHandle;
  fakejni::Vm vm;
  jobject self = vm.newObject({"handle"});
};
void* PassThrough::fakeLib = nullptr;
testsupport::NativeLibrary* PassThrough::bridge = nullptr;
FakeStoreScript PassThrough::script = nullptr;
FakeStoreLastCall PassThrough::lastCall = nullptr;
FakeStoreHandle PassThrough::fakeHandle = nullptr;

RsRing* const kHeld = reinterpret_cast<RsRing*>(uintptr_t{0xF0001230});  // above 2^31: negative as a Java int

}  // namespace

TEST_F(PassThrough, StatusesReachJavaZeroExtendedFromEveryMethod) {
  struct Case {
    const char* store;  // operation the store must see
    std::function<jint()> invoke;
  };
  const std::vector<Case> cases = {
      {"rsResetRingBuffer", [&] { return fn<NoArgs>("resetRingBuffer", 8)(env(), self); }},
      {"rsReadInfo", [&] { return fn<NoArgs>("readInfo", 8)(env(), self); }},
      {"rsFlushAppendBuffer", [&] { return fn<NoArgs>("flushAppendBuffer", 8)(env(), self); }},
      {"rsFlushInsertBuffer", [&] { return fn<NoArgs>("flushInsertBuffer", 8)(env(), self); }},
      {"rsSetWrap", [&] { return fn<Flag>("setWrap", 12)(env(), self, JNI_TRUE); }},
      {"rsSetAppendBuffer", [&] { return fn<TwoInts>("setAppendBuffer", 16)(env(), self, 3, 1); }},
      {"rsSetInsertBuffer", [&] { return fn<OneInt>("setInsertBuffer", 12)(env(), self, 3); }},
      {"rsSetReadBuffer", [&] { return fn<OneInt>("setReadBuffer", 12)(env(), self, 3); }},
      {"rsSetIndexBuffer", [&] { return fn<OneInt>("setIndexBuffer", 12)(env(), self, 3); }},
      {"rsAddPacket", [&] { return fn<Bytes>("addPacket", 12)(env(), self, array(4096)); }},
      {"rsInsertPacket", [&] { return fn<BytesInt>("insertPacket", 16)(env(), self, array(4096), 3); }},
      {"rsReadPacket", [&] { return fn<BytesInt>("readPacket", 16)(env(), self, array(4096), 3); }},
      {"rsReadNextPacket", [&] { return fn<Bytes>("readNextPacket", 12)(env(), self, array(4096)); }},
      {"rsFindFirstPacket", [&] { return fn<BytesLongs>("findFirstPacket", 28)(env(), self, array(4096), 1, 2); }},
      {"rsFindNextPacket", [&] { return fn<BytesLongs>("findNextPacket", 28)(env(), self, array(4096), 1, 2); }},
      {"rsAddSohLabel", [&] { return fn<IntBytes>("addSohLabel", 16)(env(), self, 3, array(32)); }},
      {"rsReadSohLabel", [&] { return fn<IntBytes>("readSohLabel", 16)(env(), self, 3, array(32)); }},
      {"rsAddSohCal", [&] { return fn<Bytes>("addSohCal", 12)(env(), self, array(128)); }},
      {"rsReadSohCal", [&] { return fn<IntBytes>("readSohCal", 16)(env(), self, 3, array(128)); }},
      {"rsCloseRingBuffer", [&] { return fn<NoArgs>("closeRingBuffer", 8)(env(), self); }},
  };
  for (const Case& c : cases) {
    holdHandle(kHeld);
    script(65535, 0, 0);
    EXPECT_EQ(c.invoke(), 65535) << c.store;
    EXPECT_STREQ(call().name, c.store);
    EXPECT_EQ(call().handle, kHeld) << c.store;
    EXPECT_EQ(call().calls, 1) << c.store;
  }
  EXPECT_EQ(vm.outstanding(), 0);
  for (jint mode : vm.releaseModes()) EXPECT_EQ(mode, 0);
  // Sizes, counts and times.
  holdHandle(kHeld);
  script(0, 0xFFFFFFFFu, 0);
  EXPECT_EQ(fn<NoArgs>("getPacketSize", 8)(env(), self), 65535);
  EXPECT_EQ(fn<NoArgs>("getPacketCount", 8)(env(), self), -1);  // 32-bit values unchanged
  EXPECT_EQ(fn<NoArgs>("getLastExtracted", 8)(env(), self), -1);
  EXPECT_EQ(fn<LongNoArgs>("getStartTime", 8)(env(), self), 4294967295LL);
  script(65535, 0xFFFFFFFFu, 0);  // get index time: status ignored, time zero-extended
  EXPECT_EQ(fn<LongInt>("getIndexTime", 12)(env(), self, 7), 4294967295LL);
  EXPECT_EQ(call().ints[0], 7);
}

TEST_F(PassThrough, ArgumentsReachTheStoreConverted) {
  holdHandle(kHeld);
  script(0, 0, 0);
  auto find = fn<BytesLongs>("findFirstPacket", 28);
  find(env(), self, array(4096), (jlong{1} << 32) + 5, -1);
  EXPECT_EQ(call().u32s[0], 5u);
  EXPECT_EQ(call().u32s[1], 0xFFFFFFFFu);
  fn<BytesLongs>("findNextPacket", 28)(env(), self, array(4096), (jlong{3} << 33) + 9, jlong{1} << 32);
  EXPECT_EQ(call().u32s[0], 9u);
  EXPECT_EQ(call().u32s[1], 0u);
  auto wrap = fn<Flag>("setWrap", 12);
  wrap(env(), self, JNI_TRUE);
  EXPECT_EQ(call().ints[0], 1);
  wrap(env(), self, JNI_FALSE);
  EXPECT_EQ(call().ints[0], 0);
  fn<TwoInts>("setAppendBuffer", 16)(env(), self, -7, 0x7FFFFFFF);
  EXPECT_EQ(call().ints[0], -7);
  EXPECT_EQ(call().ints[1], 0x7FFFFFFF);
  fn<IntBytes>("readSohCal", 16)(env(), self, -2, array(128));
  EXPECT_EQ(call().ints[0], -2);

  jstring name = vm.newString("/data/ring\xc3\xa9.rbf");
  fn<Create>("createRingBuffer", 32)(env(), self, name, 11, 22, 33, 44, 55);
  EXPECT_STREQ(call().name, "rsCreateRingBuffer");
  EXPECT_EQ(std::vector<int32_t>(call().ints, call().ints + 5), (std::vector<int32_t>{11, 22, 33, 44, 55}));
  fn<Open>("openRingBuffer", 16)(env(), self, name, 66);
  EXPECT_EQ(call().ints[0], 66);
  EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(PassThrough, CreateOpenAndCloseWriteTheHandleWhateverTheStatus) {
  auto open = fn<Open>("openRingBuffer", 16);
  auto create = fn<Create>("createRingBuffer", 32);
  auto close = fn<NoArgs>("closeRingBuffer", 8);
  jstring name = vm.newString("ring.rbf");

  holdHandle(kHeld);
  script(6, 0, 0);  // fails, writes nothing: the field becomes 0
  EXPECT_EQ(open(env(), self, name, 0), 6);
  EXPECT_EQ(handleField(), 0);
  script(0, 0, 1);
  EXPECT_EQ(create(env(), self, name, 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(handleField(), static_cast<jint>(reinterpret_cast<uintptr_t>(fakeHandle())));
  script(5, 0, 1);  // fails but wrote a handle: Java gets what the store left
  holdHandle(nullptr);
  EXPECT_EQ(open(env(), self, name, 0), 5);
  EXPECT_EQ(handleField(), static_cast<jint>(reinterpret_cast<uintptr_t>(fakeHandle())));

  // Close: the store sees the handle (also 0), the field ends 0.
  script(9, 0, 0);
  EXPECT_EQ(close(env(), self), 9);
  EXPECT_EQ(call().handle, fakeHandle());
  EXPECT_EQ(handleField(), 0);
  EXPECT_EQ(close(env(), self), 9);
  EXPECT_STREQ(call().name, "rsCloseRingBuffer");
  EXPECT_EQ(call().handle, nullptr);
  EXPECT_EQ(handleField(), 0);
  EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(PassThrough, HandleFieldsAreReadWithoutTheStore) {
  auto newest = fn<NoArgs>("newestSequence", 8);
  auto newestEntry = fn<NoArgs>("getNewestEntry", 8);
  auto oldestEntry = fn<NoArgs>("getOldestEntry", 8);
  auto maxEntry = fn<NoArgs>("getMaxEntry", 8);
  RsRing* h = fakeHandle();
  *h = RsRing{};
  h->maxEntry = 0xFFFFFFFFu;
  h->oldestEntry = 17;
  h->newestEntry = 16;
  holdHandle(h);
  script(0, 0, 0);
  EXPECT_EQ(newest(env(), self), -1);  // the field holds 0
  h->newestSequence = 0x80000001u;
  EXPECT_EQ(newest(env(), self), static_cast<jint>(0x80000001u));
  EXPECT_EQ(newestEntry(env(), self), 16);
  EXPECT_EQ(oldestEntry(env(), self), 17);
  EXPECT_EQ(maxEntry(env(), self), -1);
  EXPECT_EQ(call().calls, 0);
  holdHandle(nullptr);
  EXPECT_EQ(newest(env(), self), -1);
  EXPECT_EQ(newestEntry(env(), self), 0);
  EXPECT_EQ(oldestEntry(env(), self), 0);
  EXPECT_EQ(maxEntry(env(), self), 0);
}

TEST_F(PassThrough, ArraysAreCopiedBackOnFailureAndShortOnesNeverReachTheStore) {
  holdHandle(kHeld);
  script(4, 0, 0);
  jbyteArray packet = array(4096, 1);
  EXPECT_EQ(fn<BytesInt>("readPacket", 16)(env(), self, packet, 0), 4);
  for (jbyte b : vm.bytes(packet)) ASSERT_EQ(b, 0x5A);  // what the store wrote reached Java
  ASSERT_FALSE(vm.releaseModes().empty());
  EXPECT_EQ(vm.releaseModes().back(), 0);

  struct Short {
    const char* method;
    std::function<jint(jbyteArray)> invoke;
    size_t needed;
  };
  const std::vector<Short> cases = {
      {"addPacket", [&](jbyteArray a) { return fn<Bytes>("addPacket", 12)(env(), self, a); }, 4096},
      {"insertPacket", [&](jbyteArray a) { return fn<BytesInt>("insertPacket", 16)(env(), self, a, 0); }, 4096},
      {"readPacket", [&](jbyteArray a) { return fn<BytesInt>("readPacket", 16)(env(), self, a, 0); }, 4096},
      {"readNextPacket", [&](jbyteArray a) { return fn<Bytes>("readNextPacket", 12)(env(), self, a); }, 4096},
      {"findFirstPacket", [&](jbyteArray a) { return fn<BytesLongs>("findFirstPacket", 28)(env(), self, a, 0, 1); },
       4096},
      {"findNextPacket", [&](jbyteArray a) { return fn<BytesLongs>("findNextPacket", 28)(env(), self, a, 0, 1); },
       4096},
      {"addSohLabel", [&](jbyteArray a) { return fn<IntBytes>("addSohLabel", 16)(env(), self, 0, a); }, 32},
      {"readSohLabel", [&](jbyteArray a) { return fn<IntBytes>("readSohLabel", 16)(env(), self, 0, a); }, 32},
      {"addSohCal", [&](jbyteArray a) { return fn<Bytes>("addSohCal", 12)(env(), self, a); }, 128},
      {"readSohCal", [&](jbyteArray a) { return fn<IntBytes>("readSohCal", 16)(env(), self, 0, a); }, 128},
  };
  script(0, 0, 0);
  for (const Short& c : cases) {
    EXPECT_EQ(c.invoke(nullptr), 2) << c.method;
    EXPECT_EQ(c.invoke(array(c.needed - 1, 7)), 2) << c.method;
    EXPECT_EQ(call().calls, 0) << c.method;
    EXPECT_EQ(c.invoke(array(c.needed)), 0) << c.method;  // exactly long enough
    EXPECT_EQ(call().calls, 1) << c.method;
    script(0, 0, 0);
  }
  EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(PassThrough, YFileHeaderIsReleasedWhenTheStoreFails) {
  auto read = fn<NoArgs>("readYFileHeader", 8);
  holdHandle(kHeld);
  script(6, 0, 0);
  EXPECT_EQ(read(env(), self), 0);
  EXPECT_STREQ(call().name, "rsReleaseYFileHeader");
  EXPECT_EQ(call().calls, 2);
  script(0, 0, 0);
  const jint record = read(env(), self);
  EXPECT_NE(record, 0);
  EXPECT_STREQ(call().name, "rsReadYFileHeader");
  EXPECT_EQ(call().handle, kHeld);
  reinterpret_cast<void (*)(void*)>(fakeSymbol(fakeLib, "rsReleaseYFileHeader"))(
      reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(record))));
}
