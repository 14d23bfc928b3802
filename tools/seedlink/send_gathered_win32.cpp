#include "send_gathered.h"

namespace seedlink {

size_t maxGathered() { return 64; }  // what Asio passes to one WSASend

void sendGathered(asio::ip::tcp::socket& socket, const std::vector<asio::const_buffer>& pieces, bool /*full*/,
                  SendDone done) {
  socket.async_write_some(pieces, std::move(done));
}

}  // namespace seedlink
