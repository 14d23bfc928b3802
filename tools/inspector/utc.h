// UTC times of ring buffer files: whole seconds in the file header, 64-bit
// float seconds in block headers, microseconds where samples are selected.
#pragma once
#include <cstdint>
#include <string>

namespace inspector {

// "2023-11-14T22:13:20Z" for whole seconds since 1970.
std::string utcSeconds(int64_t seconds);

// "2023-11-14T22:13:20.000000Z"; a value that is no usable time (NaN,
// infinite, beyond the years 0 to 9999) prints as "invalid (<value>)".
std::string utcOf(double seconds);

// Microseconds since 1970 of a time in seconds; false when it is no usable time.
bool toMicros(double seconds, int64_t* micros);
std::string utcMicros(int64_t micros);

// Parses "YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z]" (a blank may stand for the
// T) or a plain number of seconds since 1970. False on anything else.
bool parseTime(const std::string& text, int64_t* micros);

}  // namespace inspector
