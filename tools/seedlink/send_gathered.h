// One write of many queued pieces to a client's socket: on POSIX a single
// sendmsg of up to IOV_MAX pieces when the socket has room (Asio gathers
// at most 64), on Windows Asio's own overlapped send.
#pragma once
#include <asio.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace seedlink {

using SendDone = std::function<void(const asio::error_code&, size_t)>;

// Sends as much of `pieces` as the socket takes, waiting until it takes
// some (first of all when `full`: the last send did not take all it was
// given); `done` runs later from the socket's executor (never within the
// call). `pieces` must stay as they are until then.
void sendGathered(asio::ip::tcp::socket& socket, const std::vector<asio::const_buffer>& pieces, bool full,
                  SendDone done);

// The most pieces one call sends.
size_t maxGathered();

}  // namespace seedlink
