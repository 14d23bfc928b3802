// The server's state for its operators, on the SeedLink port by plain HTTP:
// an HTML page at "/" and the same as JSON at "/status.json": the streams
// with their newest sample and its latency, the clients and their queues.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "connections.h"
#include "session.h"

namespace seedlink {

// A whole HTTP/1.1 response (the connection closes after it) to GET `target`.
std::string statusResponse(const std::string& target, const ServerInfo& info,
                           const std::vector<ConnectionInfo>& clients, int64_t nowUs);

}  // namespace seedlink
