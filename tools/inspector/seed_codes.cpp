#include "seed_codes.h"

#include <cctype>

namespace inspector {

std::string seedCode(const std::string& field) {
  std::string code = field.substr(0, field.find('\0'));
  code.erase(code.find_last_not_of(' ') + 1);
  return code;
}

StreamCodes streamCodesOf(const FileHeaderView& h) {
  return {seedCode(h.networkId), seedCode(h.stationPart1), seedCode(h.stationPart2), seedCode(h.orientation)};
}

bool validSeedCode(const std::string& code, size_t width, bool mayBeEmpty) {
  if (code.size() > width || (code.empty() && !mayBeEmpty)) return false;
  for (unsigned char c : code)
    if (!std::isalnum(c)) return false;
  return true;
}

}  // namespace inspector
