// The real export under Wine, where SetSystemTime never touches the host
// clock: it refuses any change of 0.5 s or more with ERROR_PRIVILEGE_NOT_HELD.
// No case asks for "now", which Wine would accept (doing nothing).
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <ctime>

#include "fakejni.h"
#include "native_library.h"

namespace {

using SetSystemClockFn = jint(JNICALL*)(JNIEnv*, jclass, jint, jint);

class KelSystemExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.loaded()) << lib_.error();
    fn_ = lib_.jni<SetSystemClockFn>("Java_vostrel_sys_KelSystem_setSystemClock", 16);
    ASSERT_NE(fn_, nullptr);
  }
  jint call(jint seconds, jint milliseconds) { return fn_(vm_.env(), nullptr, seconds, milliseconds); }

  testsupport::NativeLibrary lib_{"hostservices"};
  fakejni::Vm vm_;
  SetSystemClockFn fn_ = nullptr;
};

TEST_F(KelSystemExport, SetSystemTimeDecidesAndItsResultComesBack) {
  const std::time_t before = std::time(nullptr);
  for (jint seconds : {951782400, 2147483647}) {
    SetLastError(0);
    EXPECT_EQ(call(seconds, 65536 + 250), 0) << seconds;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD)) << "SetSystemTime was not asked";
  }
  EXPECT_LT(std::abs(std::difftime(std::time(nullptr), before)), 60.0);
}

TEST_F(KelSystemExport, NegativeSecondsAskNothing) {
  SetLastError(12345);
  EXPECT_EQ(call(-1, 0), 0);
  EXPECT_EQ(call(INT32_MIN, 0), 0);
  EXPECT_EQ(GetLastError(), 12345u) << "SetSystemTime was asked";
}

}  // namespace
