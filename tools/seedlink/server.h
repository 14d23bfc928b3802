// The network side: a TCP listener whose connections speak SeedLink either
// directly or, when they open with an HTTP upgrade, over WebSocket
// (subprotocol "SeedLink3.1"); a timer that follows the rings and feeds
// the sessions; the rules for slow, idle and unwelcome clients.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace seedlink {

struct Network {
  uint32_t base = 0, mask = 0;  // IPv4, host order
};

struct ServerOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = 18000;
  std::vector<Network> allowed;  // empty: every client
  size_t maxClients = 500;
  double pollSeconds = 0.2;
  double stallSeconds = 30;  // a client that takes nothing for this long while data waits is disconnected
  double idleSeconds = 120;  // a handshake that stays silent this long is ended
};

// Runs until the process is stopped. Returns an exit code on a failure to start.
int runServer(const ServerOptions& options, ServerInfo& info);

bool parseNetwork(const std::string& text, Network* out);

}  // namespace seedlink
