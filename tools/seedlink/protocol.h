// The SeedLink 3.1 command language: parsing one command line, stream
// selectors, and the protocol's time format. Pure functions, no I/O: the
// fuzz target and the session share them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace seedlink {

constexpr size_t kMaxLine = 255;  // longer command lines are refused

enum class Verb { Hello, Cat, Station, Select, Data, Fetch, Time, End, Bye, Info, Unknown, Invalid };

// A selector [!][LL]CCC[.T]: location and channel patterns with '?' for
// any one character, a type ('D' for data); '!' excludes what it matches.
struct Selector {
  bool exclude = false;
  std::string location;  // two characters, or empty: any location
  std::string channel;   // three characters
  char type = '?';
};

struct Command {
  Verb verb = Verb::Unknown;
  std::string station, network;       // STATION
  std::optional<Selector> selector;   // SELECT with a pattern
  std::optional<uint32_t> sequence;   // DATA, FETCH: last sequence number received
  std::optional<int64_t> begin, end;  // DATA, FETCH, TIME: microseconds since 1970
  std::string infoLevel;              // INFO, upper case
};

// Parses one line (without its CR/LF). Verb::Invalid: a known command with
// arguments it does not take; Verb::Unknown: no command of the protocol.
Command parseCommand(const std::string& line);

std::optional<Selector> parseSelector(const std::string& text);
bool selectorMatches(const Selector& s, const std::string& location, const std::string& channel, char type);
// Whether a stream passes a station's selectors: some including one (or none
// given) matches it and no excluding one does.
bool streamSelected(const std::vector<Selector>& selectors, const std::string& location, const std::string& channel,
                    char type);

// "YYYY,MM,DD,hh,mm,ss" (UTC) to microseconds since 1970.
std::optional<int64_t> parseTime(const std::string& text);
// Microseconds since 1970 as "YYYY/MM/DD hh:mm:ss.ffff" (INFO answers).
std::string formatTime(int64_t us);

}  // namespace seedlink
