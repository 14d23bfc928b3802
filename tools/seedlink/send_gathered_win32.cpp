#include <algorithm>
#include <vector>

#include "send_gathered.h"

namespace seedlink {

size_t maxGathered() { return 64; }  // what Asio passes to one WSASend

void sendGathered(asio::ip::tcp::socket& socket, const SendQueue& queue, bool /*full*/, SendDone done) {
  std::vector<asio::const_buffer> pieces;  // the send keeps its own copy of the list
  size_t offered = 0;
  for (size_t i = 0; i < std::min(queue.count(), maxGathered()); ++i) {
    const Piece& p = queue.front()[i];
    pieces.emplace_back(p.data, p.size);
    offered += p.size;
  }
  socket.async_write_some(
      pieces, [done = std::move(done), offered](const asio::error_code& ec, size_t n) { done(ec, n, n < offered); });
}

}  // namespace seedlink
