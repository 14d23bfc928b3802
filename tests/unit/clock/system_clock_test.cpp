// The clock record the Java instant becomes, and the checks the POSIX layer
// makes in place of SetSystemTime. The platform call is never made here: the
// setter is a recorder.
#include "system_clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace sysclock {

bool operator==(const ClockFields& a, const ClockFields& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
         a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

void PrintTo(const ClockFields& f, std::ostream* os) {
  *os << f.wYear << "-" << f.wMonth << "-" << f.wDay << " " << f.wHour << ":" << f.wMinute << ":" << f.wSecond << "."
      << f.wMilliseconds << " (day of week " << f.wDayOfWeek << ")";
}

}  // namespace sysclock

namespace {

using sysclock::ClockFields;

// year, month, day of week, day, hour, minute, second, milliseconds
ClockFields at(int y, int mo, int d, int h, int mi, int s, int ms) {
  auto u = [](int v) { return static_cast<uint16_t>(v); };
  return ClockFields{u(y), u(mo), 0, u(d), u(h), u(mi), u(s), u(ms)};
}

struct BreakdownCase {
  const char* what;
  int32_t seconds;
  int32_t milliseconds;
  ClockFields want;
};

TEST(ClockFields, UtcBreakdownOfTheInstant) {
  const BreakdownCase cases[] = {
      {"epoch", 0, 0, at(1970, 1, 1, 0, 0, 0, 0)},
      {"leap day from the breakdown", 951782400, 0, at(2000, 2, 29, 0, 0, 0, 0)},
      {"last second of a leap year", 978307199, 999, at(2000, 12, 31, 23, 59, 59, 999)},
      {"last 32-bit second", 2147483647, 0, at(2038, 1, 19, 3, 14, 7, 0)},
      {"only the low 16 bits of the milliseconds", 951827696, 65536 + 250, at(2000, 2, 29, 12, 34, 56, 250)},
      {"milliseconds above 999 unchanged", 0, 1000, at(1970, 1, 1, 0, 0, 0, 1000)},
      {"-1 as milliseconds", 0, -1, at(1970, 1, 1, 0, 0, 0, 65535)},
  };
  for (const BreakdownCase& c : cases) {
    ClockFields got{};
    ASSERT_TRUE(sysclock::clockFieldsOf(c.seconds, c.milliseconds, &got)) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(ClockFields, NegativeSecondsHaveNoBreakdown) {
  for (int32_t seconds : {-1, -86400, INT32_MIN}) {
    ClockFields got = at(1, 2, 3, 4, 5, 6, 7);
    EXPECT_FALSE(sysclock::clockFieldsOf(seconds, 0, &got)) << seconds;
    EXPECT_EQ(got, at(1, 2, 3, 4, 5, 6, 7)) << seconds;
  }
}

std::vector<ClockFields> setterCalls;
int setterResult = 0;

int recordingSetter(const ClockFields& f) {
  setterCalls.push_back(f);
  return setterResult;
}

class SetSystemClock : public ::testing::Test {
 protected:
  void SetUp() override { setterCalls.clear(); }
};

TEST_F(SetSystemClock, HandsTheRecordOnAndReturnsTheResultUnchanged) {
  for (int result : {0, 1, 7}) {
    setterCalls.clear();
    setterResult = result;
    EXPECT_EQ(sysclock::setSystemClock(951827696, 65536 + 250, recordingSetter), result);
    ASSERT_EQ(setterCalls.size(), 1u);
    EXPECT_EQ(setterCalls[0], at(2000, 2, 29, 12, 34, 56, 250));
  }
}

TEST_F(SetSystemClock, NegativeSecondsCallNothingAndGiveZero) {
  setterResult = 1;
  for (int32_t seconds : {-1, INT32_MIN}) {
    EXPECT_EQ(sysclock::setSystemClock(seconds, 0, recordingSetter), 0) << seconds;
  }
  EXPECT_TRUE(setterCalls.empty());
}

// Every breakdown names its own instant again.
TEST(UtcInstant, InvertsTheBreakdown) {
  std::vector<int32_t> samples = {0, 59, 60, 86399, 86400, 951782399, 951782400, 951868800, 2147483647};
  for (int64_t s = 0; s <= INT32_MAX; s += 7777777) samples.push_back(static_cast<int32_t>(s));
  for (int32_t seconds : samples) {
    ClockFields f{};
    ASSERT_TRUE(sysclock::clockFieldsOf(seconds, 999, &f)) << seconds;
    int64_t s = -1;
    int32_t ns = -1;
    ASSERT_TRUE(sysclock::utcInstantOf(f, &s, &ns)) << seconds;
    EXPECT_EQ(s, seconds);
    EXPECT_EQ(ns, 999000000) << seconds;
  }
}

TEST(UtcInstant, EdgesOfWhatSetSystemTimeTakes) {
  int64_t s = 0;
  int32_t ns = 0;
  // The Windows FILETIME epoch lies 11644473600 s before the Unix one.
  ASSERT_TRUE(sysclock::utcInstantOf(at(1601, 1, 1, 0, 0, 0, 0), &s, &ns));
  EXPECT_EQ(s, -11644473600LL);
  ASSERT_TRUE(sysclock::utcInstantOf(at(30827, 12, 31, 23, 59, 59, 999), &s, &ns));
  EXPECT_EQ(ns, 999000000);
  ASSERT_TRUE(sysclock::utcInstantOf(at(2400, 2, 29, 0, 0, 0, 0), &s, &ns)) << "a leap year of 400";
}

TEST(UtcInstant, RefusesWhatSetSystemTimeRefuses) {
  const struct {
    const char* what;
    ClockFields fields;
  } cases[] = {
      {"milliseconds 1000", at(2000, 2, 29, 12, 34, 56, 1000)},
      {"milliseconds 65535", at(2000, 2, 29, 12, 34, 56, 65535)},
      {"month 0", at(2000, 0, 29, 12, 34, 56, 0)},
      {"month 13", at(2000, 13, 29, 12, 34, 56, 0)},
      {"day 0", at(2000, 2, 0, 12, 34, 56, 0)},
      {"30 February", at(2000, 2, 30, 12, 34, 56, 0)},
      {"29 February of a common year", at(2001, 2, 29, 0, 0, 0, 0)},
      {"29 February of a century not divisible by 400", at(1900, 2, 29, 0, 0, 0, 0)},
      {"31 April", at(2000, 4, 31, 0, 0, 0, 0)},
      {"hour 24", at(2000, 2, 29, 24, 0, 0, 0)},
      {"minute 60", at(2000, 2, 29, 12, 60, 0, 0)},
      {"second 60", at(2000, 2, 29, 12, 34, 60, 0)},
      {"year 1600", at(1600, 12, 31, 23, 59, 59, 0)},
      {"year 30828", at(30828, 1, 1, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    int64_t s = 0;
    int32_t ns = 0;
    EXPECT_FALSE(sysclock::utcInstantOf(c.fields, &s, &ns)) << c.what;
  }
}

}  // namespace
