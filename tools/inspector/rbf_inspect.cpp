// rbf-inspect: looks into ring buffer files without the ring store library,
// through the same reader core as the Java side's ringreader.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace inspector {
namespace {

struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  std::vector<const char*> positional;  // names of the required arguments; "FILE..." takes one or more
  std::vector<const char*> valued;      // options that take a value
  std::vector<const char*> switches;    // options without one
  std::vector<const char*> required;    // options that must be given
  int (*run)(const Args&);
};

// Options that several commands share.
const std::vector<const char*> kBlockRange = {"--from", "--to"};
const std::vector<const char*> kWindow = {"--start", "--end"};

std::vector<const char*> joined(std::initializer_list<std::vector<const char*>> lists) {
  std::vector<const char*> all;
  for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
  return all;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"info",
       "info FILE... [--brief] [--json]",
       "file header, info record with the reader's checks, index summary; one line per trace for several files",
       {"FILE..."},
       {},
       {"--brief", "--json"},
       {},
       runInfo},
      {"blocks",
       "blocks FILE [--from INDEX] [--to INDEX] [--start TIME] [--end TIME] [--json]",
       "the ring's blocks with times, counts and rates",
       {"FILE"},
       joined({kBlockRange, kWindow}),
       {"--json"},
       {},
       runBlocks},
      {"samples",
       "samples FILE (--block INDEX | [--start TIME] [--end TIME]) [--csv]",
       "the decoded samples of one block or of a time window",
       {"FILE"},
       joined({{"--block"}, kBlockRange, kWindow}),
       {"--csv"},
       {},
       runSamples},
      {"export-csv",
       "export-csv FILE OUT.csv [--from INDEX] [--to INDEX] [--start TIME] [--end TIME]",
       "samples of blocks as CSV (OUT - for stdout)",
       {"FILE", "OUT.csv"},
       joined({kBlockRange, kWindow}),
       {},
       {},
       runExportCsv},
      {"check",
       "check FILE [--tolerance SECONDS] [--json]",
       "decodes every block and checks times, counts and constants",
       {"FILE"},
       {"--tolerance"},
       {"--json"},
       {},
       runCheck},
      {"gaps",
       "gaps FILE [--from INDEX] [--to INDEX] [--start TIME] [--end TIME] [--tolerance SECONDS] [--json]",
       "gaps and overlaps between blocks, with times and lengths",
       {"FILE"},
       joined({kBlockRange, kWindow, {"--tolerance"}}),
       {"--json"},
       {},
       runGaps},
      {"mseed",
       "mseed FILE OUT.mseed [--start TIME] [--end TIME] [--from INDEX] [--to INDEX] [--net N --sta S --loc L --cha C] "
       "[--reclen BYTES] [--quality D|R|Q|M] [--tolerance SECONDS]",
       "samples as Steim-1 miniSEED (OUT - for stdout)",
       {"FILE", "OUT.mseed"},
       joined({kWindow, kBlockRange, {"--net", "--sta", "--loc", "--cha", "--reclen", "--quality", "--tolerance"}}),
       {},
       {},
       runMseed},
      {"import",
       "import IN.mseed OUT.rbf [--tolerance SECONDS] [--stationxml FILE] [--latitude DEG] [--longitude DEG] "
       "[--elevation M] [--sensor TEXT] [--sensitivity VALUE] [--sensitivity-frequency HZ] "
       "[--sensitivity-units TEXT] [--response-name NAME] [--replace]",
       "miniSEED as ring buffer files, one per channel ({id} in OUT becomes NET.STA.LOC.CHA), with station "
       "metadata from StationXML and options",
       {"IN.mseed", "OUT.rbf"},
       {"--tolerance", "--stationxml", "--latitude", "--longitude", "--elevation", "--sensor", "--sensitivity",
        "--sensitivity-frequency", "--sensitivity-units", "--response-name"},
       {"--replace"},
       {},
       runImport},
      {"stationxml",
       "stationxml FILE... OUT.xml",
       "station metadata of the rings' headers as FDSN StationXML 1.2 (OUT - for stdout)",
       {"FILE...", "OUT.xml"},
       {},
       {},
       {},
       runStationXml},
  };
  return table;
}

void printUsage(std::FILE* to) {
  std::fprintf(to, "usage: rbf-inspect COMMAND FILE [options]\n\ncommands:\n");
  for (const Command& c : commands()) std::fprintf(to, "  %-12s %s\n      %s\n", c.name, c.summary, c.usage);
  std::fprintf(to,
               "\nINDEX is an XBlock index; blocks run in ring order from the tail to the head index.\n"
               "TIME is UTC: 2024-03-01T12:00:00[.ffffff][Z] (or a blank for the T), the SEED day of\n"
               "the year 2024,061,12:00:00[.ffffff] or 2024-061T12:00:00, or seconds since 1970;\n"
               "23:59:60 is the leap second. A window holds the samples with --start <= time < --end;\n"
               "either may be left out.\n"
               "A stretch of samples continues the one before it when its first sample comes one\n"
               "period after the last one before, within --tolerance SECONDS (half a period).\n"
               "An output of - is standard output; a file output never replaces its input and\n"
               "appears only when complete.\n"
               "Exit status: 0 fine, 1 problems in the file, 2 the command could not run.\n");
}

bool contains(const std::vector<const char*>& names, const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Parses the arguments behind the command name; false with a message on error.
bool parse(const Command& c, int argc, char** argv, Args* args, std::string* error) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      args->positional.push_back(a);
      continue;
    }
    std::string value;
    const size_t eq = a.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    if (contains(c.switches, a) && !inlineValue) {
      args->flags.push_back(a);
    } else if (contains(c.valued, a)) {
      if (!inlineValue) {
        if (i + 1 >= argc) return *error = a + " needs a value", false;
        value = argv[++i];
      }
      args->values[a] = value;
    } else {
      return *error = "'" + a + "' is no option of " + c.name, false;
    }
  }
  bool oneOrMore = false;
  for (const char* p : c.positional) oneOrMore = oneOrMore || std::strstr(p, "...") != nullptr;
  const size_t given = args->positional.size(), wanted = c.positional.size();
  if (oneOrMore ? given < wanted : given != wanted)
    return *error = std::string(c.name) + " takes " + (oneOrMore ? "at least " : "") + std::to_string(wanted) +
                    " argument" + (wanted == 1 ? "" : "s") + ", not " + std::to_string(given),
           false;
  for (const char* r : c.required)
    if (!args->has(r)) return *error = std::string(c.name) + " needs " + r, false;
  return true;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    fail(kExitCannotRun, "no command given");
    printUsage(stderr);
    return kExitCannotRun;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    printUsage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("rbf-inspect %s\n", VOSTREL_VERSION);
    return kExitOk;
  }
  for (const Command& c : commands()) {
    if (name != c.name) continue;
    Args args;
    std::string error;
    if (!parse(c, argc, argv, &args, &error)) return fail(kExitCannotRun, error + "\nusage: rbf-inspect " + c.usage);
    return c.run(args);
  }
  return fail(kExitCannotRun, "no command '" + name + "'; 'rbf-inspect help' lists them");
}

}  // namespace
}  // namespace inspector

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on both systems: CSV on standard output equals CSV in a file.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    return inspector::run(argc, argv);
  } catch (const std::exception& e) {
    return inspector::fail(inspector::kExitCannotRun, std::string("stopped: ") + e.what());
  }
}
