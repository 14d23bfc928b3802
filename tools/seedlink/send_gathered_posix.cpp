#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "send_gathered.h"

namespace seedlink {

// The queue's ranges go to the kernel as they lie: a Piece is laid out as an iovec.
static_assert(sizeof(Piece) == sizeof(iovec) && offsetof(Piece, data) == offsetof(iovec, iov_base) &&
              offsetof(Piece, size) == offsetof(iovec, iov_len));

size_t maxGathered() { return IOV_MAX; }

namespace {

void sendWhenWritable(asio::ip::tcp::socket& socket, const SendQueue& queue, SendDone done) {
  socket.async_wait(asio::socket_base::wait_write,
                    [&socket, &queue, done = std::move(done)](const asio::error_code& ec) {
                      if (ec) return done(ec, 0, false);
                      sendGathered(socket, queue, false, done);
                    });
}

}  // namespace

void sendGathered(asio::ip::tcp::socket& socket, const SendQueue& queue, bool full, SendDone done) {
  if (full) return sendWhenWritable(socket, queue, std::move(done));
  const size_t n = std::min(queue.count(), maxGathered());
  size_t offered = queue.bytes();
  if (n < queue.count()) {
    offered = 0;
    for (size_t i = 0; i < n; ++i) offered += queue.front()[i].size;
  }
  msghdr m{};
  m.msg_iov = reinterpret_cast<iovec*>(const_cast<Piece*>(queue.front()));  // read by the kernel only
  m.msg_iovlen = n;
  const ssize_t sent = ::sendmsg(socket.native_handle(), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) {
    const size_t s = static_cast<size_t>(sent);
    asio::post(socket.get_executor(),
               [done = std::move(done), s, offered] { done(asio::error_code(), s, s < offered); });
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    sendWhenWritable(socket, queue, std::move(done));
  } else {
    const asio::error_code ec(errno, asio::system_category());
    asio::post(socket.get_executor(), [done = std::move(done), ec] { done(ec, 0, false); });
  }
}

}  // namespace seedlink
