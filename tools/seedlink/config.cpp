// The configuration file as command-line options (config.h).
#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "utf8_path.h"

namespace seedlink {
namespace {

namespace fs = std::filesystem;

// Which TOML values a setting takes: Number also takes a whole number, and Texts takes one string
// or an array of strings.
enum class Kind { Text, Texts, Integer, Number };

// The settings a file may hold: its key (the option without "--"), its table
// ("" for the top level) and the TOML type it takes. Ranges and formats are
// the command line's rules.
struct Setting {
  const char* table;
  const char* key;
  Kind kind;
};
// The order here is the order in which the options reach the command line, and a key missing here
// is refused as unknown, so a new setting needs its row.
constexpr Setting kSettings[] = {
    {"", "listen", Kind::Text},
    {"", "port", Kind::Integer},
    {"", "allow", Kind::Texts},
    {"", "organization", Kind::Text},
    {"limits", "max-clients", Kind::Integer},
    {"limits", "max-per-address", Kind::Integer},
    {"limits", "queue-kib", Kind::Integer},
    {"limits", "stall-seconds", Kind::Number},
    {"limits", "idle-seconds", Kind::Number},
    {"limits", "poll-seconds", Kind::Number},
};

// Checks a parsed document and turns it into options: document() runs settings() for the top level
// and for [limits], then ring() for each [[ring]]. The first failure sets error_ and ends the
// walk, possibly with some options already added, so the result counts only when document()
// returned true.
class Reader {
 public:
  Reader(std::string source, std::vector<std::string>* options) : source_(std::move(source)), options_(options) {}

  bool fail(const toml::source_region& where, const std::string& what) {
    error_ = source_ + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

  // The keys of `table` (named `name`, "" for the top level), in the order of kSettings.
  bool settings(const toml::table& table, const std::string& name) {
    // Unknown keys are looked for before anything is added, because the second loop asks only for
    // known ones and would pass over a misspelt key in silence.
    for (auto&& [key, node] : table) {
      const std::string_view keyName = key.str();  // a lambda may not capture a structured binding in C++17
      if (name.empty() && (keyName == "limits" || keyName == "ring")) continue;
      const bool known = std::any_of(std::begin(kSettings), std::end(kSettings),
                                     [&](const Setting& c) { return name == c.table && keyName == c.key; });
      if (!known)
        return fail(key.source(),
                    "unknown key '" + std::string(key.str()) + "'" + (name.empty() ? "" : " in [" + name + "]"));
    }
    for (const Setting& s : kSettings) {
      const toml::node* node = name == s.table ? table.get(s.key) : nullptr;
      if (node && !setting(s, *node)) return false;
    }
    return true;
  }

  bool setting(const Setting& s, const toml::node& node) {
    const std::string option = std::string("--") + s.key;
    switch (s.kind) {
      case Kind::Text:
        if (!node.is_string()) return fail(node.source(), std::string(s.key) + ": a text in quotes is expected");
        add(option, **node.as_string());
        return true;
      case Kind::Integer:
        if (!node.is_integer()) return fail(node.source(), std::string(s.key) + ": a whole number is expected");
        add(option, std::to_string(**node.as_integer()));
        return true;
      case Kind::Number:
        if (node.is_integer()) {
          add(option, std::to_string(**node.as_integer()));
        } else if (node.is_floating_point()) {
          char text[32];
          // to_chars writes the shortest text that reads back as the same double, with a point in
          // whatever locale: 0.5 gives "0.5". It adds no terminating zero, so r.ptr marks the end.
          const auto r = std::to_chars(text, text + sizeof text, **node.as_floating_point());
          add(option, std::string(text, r.ptr));
        } else {
          return fail(node.source(), std::string(s.key) + ": a number is expected");
        }
        return true;
      case Kind::Texts:
        if (node.is_string()) {
          add(option, **node.as_string());
          return true;
        }
        if (!node.is_array())
          return fail(node.source(), std::string(s.key) + ": a text or a list of texts is expected");
        // Each entry repeats the option: allow = ["A", "B"] becomes --allow A --allow B, and an
        // empty list adds nothing.
        for (const toml::node& item : *node.as_array()) {
          if (!item.is_string()) return fail(item.source(), std::string(s.key) + ": every entry is a text in quotes");
          add(option, **item.as_string());
        }
        return true;
    }
    return false;
  }

  // One [[ring]] table: a file (with its stream codes), a folder or a pattern.
  bool ring(const toml::table& ring) {
    const toml::node* path = nullptr;
    std::string kind;
    for (auto&& [key, node] : ring) {
      const std::string k(key.str());
      if (k != "file" && k != "folder" && k != "pattern" && k != "stream")
        return fail(key.source(), "unknown key '" + k + "' in [[ring]] (file, folder, pattern, stream)");
      if (!node.is_string()) return fail(node.source(), k + ": a text in quotes is expected");
      // stream may come before or after the path key, so it is looked up once the kind is known;
      // its type has been checked above, which lets as_string() be dereferenced below.
      if (k == "stream") continue;
      if (path) return fail(key.source(), "a [[ring]] has one of file, folder and pattern, not " + kind + " and " + k);
      path = &node;
      kind = k;
    }
    if (!path) return fail(ring.source(), "a [[ring]] needs file, folder or pattern");
    const toml::node* stream = ring.get("stream");
    if (stream && kind != "file") return fail(stream->source(), "stream names the codes of one file, not of a " + kind);
    const std::string where = **path->as_string();
    if (kind == "file") {
      rings_.push_back(stream ? where + "=" + **stream->as_string() : where);
      return true;
    }
    // A folder or pattern goes on as it is: the server finds its rings, also
    // those that appear later. Its folder must be there now.
    fs::path folder = kind == "folder" ? rbf::fsPath(where) : rbf::fsPath(where).parent_path();
    if (kind == "pattern" && rbf::utf8Name(rbf::fsPath(where).filename()).find_first_of("*?") == std::string::npos)
      return fail(path->source(), "pattern: the last part has no * or ?");
    // A bare "*.rbf" has an empty parent path, which stands for the current folder but would fail
    // the check as it is.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // With ec the check reports instead of throwing; ec then tells a failed lookup from a path
    // that is something other than a folder.
    if (!fs::is_directory(folder, ec))
      return fail(path->source(), kind + " " + rbf::utf8Name(folder) + ": " + (ec ? ec.message() : "not a folder"));
    rings_.push_back(where);
    return true;
  }

  bool document(const toml::table& top) {
    if (!settings(top, "")) return false;
    if (const toml::node* limits = top.get("limits")) {
      if (!limits->is_table()) return fail(limits->source(), "limits: a table ([limits]) is expected");
      if (!settings(*limits->as_table(), "limits")) return false;
    }
    if (const toml::node* rings = top.get("ring")) {
      if (!rings->is_array_of_tables()) return fail(rings->source(), "ring: tables ([[ring]]) are expected");
      for (const toml::node& r : *rings->as_array())
        if (!ring(*r.as_table())) return false;
    }
    // Rings go in behind all the options, and only once every one of them has passed.
    options_->insert(options_->end(), rings_.begin(), rings_.end());
    return true;
  }

 private:
  void add(const std::string& option, const std::string& value) {
    options_->push_back(option);
    options_->push_back(value);
  }

  std::string source_;
  std::vector<std::string>* options_;
  std::vector<std::string> rings_;
  std::string error_;
};

// Whether the command line (without --config) names rings, and --allow.
void commandLineHas(const std::vector<std::string>& args, bool* rings, bool* allow) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h" || a == "--version") continue;  // the options without a value
    // The value has to be skipped along with its option, or the 18000 of "--port 18000" would
    // count as a ring.
    if (a.rfind("--", 0) == 0) {
      if (a == "--allow") *allow = true;
      ++i;  // every other option takes a value
    } else {
      *rings = true;
    }
  }
}

}  // namespace

