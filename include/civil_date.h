// Days since 1970-01-01 of a proleptic Gregorian date, and back, for any
// year an int64_t of days can hold. Era-based arithmetic: 400-year eras of
// 146097 days that start on 1 March, so the leap day ends each year.
#pragma once
#include <cstdint>

namespace civil {

constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// month 1..12, day 1..31 (not checked against the month's length).
constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2);
  const int64_t era = floorDiv(y, 400);
  const unsigned yearOfEra = static_cast<unsigned>(y - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct Date {
  int64_t year;
  unsigned month, day;
};

constexpr Date civilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const unsigned dayOfEra = static_cast<unsigned>(z - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, dayOfYear - (153 * mp + 2) / 5 + 1};
}

static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(2000, 3, 1) == 11017);
static_assert(daysFromCivil(1969, 12, 31) == -1 && civilFromDays(-1).year == 1969);

}  // namespace civil
