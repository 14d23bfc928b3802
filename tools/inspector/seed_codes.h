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

// One of the four codes: its name, its option of the mseed command, its
// width in SEED, whether it may be empty (only the location may).
struct SeedCodeKind {
  const char* name;
  const char* option;
  size_t width;
  bool mayBeEmpty;
  std::string StreamCodes::*code;
};
extern const SeedCodeKind kSeedCodeKinds[4];

// SEED's character set for codes: upper-case letters A to Z and digits, at
// most the kind's width of them. Nothing else ever reaches a file name or
// a record ('/', '.', '\', ':', blanks, control characters, other cases).
bool validSeedCode(const std::string& code, const SeedCodeKind& kind);
// What is wrong with a code: "station '/../' is no SEED code (up to 5
// upper-case letters and digits)".
std::string seedCodeProblem(const std::string& code, const SeedCodeKind& kind);
// The first problem of the four codes, or empty when all are SEED codes.
std::string streamCodesProblem(const StreamCodes& codes);
// NET.STA.LOC.CHA of codes that may hold anything, printable (escaped()).
std::string escapedId(const StreamCodes& codes);

}  // namespace inspector
