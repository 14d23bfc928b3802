// What the watchdog client sends and which names it uses, the same on every
// platform: the object names carry the process id, the alarm is one fixed
// 8-byte little-endian message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace watchdog {

// "Wdog.%lu": the heartbeat event the watchdog creates for process pid.
std::string heartbeatEventName(uint32_t pid);
// "KillProcess.%lu": the event the watchdog sets to ask process pid to end.
std::string killEventName(uint32_t pid);
// The alarm pipe; it carries no process id.
inline constexpr char kAlarmPipeName[] = "\\\\.\\pipe\\Watchdog_Alarms";
// The last path element of the pipe name, for platforms without named pipes.
inline constexpr char kAlarmPipeLeaf[] = "Watchdog_Alarms";

// The alarm message on the wire.
struct AlarmLayout {
  uint32_t ulProcessId;  // the sender's process id
  uint32_t ulAlarmWord;  // (first & 0xFF) * 256 + (second & 0xFF)
};
static_assert(offsetof(AlarmLayout, ulProcessId) == 0, "alarm layout");
static_assert(offsetof(AlarmLayout, ulAlarmWord) == 4, "alarm layout");
static_assert(sizeof(AlarmLayout) == 8, "alarm layout");

inline constexpr size_t kAlarmMessageSize = sizeof(AlarmLayout);
using AlarmMessage = std::array<uint8_t, kAlarmMessageSize>;

// Only the low byte of each argument is kept.
uint32_t alarmWord(int32_t first, int32_t second);
AlarmMessage alarmMessage(uint32_t pid, int32_t first, int32_t second);

// Results of sending an alarm, as Java sees them.
enum AlarmResult : int32_t {
  kAlarmSent = 0,
  kAlarmNoPipe = -1,       // no watchdog serves the pipe, or all instances are busy
  kAlarmNotMessage = -2,   // the pipe cannot be read in message mode
  kAlarmWriteFailed = -3,  // the message could not be written
};

}  // namespace watchdog
