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

// The sample times of one block. Its start is split once into a whole
// second and the microseconds after it; sample k then lies at that second
// plus fraction + k periods, to the nearest microsecond, which a double
// holds to far below a microsecond (their total near 1.7e15 could not).
class SampleClock {
 public:
  SampleClock(double startSeconds, double rate);
  // False when the start is no usable time or the rate is no rate.
  bool usable() const { return usable_; }
  // Microseconds of sample k after the start's whole second.
  uint64_t offsetMicros(size_t k) const {
    return static_cast<uint64_t>(fractionUs_ + static_cast<double>(k) * periodUs_ + 0.5);
  }
  int64_t wholeSecond() const { return second_; }
  // Microseconds since 1970 of sample k; false when it is no usable time.
  bool micros(size_t k, int64_t* us) const;

 private:
  bool usable_ = false;
  int64_t second_ = 0;
  double fractionUs_ = 0, periodUs_ = 0;
};

// Writes a time as "1700000000.250000,2023-11-14T22:13:20.250000Z" (epoch
// seconds and UTC) into a caller's buffer of at least kTimeTextMax bytes and
// returns the end. Both prefixes are formatted once per second.
class TimeTextWriter {
 public:
  static constexpr size_t kTimeTextMax = 64;
  char* write(char* at, int64_t second, uint32_t microsecond);

 private:
  int64_t second_ = INT64_MIN;
  char epoch_[24], utc_[32];  // "1700000000." and "2023-11-14T22:13:20."
  size_t epochLength_ = 0, utcLength_ = 0;
};

// Parses "YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z]" (a blank may stand for the
// T) or a plain number of seconds since 1970. False on anything else.
bool parseTime(const std::string& text, int64_t* micros);

}  // namespace inspector
