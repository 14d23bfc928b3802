#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "civil_date.h"

namespace seedlink {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool codeChars(const std::string& s, size_t maxLen, bool wildcards) {
  if (s.empty() || s.size() > maxLen) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && !(wildcards && (c == '?' || c == '*'))) return false;
  return true;
}

// Six hex digits at most, or 1000000: clients that keep the number in more
// than 24 bits send FFFFFF + 1 so; it is number 000000 of the next turn.
std::optional<uint32_t> parseHexSequence(const std::string& s) {
  if (s.empty() || s.size() > 7) return std::nullopt;
  uint32_t v = 0;
  for (unsigned char c : s) {
    if (!std::isxdigit(c)) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  if (v > kSequenceMask + 1) return std::nullopt;
  return v & kSequenceMask;
}

// DATA/FETCH [seq [begin]]
bool parseResume(const std::vector<std::string>& w, Command* c) {
  if (w.size() > 3) return false;
  if (w.size() >= 2) {
    c->sequence = parseHexSequence(w[1]);
    if (!c->sequence) return false;
  }
  if (w.size() == 3) {
    c->begin = parseTime(w[2]);
    if (!c->begin) return false;
  }
  return true;
}

// "NET_STA[,NET_STA...]", each code as STATION takes it.
bool parseInfoStations(const std::string& text, std::vector<InfoFilter::Code>* out) {
  size_t from = 0;
  for (;;) {
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::string item = text.substr(from, comma - from);
    const size_t cut = item.find('_');
    InfoFilter::Code code{cut == std::string::npos ? "*" : upper(item.substr(0, cut)),
                          upper(cut == std::string::npos ? item : item.substr(cut + 1))};
    if (!codeChars(code.station, 5, true) || !codeChars(code.network, 2, true) || out->size() >= 64) return false;
    out->push_back(code);
    if (comma == text.size()) return true;
    from = comma + 1;
  }
}

}  // namespace

ResumePoint resumePoint(uint32_t sequence, uint64_t top, uint64_t first) {
  const uint64_t n = sequence & kSequenceMask;
  if (((n - top - 1) & kSequenceMask) < (kSequenceMask + 1) / 2) return {ResumePoint::Ahead};
  const uint64_t below = (top - n) & kSequenceMask;  // how far the number lies below top
  if (below > top || top - below < first) return {ResumePoint::Older};
  return {ResumePoint::Held, top - below};
}

std::optional<int64_t> parseTime(const std::string& text) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  size_t field = 0, digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ',') {
      if (digits == 0 || ++field >= 6) return std::nullopt;
      digits = 0;
    } else if (std::isdigit(c) && digits < (field == 0 ? 4u : 2u)) {
      v[field] = v[field] * 10 + (c - '0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || field < 5 || v[0] < 1970 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 ||
      v[4] > 59 || v[5] > 60)
    return std::nullopt;
  const int64_t days = civil::daysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]));
  const civil::Date back = civil::civilFromDays(days);
  if (back.month != static_cast<unsigned>(v[1]) || back.day != static_cast<unsigned>(v[2])) return std::nullopt;
  return ((days * 24 + v[3]) * 60 + v[4]) * 60 * 1000000LL + v[5] * 1000000LL;
}

std::string formatTime(int64_t us) {
  const int64_t secs = civil::floorDiv(us, 1000000);
  const int64_t frac = us - secs * 1000000;
  const int64_t days = civil::floorDiv(secs, 86400);
  const int64_t rem = secs - days * 86400;
  const civil::Date date = civil::civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld/%02u/%02u %02d:%02d:%02d.%04d", static_cast<long long>(date.year), date.month,
                date.day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60),
                static_cast<int>(frac / 100));
  return buf;
}

std::optional<Selector> parseSelector(const std::string& text) {
  Selector s;
  std::string t = upper(text);
  if (!t.empty() && t[0] == '!') {
    s.exclude = true;
    t.erase(0, 1);
  }
  const size_t dot = t.find('.');
  std::string codes = t.substr(0, dot);
  if (dot != std::string::npos) {
    const std::string type = t.substr(dot + 1);
    if (type.size() != 1 || !(std::isalpha(static_cast<unsigned char>(type[0])) || type[0] == '?')) return std::nullopt;
    s.type = type[0];
  }
  for (char c : codes)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '?' && c != '-') return std::nullopt;
  if (codes.size() == 5) {
    s.location = codes.substr(0, 2);
    s.channel = codes.substr(2);
  } else if (codes.size() == 3) {
    s.channel = codes;
  } else {
    return std::nullopt;
  }
  return s;
}

