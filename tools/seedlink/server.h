// The network side: a TCP listener whose connections speak SeedLink either
// directly or, when they open with an HTTP upgrade, over WebSocket
// (subprotocol "SeedLink3.1"), and plain HTTP for the status page; a timer
// that follows the rings and feeds the sessions; the rules for slow, idle,
// too many and unwelcome clients.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace seedlink {

struct Network {
  uint32_t base = 0, mask = 0;  // IPv4, host order
};

struct ServerOptions {
  std::string listen = "127.0.0.1";  // an address or a host name
  uint16_t port = 18000;
  std::vector<Network> allowed;  // empty: every client
  size_t maxClients = 500;       // connections at once, counted from their accept
  size_t maxPerAddress = 64;     // connections at once from one client address
  double pollSeconds = 0.2;
  double stallSeconds = 30;  // a client that takes nothing for this long while its queue is full is disconnected
  double idleSeconds = 120;  // a handshake that stays unfinished this long is ended
  // Called about once a second between ticks: adds the rings that appeared
  // to ServerInfo::sources.
  std::function<void()> findRings;
};

// Runs until the process is stopped. Returns an exit code on a failure to start.
int runServer(const ServerOptions& options, ServerInfo& info);

bool parseNetwork(const std::string& text, Network* out);

// One line on standard error, stamped with the UTC time.
void logLine(const std::string& text);

}  // namespace seedlink
