// --json output: nlohmann-json values written to standard output, one
// document per command. Long lists are streamed element by element.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "ring_view.h"

namespace inspector {

using Json = nlohmann::ordered_json;

// A time as {"utc": "...Z", "us": microseconds since 1970}; null when the
// value is no usable time.
Json timeJson(double seconds);
Json timeJsonMicros(int64_t micros);
Json blockJson(uint32_t index, const BlockHeaderView& header);
// Text fields of the file may hold any bytes: invalid UTF-8 would make the
// library throw, so they go out as escaped text.
Json textJson(const std::string& bytes);

// Writes `[`, then each element, then `]` to standard output.
class JsonArrayWriter {
 public:
  JsonArrayWriter() { std::fputs("[", stdout); }
  ~JsonArrayWriter() { std::fputs(first_ ? "]\n" : "\n]\n", stdout); }
  JsonArrayWriter(const JsonArrayWriter&) = delete;
  JsonArrayWriter& operator=(const JsonArrayWriter&) = delete;
  void add(const Json& element);

 private:
  bool first_ = true;
};

void printJson(const Json& document);

}  // namespace inspector
