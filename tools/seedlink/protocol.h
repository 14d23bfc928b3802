// The SeedLink 3.1 command language: parsing one command line, stream
// selectors, and the protocol's time format. Pure functions, no I/O: the
// fuzz target and the session share them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace seedlink {

constexpr size_t kMaxLine = 255;              // longer command lines are refused
constexpr uint32_t kSequenceMask = 0xFFFFFF;  // SeedLink 3 carries 24 bits of a sequence number

enum class Verb {
  Hello,
  Capabilities,
  Batch,
  Cat,
  Station,
  Select,
  Data,
  Fetch,
  Time,
  End,
  Bye,
  Info,
  Unknown,
  Invalid
};

// A selector [!][LL]CCC[.T]: location and channel patterns with '?' for
// any one character, a type ('D' for data); '!' excludes what it matches.
struct Selector {
  bool exclude = false;
  std::string location;  // two characters, or empty: any location
  std::string channel;   // three characters
  char type = '?';
};

// What INFO lists, as a client naming stations asks ("INFO STREAMS
// NET_STA[,NET_STA...] [selector]", slinktool -Q -S ...): station patterns as
// STATION takes them ('?', '*'), a station without "NET_" in any network;
// none: every station. A station is listed when its streams that the
// selector passes (all, without one) are not none.
struct InfoFilter {
  struct Code {
    std::string network, station;
  };
  std::vector<Code> stations;
  std::optional<Selector> stream;
  bool takesStation(const std::string& network, const std::string& station) const;
  bool takesStream(const std::string& location, const std::string& channel) const;
};

struct Command {
  Verb verb = Verb::Unknown;
  std::string station, network;       // STATION
  std::optional<Selector> selector;   // SELECT with a pattern
  std::optional<uint32_t> sequence;   // DATA, FETCH: the first record wanted (the client's last + 1)
  std::optional<int64_t> begin, end;  // DATA, FETCH, TIME: microseconds since 1970
  std::string infoLevel;              // INFO, upper case
  InfoFilter infoFilter;              // INFO's patterns
};

// Parses one line (without its CR/LF). Verb::Invalid: a known command with
// arguments it does not take; Verb::Unknown: no command of the protocol.
Command parseCommand(const std::string& line);

std::optional<Selector> parseSelector(const std::string& text);
// A station or network code against a pattern of STATION: '?' any one
// character, '*' any run of characters (also inside: "KR*"). The same rule
// matches ring file names against a pattern of the command line.
bool codeMatches(const std::string& pattern, const std::string& code);
bool selectorMatches(const Selector& s, const std::string& location, const std::string& channel, char type);
// Whether a stream passes a station's selectors: some including one (or none
// given) matches it and no excluding one does.
bool streamSelected(const std::vector<Selector>& selectors, const std::string& location, const std::string& channel,
                    char type);

// Where a client's DATA/FETCH number (24 bits) falls in a sequence space
// whose numbers so far are at most `top` and whose oldest held is `first`:
// Ahead when it lies in the next half of the 24-bit space above top (a
// client of a space since made anew); Older when it stands for a number
// below first, or for none at all; else Held, with the full number.
struct ResumePoint {
  enum Kind { Ahead, Older, Held } kind;
  uint64_t number = 0;
};
ResumePoint resumePoint(uint32_t sequence, uint64_t top, uint64_t first);

// "YYYY,MM,DD,hh,mm,ss" (UTC) to microseconds since 1970; none for a date
// that does not exist (2023,02,31).
std::optional<int64_t> parseTime(const std::string& text);
// Microseconds since 1970 as "YYYY/MM/DD hh:mm:ss.ffff" (INFO answers).
std::string formatTime(int64_t us);

}  // namespace seedlink
