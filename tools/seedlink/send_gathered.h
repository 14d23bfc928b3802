// One write of many queued ranges to a client's socket: on POSIX a single
// sendmsg of up to IOV_MAX ranges straight from the queue when the socket
// has room (Asio gathers at most 64), on Windows Asio's own overlapped send.
#pragma once
#include <asio.hpp>

#include <cstddef>
#include <functional>

#include "send_queue.h"

namespace seedlink {

// `sent` bytes went; `full`: fewer than were offered (the socket has no room).
using SendDone = std::function<void(const asio::error_code&, size_t sent, bool full)>;

// Sends as much of `queue` as the socket takes, waiting until it takes some
// (first of all when `full`: the last send did not take all it was given);
// `done` runs later from the socket's executor (never within the call).
// What the queue holds is read when the send is made (after a wait, with
// what was added meanwhile); nothing may leave it until `done` runs.
void sendGathered(asio::ip::tcp::socket& socket, const SendQueue& queue, bool full, SendDone done);

// The most ranges one call sends.
size_t maxGathered();

}  // namespace seedlink
