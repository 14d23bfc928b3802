// SEED stream codes (network, station, location, channel) of a ring buffer
// file: taken from the file header's fixed fields, which may end in NULs or,
// as SEED's own fixed fields do, in blanks ("KRUC ").
#pragma once
#include <string>

#include "ring_view.h"

namespace inspector {

struct StreamCodes {
  std::string net, sta, loc, cha;
  std::string id() const { return net + "." + sta + "." + loc + "." + cha; }  // NET.STA.LOC.CHA
};

// A fixed field as a code: up to its first NUL, trailing blanks removed.
std::string seedCode(const std::string& field);
// The codes of a file header: network ID, station ID part 1, part 2 as the
// location, the orientation as the channel.
StreamCodes streamCodesOf(const FileHeaderView& header);
// Letters and digits, at most `width` of them; only the location may be empty.
bool validSeedCode(const std::string& code, size_t width, bool mayBeEmpty);

}  // namespace inspector
