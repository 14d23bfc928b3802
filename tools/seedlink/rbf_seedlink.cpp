// rbf-seedlink: serves ring buffer files over SeedLink 3.1 (TCP and WebSocket).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "protocol.h"
#include "ring_finder.h"
#include "server.h"
#include "service.h"
#include "utf8_path.h"

namespace {

const char kHelp[] =
    "Usage: rbf-seedlink [options] RING[=NET.STA.LOC.CHA] | FOLDER | 'DIR/PATTERN' ...\n"
    "Serves ring buffer files over SeedLink 3.1, on TCP and over WebSocket\n"
    "(subprotocol SeedLink3.1) on the same port, following each ring while it is\n"
    "written; plain HTTP on that port gets a status page (/ and /status.json).\n"
    "Each ring is one stream; its codes come from its packets unless given.\n"
    "A FOLDER serves its *.rbf files, a PATTERN ('*', '?' in the file name) the files\n"
    "it matches; rings that appear later, and a RING that does not exist yet, are\n"
    "served once they are there, without a restart.\n"
    "Sequence numbers follow the ring's packet numbers, so clients resume across restarts.\n"
    "\n"
    "Options:\n"
    "  --config FILE        settings and rings from a TOML file; options here override it\n"
    "  --check-config       check configuration and options, open the rings, exit\n"
    "  --listen HOST        address or host name to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 18000; 0: any free port, logged)\n"
    "  --allow NET[/BITS]   admit only clients from these IPv4 networks (repeatable;\n"
    "                       default: every client that reaches the address)\n"
    "  --organization TEXT  organization named in HELLO and INFO (default: rbf-seedlink)\n"
    "  --max-clients N      connections at once (default 500)\n"
    "  --max-per-address N  connections at once from one client address (default 64)\n"
    "  --queue-kib N        bytes queued per client before it waits, in KiB (default 256)\n"
    "  --stall-seconds S    disconnect a client that takes nothing this long while\n"
    "                       data waits (default 30)\n"
    "  --idle-seconds S     end a handshake not finished this long after connecting (default 120)\n"
    "  --poll-seconds S     how often the rings are reread (default 0.2)\n"
    "  --version            the version\n"
    "  --help               this text\n"
    "Windows service (the service manager starts it; sc start/stop rbf-seedlink):\n"
    "  --install-service [--log FILE] OPTIONS...  register it with these options\n"
    "  --remove-service     stop and unregister it\n"
    "\n"
    "Logs one line per connection, disconnection and error on standard error.\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "rbf-seedlink: %s (see --help)\n", why.c_str());
  return 2;
}

bool number(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool parseStreamId(const std::string& text, seedlink::StreamId* id) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 4 || parts[1].empty() || parts[3].empty() || parts[0].size() > 2 || parts[1].size() > 5 ||
      parts[2].size() > 2 || parts[3].size() > 3)
    return false;
  *id = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

}  // namespace

