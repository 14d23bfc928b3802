#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>

#include "send_gathered.h"

namespace seedlink {

size_t maxGathered() { return IOV_MAX; }

namespace {

void sendWhenWritable(asio::ip::tcp::socket& socket, const std::vector<asio::const_buffer>& pieces, SendDone done) {
  socket.async_wait(asio::socket_base::wait_write, [&socket, &pieces, done = std::move(done)](const asio::error_code& ec) {
    if (ec) return done(ec, 0);
    sendGathered(socket, pieces, false, done);
  });
}

}  // namespace

void sendGathered(asio::ip::tcp::socket& socket, const std::vector<asio::const_buffer>& pieces, bool full,
                  SendDone done) {
  if (full) return sendWhenWritable(socket, pieces, std::move(done));
  static thread_local std::vector<iovec> iov;
  iov.resize(std::min(pieces.size(), maxGathered()));
  for (size_t i = 0; i < iov.size(); ++i)
    iov[i] = {const_cast<void*>(pieces[i].data()), pieces[i].size()};
  msghdr m{};
  m.msg_iov = iov.data();
  m.msg_iovlen = iov.size();
  const ssize_t n = ::sendmsg(socket.native_handle(), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) {
    asio::post(socket.get_executor(), [done = std::move(done), n] { done(asio::error_code(), static_cast<size_t>(n)); });
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    sendWhenWritable(socket, pieces, std::move(done));
  } else {
    const asio::error_code ec(errno, asio::system_category());
    asio::post(socket.get_executor(), [done = std::move(done), ec] { done(ec, 0); });
  }
}

}  // namespace seedlink
