#include <ctime>
#include <limits>

#include "system_clock.h"

namespace sysclock {

bool utcCalendarOf(int32_t seconds, std::tm* out) {
  if (seconds < 0) return false;
  const std::time_t t = seconds;
  return gmtime_r(&t, out) != nullptr;
}

// Sets the same UTC instant SetSystemTime would, and refuses what it would
// refuse. Without CAP_SYS_TIME the call fails (EPERM) and the result is 0.
int setPlatformClock(const ClockFields& fields) {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  if (!utcInstantOf(fields, &seconds, &nanoseconds)) return 0;
  // A 32-bit time_t cannot name instants past 2038-01-19 03:14:07 UTC.
  if (seconds < 0 || seconds > std::numeric_limits<std::time_t>::max()) return 0;
  timespec ts{};
  ts.tv_sec = static_cast<std::time_t>(seconds);
  ts.tv_nsec = nanoseconds;
  return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 1 : 0;
}

}  // namespace sysclock
