#include <windows.h>

#include <ctime>

#include "system_clock.h"

namespace sysclock {

// msvcrt's gmtime fills a buffer of the calling thread, so concurrent calls
// do not disturb each other's breakdown.
bool utcCalendarOf(int32_t seconds, std::tm* out) {
  if (seconds < 0) return false;
  const std::time_t t = seconds;
  const std::tm* tm = std::gmtime(&t);
  if (tm == nullptr) return false;
  *out = *tm;
  return true;
}

// SetSystemTime checks the fields and the right to change the clock itself.
int setPlatformClock(const ClockFields& f) {
  SYSTEMTIME st{};
  st.wYear = f.wYear;
  st.wMonth = f.wMonth;
  st.wDayOfWeek = f.wDayOfWeek;
  st.wDay = f.wDay;
  st.wHour = f.wHour;
  st.wMinute = f.wMinute;
  st.wSecond = f.wSecond;
  st.wMilliseconds = f.wMilliseconds;
  return SetSystemTime(&st);
}

}  // namespace sysclock
