// Setting the computer's clock to a UTC instant that Java gives as whole
// seconds since 1970-01-01 00:00:00 UTC plus milliseconds. No time zone or
// daylight saving offset is applied anywhere.
#pragma once
#include <cstdint>
#include <ctime>

namespace sysclock {

// The eight unsigned 16-bit fields of a Windows SYSTEMTIME, in its order.
struct ClockFields {
  uint16_t wYear;
  uint16_t wMonth;      // 1 is January
  uint16_t wDayOfWeek;  // not used by the clock-setting call; left 0
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// Sets the clock to the fields; non-zero when the clock was set, 0 when not.
using ClockSetter = int (*)(const ClockFields& fields);

// The platform's UTC breakdown of seconds (gmtime on Windows, gmtime_r on
// POSIX). False for a negative count: the C runtime's time value starts at
// 1970, so such a count has no breakdown on either target.
bool utcCalendarOf(int32_t seconds, std::tm* out);

// The record for the instant: the UTC breakdown of seconds, and the low 16
// bits of milliseconds unchanged (the clock-setting call judges them).
// False, with out untouched, when seconds has no breakdown.
bool clockFieldsOf(int32_t seconds, int32_t milliseconds, ClockFields* out);

// SetSystemTime on Windows, clock_settime(CLOCK_REALTIME) on POSIX; the
// result of the call: non-zero when the clock was set, 0 when it was not
// (no right to change it, or a field out of range).
int setPlatformClock(const ClockFields& fields);

// Breaks the instant down and hands the record to set, returning its result
// unchanged. Without a breakdown, set is not called and the result is 0.
int setSystemClock(int32_t seconds, int32_t milliseconds, ClockSetter set = setPlatformClock);

// The instant the fields name, as seconds since 1970-01-01 00:00:00 UTC and
// nanoseconds. False for what SetSystemTime refuses: a year outside 1601 to
// 30827, a month outside 1 to 12, a day the month does not have, an hour,
// minute or second out of range, or milliseconds above 999.
bool utcInstantOf(const ClockFields& fields, int64_t* seconds, int32_t* nanoseconds);

}  // namespace sysclock
