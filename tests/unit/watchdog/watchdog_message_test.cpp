// Names and the alarm message: the same bytes on every platform.
#include <gtest/gtest.h>

#include <cstring>

#include "watchdog_message.h"

namespace {

TEST(WatchdogNames, CarryTheProcessIdInPlainDecimal) {
  EXPECT_EQ(watchdog::heartbeatEventName(1234), "Wdog.1234");
  EXPECT_EQ(watchdog::killEventName(1234), "KillProcess.1234");
  EXPECT_EQ(watchdog::heartbeatEventName(0), "Wdog.0");
  EXPECT_EQ(watchdog::killEventName(4294967295u), "KillProcess.4294967295");
}

TEST(WatchdogNames, AlarmPipeHasNoProcessId) {
  EXPECT_STREQ(watchdog::kAlarmPipeName, "\\\\.\\pipe\\Watchdog_Alarms");
  EXPECT_EQ(std::strlen(watchdog::kAlarmPipeName), 24u);
}

struct AlarmCase {
  int32_t first, second;
  uint8_t word[4];  // bytes 4..7 of the message
};

TEST(WatchdogAlarm, KeepsTheLowByteOfEachArgumentLittleEndian) {
  const AlarmCase cases[] = {
      {0x1234, 0x56, {0x56, 0x34, 0x00, 0x00}},
      {-1, 256, {0x00, 0xFF, 0x00, 0x00}},
      {256, -1, {0xFF, 0x00, 0x00, 0x00}},
      {0, 0, {0x00, 0x00, 0x00, 0x00}},
      {INT32_MIN, INT32_MAX, {0xFF, 0x00, 0x00, 0x00}},
      {0x7F, 0x80, {0x80, 0x7F, 0x00, 0x00}},
  };
  for (const AlarmCase& c : cases) {
    const watchdog::AlarmMessage m = watchdog::alarmMessage(0xA1B2C3D4u, c.first, c.second);
    SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
    const uint8_t pid[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, std::memcmp(m.data(), pid, 4));
    EXPECT_EQ(0, std::memcmp(m.data() + 4, c.word, 4));
  }
}

}  // namespace
