// SEED stream codes (network, station, location, channel) taken from the
// fixed-width fields of a file or block header: up to the first NUL, without
// the trailing blanks that pad SEED's own fixed fields ("KRUC ").
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>

namespace rbf {

inline std::string seedCodeOf(const char* field, size_t width) {
  std::string code(field, std::find(field, field + width, '\0'));
  code.erase(code.find_last_not_of(' ') + 1);
  return code;
}

}  // namespace rbf
