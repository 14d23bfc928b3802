#include "utc.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "civil_date.h"

namespace inspector {
namespace {

constexpr int64_t kMicros = 1000000;
constexpr int64_t kDay = 86400;
// 0000-01-01 and 10000-01-01 in seconds since 1970: the years we print.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kEndSecond = 253402300800;
// More samples than any block or record holds: k periods stay within 64 bits.
constexpr uint64_t kMaxSamples = uint64_t{1} << 17;

using civil::floorDiv;

std::string format(int64_t seconds, const char* fraction) {
  const int64_t days = floorDiv(seconds, kDay);
  const int64_t s = seconds - days * kDay;
  const civil::Date date = civil::civilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d%sZ", static_cast<long long>(date.year), date.month,
                date.day, static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                fraction);
  return buf;
}

// Reads exactly `width` digits at *p.
bool digits(const char*& p, int width, unsigned* out) {
  unsigned v = 0;
  for (int i = 0; i < width; ++i, ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  *out = v;
  return true;
}

bool parseNumber(const std::string& text, int64_t* micros) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || *end != '\0') return false;
  return toMicros(v, micros);
}

bool usableTime(double seconds) {
  return std::isfinite(seconds) && seconds >= static_cast<double>(kFirstSecond) &&
         seconds < static_cast<double>(kEndSecond);
}

char* writeDigits(char* at, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
  return at + width;
}

// "1700000000." or, before 1970, "-12." (the text counts down from zero:
// -0.5 s is "-0.500000"): the part of an epoch text before the fraction.
size_t epochPrefix(char* at, int64_t second, uint32_t microsecond) {
  const bool negative = second < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(second + (microsecond ? 1 : 0))) : static_cast<uint64_t>(second);
  char* end = at;
  if (negative) *end++ = '-';
  end = std::to_chars(end, end + 20, magnitude).ptr;  // 20 digits hold any 64-bit magnitude
  *end++ = '.';
  return static_cast<size_t>(end - at);
}

// The period of a rate as a fraction of microseconds, num / den: exact for
// rates of a whole number of samples in up to 1000 seconds, and for periods
// of whole seconds; to the nanosecond for any other.
void periodOf(double rate, uint64_t* num, uint64_t* den) {
  const double period = 1.0 / rate;
  if (period >= 1 && period == std::floor(period)) {
    *num = static_cast<uint64_t>(period) * kMicros;
    *den = 1;
    return;
  }
  for (uint64_t seconds = 1; seconds <= 1000; ++seconds) {
    const double samples = rate * static_cast<double>(seconds);
    const double whole = std::round(samples);
    if (whole >= 1 && std::fabs(samples - whole) <= 1e-9 * whole) {
      const uint64_t n = seconds * kMicros, d = static_cast<uint64_t>(whole);
      const uint64_t g = std::gcd(n, d);
      *num = n / g;
      *den = d / g;
      return;
    }
  }
  *num = static_cast<uint64_t>(std::llround(period * 1e9));
  *den = 1000;
}

}  // namespace

std::string utcSeconds(int64_t seconds) { return format(seconds, ""); }

bool toMicros(double seconds, int64_t* micros) {
  if (!usableTime(seconds)) return false;
  const double whole = std::floor(seconds);
  // x - floor(x) is exact; its microseconds round to at most a whole second.
  *micros = static_cast<int64_t>(whole) * kMicros + std::llround((seconds - whole) * static_cast<double>(kMicros));
  return *micros < kEndSecond * kMicros;
}

SampleClock::SampleClock(double startSeconds, double rate) {
  // Periods up to a day: a sample count times the numerator stays far within 64 bits.
  if (!(rate >= 1.0 / kDay) || !std::isfinite(rate) || !toMicros(startSeconds, &startUs_)) return;
  periodOf(rate, &periodNum_, &periodDen_);
  usable_ = periodNum_ > 0;
}

bool SampleClock::micros(uint64_t k, int64_t* us) const {
  if (!usable_ || k > kMaxSamples) return false;
  *us = startUs_ + offsetMicros(k);
  return *us < kEndSecond * kMicros;
}

bool SampleClock::onGridOf(int64_t unit) const {
  const auto u = static_cast<uint64_t>(unit);
  return startUs_ % unit == 0 && periodNum_ % (periodDen_ * u) == 0;
}