bool configOptions(const std::string& text, const std::string& source, std::vector<std::string>* options,
                   std::string* error) {
  Reader reader(source, options);
  toml::table top;
  try {
    top = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    reader.fail(e.source(), std::string(e.description()));
    *error = reader.error();
    return false;
  }
  if (!reader.document(top)) {
    *error = reader.error();
    return false;
  }
  return true;
}

// Splits argv into its own two options and the rest, then builds args_ as program name, file
// options, rest. A failure returns early with exitCode_ 2 and argv_ empty, so exitCode() must be
// looked at before argc() and argv().
ConfiguredCommandLine::ConfiguredCommandLine(int argc, char** argv) {
  std::string config;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check-config") {
      checkOnly_ = true;
    } else if (a == "--config") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "rbf-seedlink: --config needs a file (see --help)\n");
        exitCode_ = 2;
        return;
      }
      config = argv[++i];
    } else {
      rest.push_back(a);
    }
  }
  args_.push_back(argc > 0 ? argv[0] : "rbf-seedlink");
  if (!config.empty()) {
    std::ifstream in(rbf::fsPath(config), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> options;
    std::string error;
    // An unopened file leaves the text empty, just as an empty file does, which is a valid
    // configuration; only is_open() tells them apart.
    if (!in.is_open()) {
      error = config + ": cannot read it";
    } else if (configOptions(text.str(), config, &options, &error)) {
      bool rings = false, allow = false;
      commandLineHas(rest, &rings, &allow);
      // Entries are pairs of option and value, then single rings. With --allow and a ring on the
      // command line, --port 18000 --allow A r.rbf shrinks to --port 18000; a value is passed over
      // with its option and so is not taken for a ring.
      for (size_t i = 0; i < options.size(); ++i) {
        const bool option = options[i].rfind("--", 0) == 0;
        const bool replaced = option ? allow && options[i] == "--allow" : rings;
        if (!replaced) args_.push_back(options[i]);
        if (option && !replaced) args_.push_back(options[i + 1]);
        if (option) ++i;
      }
    }
    if (!error.empty()) {
      std::fprintf(stderr, "rbf-seedlink: %s\n", error.c_str());
      exitCode_ = 2;
      return;
    }
  }
  args_.insert(args_.end(), rest.begin(), rest.end());
  // Pointers are taken only once args_ is complete: a later insertion could move the strings and
  // leave argv_ dangling.
  for (std::string& a : args_) argv_.push_back(a.data());
  // Ends the list as main's argv ends; argc() leaves this entry out.
  argv_.push_back(nullptr);
}

}  // namespace seedlink
