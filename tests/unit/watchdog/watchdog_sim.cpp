// A watchdog simulator for the watchdog client's tests.
//
//   watchdog_sim <pid> [no-heartbeat] [no-pipe] [byte-pipe]
//
// Serves the watchdog objects of process <pid> and reports, one line each on
// standard output: "ready" once they exist, "heartbeat" per heartbeat seen,
// "alarm <hex bytes>" per alarm connection, "killed" after the command
// "kill" on standard input has set the kill event. "quit" or the end of
// standard input (or, on Linux, SIGTERM) removes the objects and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "watchdog_sim.h"

namespace {

std::mutex outputLock;

void report(const std::string& line) {
  std::lock_guard<std::mutex> hold(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(const uint8_t* bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

bool parse(int argc, char** argv, sim::Options& opts) {
  if (argc < 2) return false;
  char* end = nullptr;
  const unsigned long pid = std::strtoul(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0') return false;
  opts.pid = static_cast<uint32_t>(pid);
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "no-heartbeat")
      opts.heartbeat = false;
    else if (a == "no-pipe")
      opts.alarms = sim::AlarmServer::None;
    else if (a == "byte-pipe")
      opts.alarms = sim::AlarmServer::Byte;
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options opts;
  if (!parse(argc, argv, opts)) {
    std::fprintf(stderr, "usage: watchdog_sim <pid> [no-heartbeat] [no-pipe] [byte-pipe]\n");
    return 2;
  }
  sim::removeObjectsOnStopSignal();
  if (!sim::createObjects(opts)) {
    sim::removeObjects();
    return 1;
  }
  if (opts.heartbeat) std::thread([] { sim::watchHeartbeats([] { report("heartbeat"); }); }).detach();
  if (opts.alarms != sim::AlarmServer::None)
    std::thread([] { sim::serveAlarms([](const uint8_t* b, size_t n) { report("alarm " + hex(b, n)); }); }).detach();
  report("ready");

  std::string command;
  while (std::getline(std::cin, command)) {
    if (!command.empty() && command.back() == '\r') command.pop_back();
    if (command == "quit") break;
    if (command == "kill") report(sim::setKillEvent() ? "killed" : "error kill event");
  }
  sim::removeObjects();
  std::fflush(stdout);
  std::_Exit(0);  // the watcher threads never end
}
