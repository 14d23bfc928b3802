#include "seed_codes.h"

#include "cli.h"
#include "seed_code.h"

namespace inspector {

std::string seedCode(const std::string& field) { return rbf::seedCodeOf(field.data(), field.size()); }

StreamCodes streamCodesOf(const FileHeaderView& h) {
  return {seedCode(h.networkId), seedCode(h.stationPart1), seedCode(h.stationPart2), seedCode(h.orientation)};
}

const SeedCodeKind kSeedCodeKinds[4] = {{"network", "--net", 2, false, &StreamCodes::net},
                                        {"station", "--sta", 5, false, &StreamCodes::sta},
                                        {"location", "--loc", 2, true, &StreamCodes::loc},
                                        {"channel", "--cha", 3, false, &StreamCodes::cha}};

bool validSeedCode(const std::string& code, const SeedCodeKind& kind) {
  if (code.size() > kind.width || (code.empty() && !kind.mayBeEmpty)) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string seedCodeProblem(const std::string& code, const SeedCodeKind& kind) {
  return std::string(kind.name) + " '" + escaped(code) + "' is no SEED code (" + (kind.mayBeEmpty ? "empty or " : "") +
         "up to " + std::to_string(kind.width) + " upper-case letters and digits)";
}

std::string streamCodesProblem(const StreamCodes& codes) {
  for (const SeedCodeKind& kind : kSeedCodeKinds)
    if (!validSeedCode(codes.*kind.code, kind)) return seedCodeProblem(codes.*kind.code, kind);
  return "";
}

std::string escapedId(const StreamCodes& c) {
  return escaped(c.net) + "." + escaped(c.sta) + "." + escaped(c.loc) + "." + escaped(c.cha);
}

}  // namespace inspector
