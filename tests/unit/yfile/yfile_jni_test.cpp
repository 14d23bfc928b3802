// The JNI functions of readYFileHeader (ringreader) and YFile (acqbridge),
// called through a JNI stand-in on the built libraries: on Windows this is the
// only way to run them (under Wine), with their decorated export names and a
// record crossing from ringreader.dll through acqbridge.dll to ringstore.dll.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fakejni.h"
#include "native_library.h"
#include "record_bytes.h"
#include "ring_file.h"

using testsupport::NativeLibrary;

namespace {

using ObjectFn = jint(JNICALL*)(JNIEnv*, jobject);
using VoidFn = void(JNICALL*)(JNIEnv*, jobject);
using OpenFn = jint(JNICALL*)(JNIEnv*, jobject, jstring);
using GetTextFn = jstring(JNICALL*)(JNIEnv*, jobject);
using SetTextFn = void(JNICALL*)(JNIEnv*, jobject, jstring);
using GetFloatFn = jdouble(JNICALL*)(JNIEnv*, jobject);
using SetFloatFn = void(JNICALL*)(JNIEnv*, jobject, jdouble);

const std::string kReader = "Java_vostrel_acq_Zerk32DataRbfReader_";
const std::string kYFile = "Java_vostrel_acq_YFile_";

class YFileJni : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ringreader.loaded()) << ringreader.error();
    ASSERT_TRUE(acqbridge.loaded()) << acqbridge.error();
    dir = testsupport::tempDir("yfile-jni");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  template <class F>
  F fn(const NativeLibrary& lib, const std::string& name, int bytes) {
    F f = lib.jni<F>(name, bytes);
    EXPECT_NE(f, nullptr) << name << "@" << bytes;
    return f;
  }
  std::string getText(jobject y, const std::string& name) {
    auto f = fn<GetTextFn>(acqbridge, kYFile + "get" + name, 8);
    return f ? vm.text(f(vm.env(), y)) : "<missing>";
  }
  void setText(jobject y, const std::string& name, jstring value) {
    if (auto f = fn<SetTextFn>(acqbridge, kYFile + "set" + name, 12)) f(vm.env(), y, value);
  }
  double getFloat(jobject y, const std::string& name) {
    auto f = fn<GetFloatFn>(acqbridge, kYFile + "get" + name, 8);
    return f ? f(vm.env(), y) : -1.0;
  }
  void setFloat(jobject y, const std::string& name, double value) {
    if (auto f = fn<SetFloatFn>(acqbridge, kYFile + "set" + name, 16)) f(vm.env(), y, value);
  }
  void call(const NativeLibrary& lib, jobject o, const std::string& name) {
    if (auto f = fn<VoidFn>(lib, name, 8)) f(vm.env(), o);
  }
  // closeRingBuffer returns its status: called through its own type.
  jint closeReader(jobject reader) {
    auto f = fn<ObjectFn>(ringreader, kReader + "closeRingBuffer", 8);
    return f ? f(vm.env(), reader) : -1;
  }
  // A reader object with the default ring file open.
  jobject openReader() {
    testsupport::RingFile file;
    const std::string path = dir + "/ring.rbf";
    file.save(path);
    jobject reader = vm.newObject({"handle"});
    auto open = fn<OpenFn>(ringreader, kReader + "openRingBuffer", 12);
    EXPECT_EQ(open ? open(vm.env(), reader, vm.newString(path)) : -1, 0);
    return reader;
  }
  jint readYFileHeader(jobject reader) {
    auto f = fn<ObjectFn>(ringreader, kReader + "readYFileHeader", 8);
    return f ? f(vm.env(), reader) : 0;
  }

  NativeLibrary ringreader{"ringreader"};
  NativeLibrary acqbridge{"acqbridge"};
  fakejni::Vm vm;
  std::string dir;
};

}  // namespace

TEST_F(YFileJni, ARecordFromTheReaderIsReadChangedAndDisposedThroughTheOtherLibraries) {
  jobject reader = openReader();
  const jint address = readYFileHeader(reader);
  ASSERT_NE(address, 0);
  jobject y = vm.newObject({"handle"});
  vm.setField(y, "handle", address);

  EXPECT_EQ(getText(y, "StationID"), "KRUC");  // a NUL follows the code's four letters
  EXPECT_EQ(getText(y, "NetworkID"), "CZ");
  EXPECT_EQ(getText(y, "StationName"), "No site name");
  EXPECT_EQ(getText(y, "SensorType"), "STS-2");
  EXPECT_EQ(getText(y, "ResponseFile"), "STS2.rsp");
  EXPECT_EQ(getText(y, "CalUnits"), "Unknown");
  EXPECT_EQ(getFloat(y, "Latitude"), static_cast<double>(49.0619f));
  EXPECT_EQ(getFloat(y, "Sensitivity"), static_cast<double>(1.5e9f));

  setText(y, "Orientation", vm.newString("BHN"));
  EXPECT_EQ(getText(y, "StationID"), "KRUC 00BHN");
  setFloat(y, "Dip", 0.1);
  EXPECT_EQ(getFloat(y, "Dip"), 0.10000000149011612);
  EXPECT_EQ(vm.outstanding(), 0) << "every string handed back";

  call(acqbridge, y, kYFile + "dispose");
  EXPECT_EQ(vm.field(y, "handle"), 0);
  call(acqbridge, y, kYFile + "dispose");
  EXPECT_EQ(getText(y, "StationName"), "");
  EXPECT_EQ(closeReader(reader), 0);
}

