// stationxml: the station metadata of rings (their file headers) as one
// FDSN StationXML 1.2 document.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "stationxml.h"

namespace inspector {

int runStationXml(const Args& args) {
  const std::vector<std::string> rings(args.positional.begin(), args.positional.end() - 1);
  const std::string& target = args.positional.back();
  std::vector<ChannelMetadata> channels;
  int code = kExitOk;
  for (const std::string& path : rings) {
    auto ring = openRing(path, &code);
    if (!ring) return code;
    uint8_t raw[rbf::FILE_HEADER_SIZE];
    if (!ring->readHeader(raw)) return fail(kExitProblems, path + ": the file header cannot be read");
    ChannelMetadata c = channelMetadataOf(parseFileHeader(raw));
    if (!validSeedCode(c.codes.net, 2, false) || !validSeedCode(c.codes.sta, 5, false) ||
        !validSeedCode(c.codes.loc, 2, true) || !validSeedCode(c.codes.cha, 3, false))
      return fail(kExitProblems, path + ": the header's codes '" + escaped(c.codes.id()) + "' are no SEED codes");
    channels.push_back(c);
  }
  auto file = OutputFile::open(target, rings, &code);
  if (!file) return code;
  if (!writeStationXml(channels, file->stream()))
    return fail(kExitCannotRun, file->target() + ": writing the StationXML document failed");
  if (!file->commit(&code)) return code;
  if (!file->toStdout())
    std::printf("%zu channel%s written to %s\n", channels.size(), channels.size() == 1 ? "" : "s",
                file->target().c_str());
  return kExitOk;
}

}  // namespace inspector
