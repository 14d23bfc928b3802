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
    const std::string problem = streamCodesProblem(c.codes);
    if (!problem.empty()) return fail(kExitProblems, path + ": the header's " + problem);
    channels.push_back(c);
  }
  auto file = OutputFile::open(target, rings, &code);
  if (!file) return code;
  writeStationXml(channels, file->stream());
  if (!file->commit(&code)) return code;  // a failed write, with the system's reason
  if (!file->toStdout())
    std::printf("%zu channel%s written to %s\n", channels.size(), channels.size() == 1 ? "" : "s",
                shown(file->target()).c_str());
  return kExitOk;
}

}  // namespace inspector
