#include "system_clock.h"

#include "civil_date.h"

namespace sysclock {

namespace {

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool clockFieldsOf(int32_t seconds, int32_t milliseconds, ClockFields* out) {
  std::tm tm{};
  if (!utcCalendarOf(seconds, &tm)) return false;
  ClockFields f{};
  f.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  f.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  f.wDay = static_cast<uint16_t>(tm.tm_mday);
  f.wHour = static_cast<uint16_t>(tm.tm_hour);
  f.wMinute = static_cast<uint16_t>(tm.tm_min);
  f.wSecond = static_cast<uint16_t>(tm.tm_sec);
  f.wMilliseconds = static_cast<uint16_t>(static_cast<uint32_t>(milliseconds));
  *out = f;
  return true;
}

int setSystemClock(int32_t seconds, int32_t milliseconds, ClockSetter set) {
  ClockFields fields;
  if (!clockFieldsOf(seconds, milliseconds, &fields)) return 0;
  return set(fields);
}

bool utcInstantOf(const ClockFields& f, int64_t* seconds, int32_t* nanoseconds) {
  if (f.wYear < 1601 || f.wYear > 30827) return false;
  if (f.wMonth < 1 || f.wMonth > 12) return false;
  if (f.wDay < 1 || f.wDay > daysInMonth(f.wYear, f.wMonth)) return false;
  if (f.wHour > 23 || f.wMinute > 59 || f.wSecond > 59 || f.wMilliseconds > 999) return false;
  const int64_t days = civil::daysFromCivil(f.wYear, f.wMonth, f.wDay);
  *seconds = days * 86400 + f.wHour * 3600 + f.wMinute * 60 + f.wSecond;
  *nanoseconds = static_cast<int32_t>(f.wMilliseconds) * 1000000;
  return true;
}

}  // namespace sysclock
