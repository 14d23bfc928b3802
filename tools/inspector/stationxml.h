// Station metadata of a channel as a ring buffer file's header holds it, in
// and out of FDSN StationXML 1.2 (through pugixml). The header has codes,
// position, sample rate, sensor, sensitivity with its frequency and units,
// and a response file's name; it has no depth, azimuth, dip or response
// stages (a channel's Depth, which StationXML requires, is written as 0).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "ringstore.h"
#include "seed_codes.h"

namespace inspector {

// Position and sensitivity go out with the digits of the header's 32-bit floats.
struct ChannelMetadata {
  StreamCodes codes;
  double latitude = 0, longitude = 0, elevation = 0;  // degrees, degrees, metres
  double sampleRate = 0;                              // 0: not known
  int64_t startSecond = 0;                            // since 1970
  std::string sensor;                                 // sensor description
  std::string responseName;                           // base name of the response file
  double sensitivity = 0, sensitivityFrequency = 0;   // 0: none given
  std::string sensitivityUnits;                       // "counts/(m/s)": output per input units
};

ChannelMetadata channelMetadataOf(const FileHeaderView& header);

// The StationXML 1.2 document of the channels, grouped by network and
// station (a station's position is its first channel's), to `out` (whose
// error flag tells a failed write).
void writeStationXml(const std::vector<ChannelMetadata>& channels, std::FILE* out);

// The channels of a StationXML document by NET.STA.LOC.CHA; false with the
// reason in *error when it cannot be read.
bool readStationXml(const std::string& path, std::map<std::string, ChannelMetadata>* channels, std::string* error);

// The ring store's calibration record of a channel's metadata (it puts the
// metadata into the file header), in force from `second` on; texts longer
// than their fields are cut, with a warning.
RsCalRecord calibrationRecordOf(const ChannelMetadata& c, uint32_t second);

// The metadata `import` gives the channel `codes`: from --stationxml FILE
// when it names the channel, then each option of the common fields given
// (--latitude, --longitude, --elevation, --sensor, --sensitivity,
// --sensitivity-frequency, --sensitivity-units, --response-name). False,
// with a message reported, on a bad file or option.
class ImportMetadata {
 public:
  bool parse(const Args& args, int* exitCode);
  // Whether any metadata was given at all.
  bool any() const { return !stationXmlPath_.empty() || !overrides_.empty(); }
  // Warns when the document names no such channel.
  ChannelMetadata of(const StreamCodes& codes) const;

 private:
  std::string stationXmlPath_;
  std::map<std::string, ChannelMetadata> fromFile_;
  std::map<std::string, std::string> overrides_;  // option -> value
};

}  // namespace inspector
