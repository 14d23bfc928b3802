#include "watchdog_message.h"

#include <cstdio>

#include "le.h"

namespace watchdog {

namespace {
std::string withProcessId(const char* format, uint32_t pid) {
  char name[32];
  std::snprintf(name, sizeof name, format, static_cast<unsigned long>(pid));
  return name;
}
}  // namespace

std::string heartbeatEventName(uint32_t pid) { return withProcessId("Wdog.%lu", pid); }
std::string killEventName(uint32_t pid) { return withProcessId("KillProcess.%lu", pid); }

uint32_t alarmWord(int32_t first, int32_t second) {
  const uint32_t high = static_cast<uint32_t>(first) & 0xFFu;
  const uint32_t low = static_cast<uint32_t>(second) & 0xFFu;
  return high * 256u + low;
}

AlarmMessage alarmMessage(uint32_t pid, int32_t first, int32_t second) {
  AlarmMessage message{};
  LE_SET(message.data(), AlarmLayout, ulProcessId, pid);
  LE_SET(message.data(), AlarmLayout, ulAlarmWord, alarmWord(first, second));
  return message;
}

}  // namespace watchdog
