#include "json_out.h"

#include "cli.h"
#include "utc.h"

namespace inspector {

Json timeJsonMicros(int64_t micros) { return {{"utc", utcMicros(micros)}, {"us", micros}}; }

Json timeJson(double seconds) {
  int64_t us;
  return toMicros(seconds, &us) ? timeJsonMicros(us) : Json(nullptr);
}

Json blockJson(uint32_t index, const BlockHeaderView& h) {
  return {{"index", index},
          {"start", timeJson(h.startTime)},
          {"end", timeJson(h.endTime)},
          {"samples", h.count},
          {"rate", h.rate}};
}

Json textJson(const std::string& bytes) { return escaped(bytes); }

void JsonArrayWriter::add(const Json& element) {
  std::fputs(first_ ? "\n  " : ",\n  ", stdout);
  first_ = false;
  const std::string text = element.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void printJson(const Json& document) {
  const std::string text = document.dump(2);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace inspector
