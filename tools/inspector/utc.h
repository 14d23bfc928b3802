// UTC times of ring buffer files: whole seconds in the file header, 64-bit
// float seconds in block headers, microseconds where samples are selected.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace inspector {

// "2023-11-14T22:13:20Z" for whole seconds since 1970.
std::string utcSeconds(int64_t seconds);

// "2023-11-14T22:13:20.000000Z"; a value that is no usable time (NaN,
// infinite, beyond the years 0 to 9999) prints as "invalid (<value>)".
std::string utcOf(double seconds);

// Microseconds since 1970 of a time in seconds, rounded to the nearest; false
// when it is no usable time. Whole seconds are split off before the fraction
// is scaled, so the result is exact to the double's own value (a double near
// 1.7e15 microseconds could only hold quarter microseconds).
bool toMicros(double seconds, int64_t* micros);
std::string utcMicros(int64_t micros);

// The sample times of one block, to the nearest microsecond, in integers:
// the start is rounded once to a microsecond (whole seconds split off
// first, so the double's own value counts), and sample k lies k periods
// after it, the period held as a fraction of microseconds. Sample k's time
// is the same whether it is computed alone or stepped to from sample 0.
class SampleClock {
 public:
  SampleClock(double startSeconds, double rate);
  // False when the start is no usable time or the rate is no rate.
  bool usable() const { return usable_; }
  int64_t startMicros() const { return startUs_; }
  // Microseconds from the start to sample k.
  int64_t offsetMicros(uint64_t k) const { return static_cast<int64_t>((k * periodNum_ + periodDen_ / 2) / periodDen_); }
  // Microseconds since 1970 of sample k; false when it is no usable time.
  bool micros(uint64_t k, int64_t* us) const;
  // Whether every sample lies on a grid of `unit` microseconds.
  bool onGridOf(int64_t unit) const;
  // The first samples of n that have usable times (all but those past the
  // last year we print).
  size_t timedSamples(size_t n) const { return firstAtOrAfter(INT64_MAX, n); }
  // The first of the n samples at or after `us`; n when none is.
  size_t firstAtOrAfter(int64_t us, size_t n) const;
  // The samples of the n whose times lie in [fromUs, toUs).
  struct Range {
    size_t first = 0, end = 0;
    size_t size() const { return end - first; }
  };
  Range within(int64_t fromUs, int64_t toUs, size_t n) const;

  // Consecutive sample times from a sample on, as second and microsecond,
  // stepped by additions alone (a row writer's clock).
  class Cursor {
   public:
    int64_t second() const { return second_; }
    uint32_t microsecond() const { return static_cast<uint32_t>(micro_); }
    void next() {
      micro_ += stepUs_;
      rest_ += stepRest_;
      if (rest_ >= den_) {
        rest_ -= den_;
        ++micro_;
      }
      if (micro_ >= kMicrosPerSecond) carry();
    }

   private:
    friend class SampleClock;
    static constexpr uint64_t kMicrosPerSecond = 1000000;
    void carry();
    int64_t second_ = 0;
    uint64_t micro_ = 0, rest_ = 0, stepUs_ = 0, stepRest_ = 0, den_ = 1;
  };
  Cursor cursor(uint64_t k) const;

 private:
  bool usable_ = false;
  int64_t startUs_ = 0;
  uint64_t periodNum_ = 0, periodDen_ = 1;  // microseconds per sample: num / den
};

// Writes a time as "1700000000.250000,2023-11-14T22:13:20.250000Z" (epoch
// seconds and UTC) into a caller's buffer of at least kTimeTextMax bytes and
// returns the end. Both prefixes are formatted once per second.
class TimeTextWriter {
 public:
  static constexpr size_t kTimeTextMax = 64;
  char* write(char* at, int64_t second, uint32_t microsecond);
  char* write(char* at, const SampleClock::Cursor& t) { return write(at, t.second(), t.microsecond()); }

 private:
  int64_t second_ = INT64_MIN;
  char epoch_[24], utc_[32];  // "1700000000." and "2023-11-14T22:13:20."
  size_t epochLength_ = 0, utcLength_ = 0;
};

// Parses a UTC time as the field's tools write it: ISO 8601
// "YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z]" (a blank may stand for the T),
// SEED's day of the year "YYYY,DDD[,HH:MM:SS[.ffffff]]" or
// "YYYY-DDDTHH:MM:SS[.ffffff]", or seconds since 1970. The leap second
// 23:59:60 is taken at the end of a month's last day, as the first second
// of the next day (POSIX time counts no leap seconds). False on anything else.
bool parseTime(const std::string& text, int64_t* micros);

}  // namespace inspector