TEST_F(YFileJni, NoOpenReaderGivesNoRecord) {
  jobject reader = vm.newObject({"handle"});
  EXPECT_EQ(readYFileHeader(reader), 0);
}

TEST_F(YFileJni, NullStringsAndHandleZeroTouchNothing) {
  jobject y = vm.newObject({"handle"});
  setText(y, "Comments", vm.newString("ignored"));  // handle 0
  EXPECT_EQ(getText(y, "Comments"), "");
  EXPECT_EQ(getFloat(y, "Azimuth"), 0.0);
  call(acqbridge, y, kYFile + "YFileConstructor");
  ASSERT_NE(vm.field(y, "handle"), 0);
  setText(y, "StationName", nullptr);
  setText(y, "Comments", nullptr);
  EXPECT_EQ(getText(y, "StationID"), std::string(10, ' '));
  EXPECT_EQ(getText(y, "Comments"), "");
  call(acqbridge, y, kYFile + "dispose");
  EXPECT_EQ(vm.outstanding(), 0);
}

// Under valgrind (yfile.valgrind) this loop shows any block left behind.
TEST_F(YFileJni, ManyBuildDisposeCyclesOfBothBuilders) {
  jobject reader = openReader();
  jobject y = vm.newObject({"handle"});
  auto construct = fn<VoidFn>(acqbridge, kYFile + "YFileConstructor", 8);
  auto dispose = fn<VoidFn>(acqbridge, kYFile + "dispose", 8);
  ASSERT_TRUE(construct && dispose);
  jint previous = 0;
  for (int i = 0; i < 2000; ++i) {
    construct(vm.env(), y);
    ASSERT_NE(vm.field(y, "handle"), 0);
    dispose(vm.env(), y);
    const jint address = readYFileHeader(reader);
    ASSERT_NE(address, 0);
    vm.setField(y, "handle", address);
    dispose(vm.env(), y);
    previous = address;
  }
  EXPECT_NE(previous, 0);
  EXPECT_EQ(closeReader(reader), 0);
}

// The addresses Java may hold that are no live record of the allocator: a
// freed record; made-up ints, a copy of a record in read-only memory and the
// same copy in writable memory. Each is read only where the memory is
// readable and the record's mark is there, written only where the memory may
// be written, and none of its memory is ever freed.
//
// A freed record is still readable heap memory, and is read (to find the mark
// gone): a memory checker reports that read, so this case runs without one
// (the valgrind run leaves it out).
TEST_F(YFileJni, AFreedRecordIsNeitherWrittenNorFreedAgain) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "reads freed memory on purpose";
#endif
  jobject y = vm.newObject({"handle"});
  call(acqbridge, y, kYFile + "YFileConstructor");
  const jint stale = vm.field(y, "handle");
  call(acqbridge, y, kYFile + "dispose");
  vm.setField(y, "handle", stale);
  setText(y, "Comments", vm.newString("written into freed memory"));
  setFloat(y, "Latitude", 1.5);
  EXPECT_EQ(getText(y, "Comments"), "");
  EXPECT_EQ(getFloat(y, "Latitude"), 0.0);
  call(acqbridge, y, kYFile + "dispose");  // a second release frees nothing
  EXPECT_EQ(vm.field(y, "handle"), 0);
  EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(YFileJni, RecordsTheAllocatorDoesNotHoldAreNeverFollowedWrittenOrFreed) {
  jobject y = vm.newObject({"handle"});
  const auto toJint = [](const void* p) { return static_cast<jint>(reinterpret_cast<uintptr_t>(p)); };
  for (jint madeUp : {1, 0x10000}) {
    vm.setField(y, "handle", madeUp);
    setText(y, "StationName", vm.newString("KRUC"));
    EXPECT_EQ(getText(y, "StationName"), "") << madeUp;
    call(acqbridge, y, kYFile + "dispose");
    EXPECT_EQ(vm.field(y, "handle"), 0);
  }

  yfiletest::RecordPages pages;
  ASSERT_NE(pages.record(), nullptr);
  const jint foreign = toJint(pages.record());
  ASSERT_TRUE(pages.protect(0, false) && pages.protect(1, false));
  vm.setField(y, "handle", foreign);
  setText(y, "Format", vm.newString("Y"));
  setFloat(y, "Dip", 2.5);
  EXPECT_EQ(getText(y, "Format"), "X") << "read, never written";
  EXPECT_EQ(getFloat(y, "Dip"), 0.0);
  call(acqbridge, y, kYFile + "dispose");
  EXPECT_EQ(vm.field(y, "handle"), 0);
  vm.setField(y, "handle", foreign);
  EXPECT_EQ(getText(y, "Format"), "X") << "not released either";

  ASSERT_TRUE(pages.protect(0, true) && pages.protect(1, true));
  setText(y, "Format", vm.newString("Y"));
  EXPECT_EQ(getText(y, "Format"), "Y");
  call(acqbridge, y, kYFile + "dispose");  // released, but no block of it is freed
  vm.setField(y, "handle", foreign);
  EXPECT_EQ(getText(y, "Format"), "") << "released: the mark is gone";
  EXPECT_EQ(yfiletest::slotAt(pages.record(), 4), nullptr) << "and the pages still there";
  EXPECT_EQ(vm.outstanding(), 0);
}