int serve(int argc, char** argv) {
  seedlink::ConfiguredCommandLine configured(argc, argv);
  if (configured.exitCode() >= 0) return configured.exitCode();
  argc = configured.argc();
  argv = configured.argv();
  int named = 0;
  seedlink::ServerOptions options;
  seedlink::ServerInfo info;
  info.organization = "rbf-seedlink";
  seedlink::RingFinder rings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    double v = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("rbf-seedlink %s\n", rsVersion());
      return 0;
    } else if (a == "--listen" && hasValue) {
      options.listen = argv[++i];
    } else if (a == "--port" && hasValue && number(argv[i + 1], 0, 65535, &v)) {
      options.port = static_cast<uint16_t>(v);
      ++i;
    } else if (a == "--allow" && hasValue) {
      seedlink::Network n;
      if (!seedlink::parseNetwork(argv[++i], &n)) return usage(std::string("not an IPv4 network: ") + argv[i]);
      options.allowed.push_back(n);
    } else if (a == "--organization" && hasValue) {
      info.organization = argv[++i];
    } else if (a == "--max-clients" && hasValue && number(argv[i + 1], 1, 100000, &v)) {
      options.maxClients = static_cast<size_t>(v);
      ++i;
    } else if (a == "--max-per-address" && hasValue && number(argv[i + 1], 1, 100000, &v)) {
      options.maxPerAddress = static_cast<size_t>(v);
      ++i;
    } else if (a == "--queue-kib" && hasValue && number(argv[i + 1], 1, 1048576, &v)) {
      info.queueLimit = static_cast<size_t>(v) * 1024;
      ++i;
    } else if (a == "--stall-seconds" && hasValue && number(argv[i + 1], 0.1, 86400, &v)) {
      options.stallSeconds = v;
      ++i;
    } else if (a == "--idle-seconds" && hasValue && number(argv[i + 1], 0.1, 86400, &v)) {
      options.idleSeconds = v;
      ++i;
    } else if (a == "--poll-seconds" && hasValue && number(argv[i + 1], 0.01, 10, &v)) {
      options.pollSeconds = v;
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      return usage("unknown option or missing value: " + a);
    } else {
      const size_t eq = a.find('=');
      seedlink::StreamId id;
      if (eq != std::string::npos && !parseStreamId(a.substr(eq + 1), &id))
        return usage("not NET.STA.LOC.CHA: " + a.substr(eq + 1));
      std::string error;
      if (!rings.add(a.substr(0, eq), eq == std::string::npos ? nullptr : &id, &error))
        return usage(a.substr(0, eq) + ": " + error);
      ++named;
    }
  }
  if (named == 0) return usage("no ring buffer file given");
  // A ring named that is there but cannot be served is a mistake to report now;
  // what a folder or pattern finds, and anything later, a line in the log.
  for (const auto& r : rings.find(&info.sources)) {
    if (r.named) return usage(r.what);
    seedlink::logLine("cannot serve " + r.what);
  }
  if (const std::string twice = seedlink::duplicateStream(rings.named()); !twice.empty())
    return usage("one stream in two rings, " + twice);
  const auto refuseDuplicates = [&info] {
    std::vector<std::string> refused;
    info.stations.update(info.sources, &refused);
    for (const std::string& r : refused) seedlink::logLine("not served, its stream is served already: " + r);
  };
  refuseDuplicates();
  const std::vector<std::string> waiting = rings.missing();
  if (configured.checkOnly()) {
    std::printf("rbf-seedlink: configuration fine, %u rings\n", static_cast<unsigned>(info.sources.size()));
    for (const seedlink::RingSource* s : info.sources) {
      const std::string what = !s->known()                      ? "(no packet yet)"
                               : info.stations.of(s) == nullptr ? "(not served: its stream is served already)"
                                                                : seedlink::streamName(s->id());
      std::printf("  %s %s\n", s->path().c_str(), what.c_str());
    }
    for (const std::string& path : waiting) std::printf("  %s (not there yet)\n", path.c_str());
    return std::fflush(stdout) != 0;
  }
  for (const std::string& path : waiting) seedlink::logLine("waiting for " + path);
  options.findRings = [&rings, &info, &refuseDuplicates] {
    for (const auto& r : rings.find(&info.sources)) seedlink::logLine("cannot serve " + r.what);
    refuseDuplicates();
  };
  info.started = seedlink::formatTime(static_cast<int64_t>(std::time(nullptr)) * 1000000);
  return seedlink::runServer(options, info);
}

#ifdef _WIN32
// The command line as UTF-16, handed on as UTF-8: names of rings, folders and
// files stay as given whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(rbf::utf8Of(argv[i]));
  std::vector<char*> utf8;
  for (std::string& a : args) utf8.push_back(a.data());
  utf8.push_back(nullptr);
  return seedlink::runWithServiceCommands(argc, utf8.data(), serve);
}
#else
int main(int argc, char** argv) { return seedlink::runWithServiceCommands(argc, argv, serve); }
#endif
