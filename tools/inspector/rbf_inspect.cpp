// rbf-inspect: looks into ring buffer files without the ring store library,
// through the same reader core as the Java side's ringreader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "utf8_path.h"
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
       "file header, info record with the reader's checks, index summary, the store's recovery; one line per trace for several files",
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
       "check FILE [--tolerance SECONDS] [--json] [--strict]",
       "decodes every block and checks times, counts and constants; exit 1 for damage, with --strict also for "
       "gaps and overlaps",
       {"FILE"},
       {"--tolerance"},
       {"--json", "--strict"},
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
       "miniSEED (IN - for stdin) as ring buffer files, one per channel ({id} in OUT becomes NET.STA.LOC.CHA), "
       "with station metadata from StationXML and options",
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

void printNotes(std::FILE* to) {
  std::fprintf(to,
               "\nINDEX is an XBlock index; blocks run in ring order from the tail to the head index.\n"
               "TIME is UTC: 2024-03-01T12:00:00[.ffffff][Z] (or a blank for the T), the SEED day of\n"
               "the year 2024,061,12:00:00[.ffffff] or 2024-061T12:00:00, or seconds since 1970;\n"
               "23:59:60 is the leap second. A window holds the samples with --start <= time < --end;\n"
               "either may be left out. A window without samples is reported (exit 1) by every command.\n"
               "A stretch of samples continues the one before it when its first sample comes one\n"
               "period after the last one before, within --tolerance SECONDS (half a period).\n"
               "An output of - is standard output (an input of - standard input); a file output\n"
               "never replaces its input and appears only when complete; a device, FIFO or socket\n"
               "is written straight into. -- ends the options.\n"
               "Exit status: 0 fine, 1 problems in the file, 2 the command could not run.\n");
}

void printUsage(std::FILE* to) {
  std::fprintf(to, "usage: rbf-inspect COMMAND FILE [options]\n       rbf-inspect help COMMAND\n\ncommands:\n");
  for (const Command& c : commands()) std::fprintf(to, "  %-12s %s\n      %s\n", c.name, c.summary, c.usage);
  printNotes(to);
}

void printCommandHelp(const Command& c) {
  std::printf("usage: rbf-inspect %s\n\n%s\n", c.usage, c.summary);
  printNotes(stdout);
}

const Command* commandNamed(const std::string& name) {
  for (const Command& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

bool contains(const std::vector<const char*>& names, const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Parses the arguments behind the command name; false with a message on
// error. After "--" every argument is positional, also one that starts
// with "--".
bool parse(const Command& c, const std::vector<std::string>& argv, Args* args, std::string* error) {
  const int argc = static_cast<int>(argv.size());
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || a.size() < 3 || a.compare(0, 2, "--") != 0) {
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

int unknownCommand(const std::string& name) {
  return fail(kExitCannotRun, "no command '" + name + "'; 'rbf-inspect help' lists them");
}

// The arguments as UTF-8, argv[0] first.
int run(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    fail(kExitCannotRun, "no command given");
    printUsage(stderr);
    return kExitCannotRun;
  }
  const std::string& name = argv[1];
  if (name == "help" || isHelp(name)) {
    if (argv.size() < 3) {
      printUsage(stdout);
      return kExitOk;
    }
    const Command* c = commandNamed(argv[2]);
    if (!c) return unknownCommand(argv[2]);
    printCommandHelp(*c);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("rbf-inspect %s\n", VOSTREL_VERSION);
    return kExitOk;
  }
  const Command* c = commandNamed(name);
  if (!c) return unknownCommand(name);
  // CMD --help, before the options ended.
  for (size_t i = 2; i < argv.size() && argv[i] != "--"; ++i)
    if (isHelp(argv[i])) {
      printCommandHelp(*c);
      return kExitOk;
    }
  Args args;
  std::string error;
  if (!parse(*c, argv, &args, &error)) return fail(kExitCannotRun, error + "\nusage: rbf-inspect " + c->usage);
  return c->run(args);
}

int runGuarded(const std::vector<std::string>& argv) {
#ifdef _WIN32
  // The same bytes on both systems: CSV on standard output equals CSV in a
  // file, and miniSEED on standard input is read as it is.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  int code;
  errno = 0;  // checkStandardOutput may need the reason a write left
  try {
    code = run(argv);
  } catch (const std::exception& e) {
    code = fail(kExitCannotRun, std::string("stopped: ") + e.what());
  }
  return checkStandardOutput(code);
}

}  // namespace
}  // namespace inspector

#ifdef _WIN32
// The command line as Windows holds it, UTF-16: the ANSI code page would
// change names ("Ω.csv" into "O.csv", a fullwidth solidus into "/").
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(rbf::utf8Of(argv[i]));
  return inspector::runGuarded(args);
}
#else
int main(int argc, char** argv) { return inspector::runGuarded(std::vector<std::string>(argv, argv + argc)); }
#endif
