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
// The time of the sample `position` periods after `startSeconds`, to the
// nearest microsecond, by the same split; false when it is no usable time.
bool sampleMicros(double startSeconds, size_t position, double rate, int64_t* micros);
std::string utcMicros(int64_t micros);

// Writers into a caller's buffer (no allocation), returning the end:
// "1700000000.250000" and "2023-11-14T22:13:20.250000Z" of microseconds.
constexpr size_t kEpochTextMax = 24, kUtcTextMax = 32;
char* writeEpochMicros(char* at, int64_t micros);
// Formats the calendar part once per second: consecutive calls within the
// same second only write the fraction.
class UtcWriter {
 public:
  char* write(char* at, int64_t micros);

 private:
  int64_t second_ = INT64_MIN;
  char prefix_[kUtcTextMax];  // "2023-11-14T22:13:20."
  size_t prefixLength_ = 0;
};

// Parses "YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z]" (a blank may stand for the
// T) or a plain number of seconds since 1970. False on anything else.
bool parseTime(const std::string& text, int64_t* micros);

}  // namespace inspector
