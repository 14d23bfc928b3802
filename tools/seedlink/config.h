// rbf-seedlink's configuration file (TOML, /etc/vostrel/seedlink.conf for the
// service): the same settings as the command line, under the options' names,
// so that one parser (the command line's) applies every rule. The file becomes
// command-line options placed before the user's, which therefore override it;
// rings or --allow on the command line replace the file's instead of adding.
//
//   listen = "0.0.0.0"            port = 18000          organization = "..."
//   allow = ["10.0.0.0/8", ...]   (or one text)
//   [limits]  max-clients, max-per-address, queue-kib, stall-seconds,
//             idle-seconds, poll-seconds
//   [[ring]]  file = "PATH" (with stream = "NET.STA.LOC.CHA" to name its codes),
//             or folder = "PATH" (every *.rbf in it, also those made later),
//             or pattern = "DIR/NAME*.rbf" (* and ? in the last part, likewise)
//
// Syntax errors, unknown keys, wrong types and rings that name no file are
// reported as FILE:LINE:COLUMN: what.
#pragma once
#include <string>
#include <vector>

namespace seedlink {

// The options a configuration text stands for (--listen X, ..., then the rings
// as RING or RING=NET.STA.LOC.CHA), or false with *error naming the line.
// `source` names the text in messages.
bool configOptions(const std::string& text, const std::string& source, std::vector<std::string>* options,
                   std::string* error);

// The command line of rbf-seedlink with its configuration: takes `--config FILE`
// and `--check-config` out of argv and puts the file's options before the
// rest, leaving out the file's rings when the command line names rings and
// the file's allow list when it has --allow.
class ConfiguredCommandLine {
 public:
  ConfiguredCommandLine(int argc, char** argv);
  // -1 to go on; otherwise the exit status of a failure already reported on stderr.
  int exitCode() const { return exitCode_; }
  // --check-config: check the configuration and the command line, open the rings, and stop.
  bool checkOnly() const { return checkOnly_; }
  int argc() const { return static_cast<int>(argv_.size()) - 1; }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  int exitCode_ = -1;
  bool checkOnly_ = false;
};

}  // namespace seedlink
