// miniSEED records read from a file of ours: the file is opened here (by
// its UTF-8 name, wide on Windows) and libmseed parses the records from
// memory. Each data record passes the checks that keep a hostile file from
// steering what comes after, before its samples are decoded: its codes
// are SEED codes (they become file names), and its sample count fits the
// data that its record holds for its encoding (libmseed would otherwise
// decode samples from beyond the record).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "mseed_api.h"
#include "seed_codes.h"

namespace inspector {

struct MseedRecord {
  MSRecord* msr;      // samples decoded when the caller wanted them
  StreamCodes codes;  // checked SEED codes
  std::string where;  // "LABEL: record 7 (XX.STA.00.HHZ)", for messages
};

// Reads every data record of `path` in file order, named `label` in
// messages; records that hold no samples are passed over. `wanted` says whether a record's samples are
// needed (else only its header is read); onRecord gets each record and
// returns an exit code, kExitOk to go on. Returns the first other code:
// kExitProblems for a record that fails a check or a file libmseed cannot
// read, kExitCannotRun when the file cannot be opened or read.
int forEachMseedRecord(const std::string& path, const std::string& label,
                       const std::function<bool(const StreamCodes&)>& wanted,
                       const std::function<int(const MseedRecord&)>& onRecord);

// Whether the file starts with a miniSEED data record (by libmseed's own
// detection of a fixed header).
bool startsWithMseed(const std::string& path);

// The most samples the data of a record can hold: `dataBytes` bytes in the
// given encoding; -1 for encodings without a known bound.
int64_t sampleCapacity(int8_t encoding, int64_t dataBytes);

}  // namespace inspector
