// Times on the command line as the field's tools write them, and the
// sample clock's integer steps, tested on the inspector's core directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utc.h"

namespace {

using inspector::parseTime;
using inspector::SampleClock;

constexpr int64_t kSecond = 1000000;
constexpr int64_t k2010Day58 = 1267254000 * kSecond;  // 2010-02-27T07:00:00Z, day 058

TEST(CommandLineTimes, TheFieldsFormsAreRead) {
  struct Case {
    const char* text;
    int64_t us;
  };
  for (const Case& c : {
           Case{"2010-02-27T07:00:00", k2010Day58},
           {"2010-02-27T07:00:00Z", k2010Day58},
           {"2010-02-27 07:00:00", k2010Day58},
           {"2010-02-27T07:00", k2010Day58},
           {"2010-02-27T07:00:00.5", k2010Day58 + kSecond / 2},
           {"2010-02-27T07:00:00.1234567Z", k2010Day58 + 123456},
           {"2010-02-27", k2010Day58 - 7 * 3600 * kSecond},
           {"2010-02-27Z", k2010Day58 - 7 * 3600 * kSecond},
           {"2010,058,07:00:00.5", k2010Day58 + kSecond / 2},
           {"2010,058,07,00,00.5", k2010Day58 + kSecond / 2},
           {"2010,058,07:00", k2010Day58},
           {"2010,058", k2010Day58 - 7 * 3600 * kSecond},
           {"2010-058T07:00:00", k2010Day58},
           {"2010-058T07:00:00Z", k2010Day58},
           {"2010-058", k2010Day58 - 7 * 3600 * kSecond},
           {"2012,366", 1356912000 * kSecond},  // 2012-12-31 of a leap year
           {"1267254000", k2010Day58},
           {"1267254000.5", k2010Day58 + kSecond / 2},
           {"-0.25", -kSecond / 4},
           {"1969-12-31T23:59:59.75", -kSecond / 4},
           // The leap second: POSIX time counts it as the next day's first second.
           {"2016-12-31T23:59:60", 1483228800 * kSecond},
           {"2016-12-31T23:59:60.5Z", 1483228800 * kSecond + kSecond / 2},
           {"2015,181,23:59:60", 1435708800 * kSecond},  // 2015-06-30
           {"2016-366T23:59:60", 1483228800 * kSecond},
       }) {
    int64_t us = 0;
    EXPECT_TRUE(parseTime(c.text, &us)) << c.text;
    EXPECT_EQ(us, c.us) << c.text;
  }
}

TEST(CommandLineTimes, WhatIsNoTimeIsRefused) {
  for (const char* text : {"", "x", "2010-02-30", "2010-13-01", "2010-02-27T24:00", "2010-02-27T07:60",
                           "2010-02-27T07:00:61", "2010-02-27T23:59:60",  // no month's end: no leap second
                           "2016-12-31T23:58:60", "2010,000", "2010,366", "2010-0580", "2010,058,7:00",
                           "2010-02-27T07:00:00.", "2010-02-27T07:00:00+01:00", "2010-02-27T", "2010/02/27",
                           "1e", "12abc"}) {
    int64_t us = 0;
    EXPECT_FALSE(parseTime(text, &us)) << text;
  }
}

// Stepping from sample to sample gives exactly the time computed alone.
TEST(SampleClockSteps, StepsMatchTimesComputedAlone) {
  for (const double rate : {100.0, 1.0, 7.0 / 3.0, 0.1, 40.0, 1.0 / 3.0, 128.0, 200.0, 2.5}) {
    const SampleClock clock(1700000000.123457, rate);
    ASSERT_TRUE(clock.usable()) << rate;
    SampleClock::Cursor c = clock.cursor(3);
    for (uint64_t k = 3; k < 5000; ++k, c.next()) {
      int64_t us;
      ASSERT_TRUE(clock.micros(k, &us));
      ASSERT_EQ(c.second() * kSecond + c.microsecond(), us) << "rate " << rate << ", sample " << k;
    }
  }
  int64_t us;
  const SampleClock atHundred(1700000000.0, 100);
  ASSERT_TRUE(atHundred.micros(12345, &us));
  EXPECT_EQ(us, 1700000000 * kSecond + 123450000);
  const SampleClock sevenThirds(1700000000.0, 7.0 / 3.0);
  ASSERT_TRUE(sevenThirds.micros(1, &us));
  EXPECT_EQ(us, 1700000000 * kSecond + 428571);  // 3/7 s, to the nearest microsecond
  const SampleClock window(1700000000.0, 100);
  const SampleClock::Range r = window.within(1700000000 * kSecond + 15000, 1700000001 * kSecond, 1000);
  EXPECT_EQ(r.first, 2u);
  EXPECT_EQ(r.end, 100u);
}

}  // namespace
