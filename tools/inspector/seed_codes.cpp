#include "seed_codes.h"

#include <cctype>

#include "seed_code.h"

namespace inspector {

std::string seedCode(const std::string& field) { return rbf::seedCodeOf(field.data(), field.size()); }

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