bool codeMatches(const std::string& pattern, const std::string& code) {
  // Iterative glob: the last '*' seen may absorb one more character on a mismatch.
  size_t p = 0, c = 0, star = std::string::npos, resume = 0;
  while (c < code.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == code[c])) {
      ++p;
      ++c;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = c;
    } else if (star != std::string::npos) {
      p = star + 1;
      c = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool InfoFilter::takesStation(const std::string& network, const std::string& station) const {
  return stations.empty() || std::any_of(stations.begin(), stations.end(), [&](const Code& c) {
           return codeMatches(c.network, network) && codeMatches(c.station, station);
         });
}

bool InfoFilter::takesStream(const std::string& location, const std::string& channel) const {
  return !stream || selectorMatches(*stream, location, channel, 'D');
}

bool selectorMatches(const Selector& s, const std::string& location, const std::string& channel, char type) {
  auto fits = [](const std::string& pattern, const std::string& code) {
    std::string padded = code;
    padded.resize(pattern.size(), ' ');
    if (code.size() > pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char p = pattern[i];
      if (p == '?') continue;
      // '-' stands for a blank (empty) location character.
      if (p == '-' ? padded[i] != ' ' : p != padded[i]) return false;
    }
    return true;
  };
  if (!s.location.empty() && !fits(s.location, location)) return false;
  return fits(s.channel, channel) && (s.type == '?' || s.type == type);
}

bool streamSelected(const std::vector<Selector>& selectors, const std::string& location, const std::string& channel,
                    char type) {
  bool anyInclude = false, included = false;
  for (const Selector& s : selectors) {
    const bool m = selectorMatches(s, location, channel, type);
    if (s.exclude && m) return false;
    if (!s.exclude) {
      anyInclude = true;
      included = included || m;
    }
  }
  return !anyInclude || included;
}

Command parseCommand(const std::string& line) {
  Command c;
  if (line.size() > kMaxLine) {
    c.verb = Verb::Invalid;
    return c;
  }
  const std::vector<std::string> w = words(line);
  if (w.empty()) return c;
  const std::string verb = upper(w[0]);
  const size_t args = w.size() - 1;
  auto invalid = [&c] {
    c = Command{};
    c.verb = Verb::Invalid;
    return c;
  };
  if (verb == "HELLO" || verb == "CAT" || verb == "END" || verb == "BYE" || verb == "BATCH") {
    c.verb = verb == "HELLO"   ? Verb::Hello
             : verb == "CAT"   ? Verb::Cat
             : verb == "END"   ? Verb::End
             : verb == "BATCH" ? Verb::Batch
                               : Verb::Bye;
    return args == 0 ? c : invalid();
  }
  if (verb == "CAPABILITIES") {
    // The client's own list: taken note of, none changes what we send.
    c.verb = Verb::Capabilities;
    return c;
  }
  if (verb == "STATION") {
    c.verb = Verb::Station;
    if (args < 1 || args > 2 || !codeChars(w[1], 5, true) || (args == 2 && !codeChars(w[2], 2, true))) return invalid();
    c.station = upper(w[1]);
    c.network = args == 2 ? upper(w[2]) : "";
    return c;
  }
  if (verb == "SELECT") {
    c.verb = Verb::Select;
    if (args > 1) return invalid();
    if (args == 1) {
      c.selector = parseSelector(w[1]);
      if (!c.selector) return invalid();
    }
    return c;
  }
  if (verb == "DATA" || verb == "FETCH") {
    c.verb = verb == "DATA" ? Verb::Data : Verb::Fetch;
    return parseResume(w, &c) ? c : invalid();
  }
  if (verb == "TIME") {
    c.verb = Verb::Time;
    if (args < 1 || args > 2) return invalid();
    c.begin = parseTime(w[1]);
    if (args == 2) c.end = parseTime(w[2]);
    if (!c.begin || (args == 2 && (!c.end || *c.end < *c.begin))) return invalid();
    return c;
  }
  if (verb == "INFO") {
    c.verb = Verb::Info;
    if (args < 1 || args > 3) return invalid();
    c.infoLevel = upper(w[1]);
    if (args >= 2 && !parseInfoStations(w[2], &c.infoFilter.stations)) return invalid();
    if (args == 3 && !(c.infoFilter.stream = parseSelector(w[3]))) return invalid();
    return c;
  }
  return c;
}

}  // namespace seedlink