size_t SampleClock::firstAtOrAfter(int64_t us, size_t n) const {
  size_t lo = 0, hi = n;  // samples before lo are earlier than us, from hi on they are not
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    int64_t t;
    if (micros(mid, &t) && t < us)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

SampleClock::Range SampleClock::within(int64_t fromUs, int64_t toUs, size_t n) const {
  const size_t timed = timedSamples(n);
  Range r{firstAtOrAfter(fromUs, timed), firstAtOrAfter(toUs, timed)};
  if (r.end < r.first) r.end = r.first;
  return r;
}

SampleClock::Cursor SampleClock::cursor(uint64_t k) const {
  Cursor c;
  const uint64_t numerator = k * periodNum_ + periodDen_ / 2;
  const int64_t us = startUs_ + static_cast<int64_t>(numerator / periodDen_);
  c.second_ = floorDiv(us, kMicros);
  c.micro_ = static_cast<uint64_t>(us - c.second_ * kMicros);
  c.rest_ = numerator % periodDen_;
  c.stepUs_ = periodNum_ / periodDen_;
  c.stepRest_ = periodNum_ % periodDen_;
  c.den_ = periodDen_;
  return c;
}

void SampleClock::Cursor::carry() {
  second_ += static_cast<int64_t>(micro_ / kMicrosPerSecond);
  micro_ %= kMicrosPerSecond;
}

std::string utcMicros(int64_t micros) {
  const int64_t s = floorDiv(micros, kMicros);
  char fraction[8] = ".";
  writeDigits(fraction + 1, static_cast<uint32_t>(micros - s * kMicros), 6);
  return format(s, fraction);
}

char* TimeTextWriter::write(char* at, int64_t second, uint32_t microsecond) {
  if (second < 0) {  // before 1970: rare enough to format in full
    at += epochPrefix(at, second, microsecond);
    at = writeDigits(at, microsecond ? static_cast<uint32_t>(kMicros) - microsecond : 0, 6);
    *at++ = ',';
    const std::string utc = utcMicros(second * kMicros + microsecond);
    return std::copy(utc.begin(), utc.end(), at);
  }
  if (second != second_) {
    second_ = second;
    epochLength_ = epochPrefix(epoch_, second, 0);
    const std::string text = format(second, ".");
    utcLength_ = text.size() - 1;  // without the Z
    text.copy(utc_, utcLength_);
  }
  char fraction[6];  // formatted once for both columns
  writeDigits(fraction, microsecond, 6);
  at = std::copy(epoch_, epoch_ + epochLength_, at);
  at = std::copy(fraction, fraction + 6, at);
  *at++ = ',';
  at = std::copy(utc_, utc_ + utcLength_, at);
  at = std::copy(fraction, fraction + 6, at);
  *at++ = 'Z';
  return at;
}

std::string utcOf(double seconds) {
  int64_t us;
  if (toMicros(seconds, &us)) return utcMicros(us);
  char buf[48];
  std::snprintf(buf, sizeof buf, "invalid (%g)", seconds);
  return buf;
}

namespace {

// "HH[:MM[:SS[.ffffff]]]" at p (a SEED time may part them by commas too);
// the leap second 23:59:60 where a clock can show it, at the end of a
// month's last day (`lastDayOfMonth`). Sets the seconds of the day (86400
// for the leap second: POSIX counts it as the next day's first) and the
// microseconds; false on anything else.
bool timeOfDay(const char*& p, bool seedSeparators, bool lastDayOfMonth, int64_t* seconds, unsigned* micros) {
  unsigned h = 0, mi = 0, s = 0, frac = 0;
  const auto separator = [&](char c) { return *p == c || (seedSeparators && *p == ','); };
  if (!digits(p, 2, &h)) return false;
  if (separator(':')) {
    ++p;
    if (!digits(p, 2, &mi)) return false;
    if (separator(':')) {
      ++p;
      if (!digits(p, 2, &s)) return false;
      if (*p == '.') {
        ++p;
        int n = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++n)
          if (n < 6) frac = frac * 10 + static_cast<unsigned>(*p - '0');
        if (n == 0) return false;
        for (; n < 6; ++n) frac *= 10;
      }
    }
  }
  const bool leapSecond = s == 60 && h == 23 && mi == 59 && lastDayOfMonth;
  if (h > 23 || mi > 59 || (s > 59 && !leapSecond)) return false;
  *seconds = h * 3600 + mi * 60 + s;
  *micros = frac;
  return true;
}

bool lastDayOfMonth(int64_t days) { return civil::civilFromDays(days + 1).day == 1; }

// The days since 1970 of "YYYY-MM-DD" or the SEED forms "YYYY-DDD" and
// "YYYY,DDD" (day of the year) at p; the form's separator in *seed.
bool dateOf(const char*& p, int64_t* days, bool* seed) {
  unsigned y, mo, d;
  if (!digits(p, 4, &y) || (*p != '-' && *p != ',')) return false;
  const char separator = *p++;
  const char* dayOfYear = p;
  if (digits(dayOfYear, 3, &d) && !std::isdigit(static_cast<unsigned char>(*dayOfYear))) {
    p = dayOfYear;
    const int64_t first = civil::daysFromCivil(y, 1, 1);
    if (d < 1 || d > civil::daysFromCivil(y + 1, 1, 1) - first) return false;
    *days = first + d - 1;
    *seed = true;
    return true;
  }
  if (separator != '-' || !digits(p, 2, &mo) || *p++ != '-' || !digits(p, 2, &d) || mo < 1 || mo > 12 || d < 1 ||
      d > 31)
    return false;
  *days = civil::daysFromCivil(y, mo, d);
  const civil::Date back = civil::civilFromDays(*days);
  *seed = false;
  return back.month == mo && back.day == d;  // not 2023-02-30 and the like
}

}  // namespace

bool parseTime(const std::string& text, int64_t* micros) {
  const bool looksLikeDate = text.size() >= 8 && (text[4] == '-' || text[4] == ',') &&
                             std::isdigit(static_cast<unsigned char>(text[0]));
  if (!looksLikeDate) return parseNumber(text, micros);
  const char* p = text.c_str();
  int64_t days = 0, seconds = 0;
  unsigned frac = 0;
  bool seed = false;
  if (!dateOf(p, &days, &seed)) return false;
  if (*p == 'T' || *p == ' ' || (seed && *p == ',')) {
    ++p;
    if (!timeOfDay(p, seed, lastDayOfMonth(days), &seconds, &frac)) return false;
  }
  if (*p == 'Z') ++p;
  if (*p != '\0') return false;
  *micros = (days * kDay + seconds) * kMicros + frac;
  return true;
}

}  // namespace inspector
