#include "server.h"

#include <asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <set>

namespace seedlink {
namespace {

using Clock = std::chrono::steady_clock;
using WsServer = websocketpp::server<websocketpp::config::asio>;
constexpr const char* kSubprotocol = "SeedLink3.1";
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

void logLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  std::fprintf(stderr, "%s rbf-seedlink: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What every kind of connection has: its session, its peer, and the times
// the stall and idle rules look at.
class Connection : public Output {
 public:
  Connection(const ServerInfo& info, std::string peer, const char* kind)
      : session(info, *this, peer), peer(std::move(peer)), kind(kind) {}
  Session session;
  const std::string peer;
  const char* const kind;
  Clock::time_point opened = Clock::now(), lastDrain = Clock::now();  // lastDrain: the client last took data
  size_t queuedAtLastTick = 0;
  bool gone = false;
  virtual void drop() = 0;  // at once, without flushing
  // Bytes from the client to the session; what it refused goes to the log.
  void received(const char* data, size_t n) {
    const bool goesOn = session.received(data, n);
    const std::string error = session.takeError();
    if (!error.empty()) logLine(peer + " " + error + (goesOn ? "" : ", disconnected"));
  }
};

class TcpConnection final : public Connection, public std::enable_shared_from_this<TcpConnection> {
 public:
  TcpConnection(const ServerInfo& info, asio::ip::tcp::socket socket, std::string peer)
      : Connection(info, std::move(peer), "tcp"), socket_(std::move(socket)) {}

  void start() { readMore(); }
  void send(std::string bytes) override {
    if (closing_ || gone) return;
    queued_ += bytes.size();
    pending_.push_back(std::move(bytes));
    if (!writing_) writeNext();
  }
  size_t queued() const override { return queued_; }
  void close() override {
    closing_ = true;
    if (!writing_) drop();
  }
  void drop() override {
    if (gone) return;
    gone = true;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    pending_.clear();
    queued_ = 0;
  }

 private:
  void readMore() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_), [self](const asio::error_code& ec, size_t n) {
      if (self->gone) return;
      if (ec) return self->drop();
      self->received(self->in_.data(), n);
      if (!self->closing_) self->readMore();
    });
  }
  // Up to kGather queued packets go out in one write.
  void writeNext() {
    writing_ = true;
    std::vector<asio::const_buffer> buffers;
    for (size_t i = 0; i < pending_.size() && i < kGather; ++i) buffers.push_back(asio::buffer(pending_[i]));
    auto self = shared_from_this();
    asio::async_write(socket_, buffers, [self, n = buffers.size()](const asio::error_code& ec, size_t bytes) {
      self->writing_ = false;
      if (self->gone) return;
      if (ec) return self->drop();
      self->queued_ -= bytes;
      self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<std::ptrdiff_t>(n));
      self->lastDrain = Clock::now();
      if (self->pending_.empty() && !self->closing_) self->session.pump();  // may start the next write itself
      if (self->writing_) return;
      if (!self->pending_.empty())
        self->writeNext();
      else if (self->closing_)
        self->drop();
    });
  }

  static constexpr size_t kGather = 64;
  asio::ip::tcp::socket socket_;
  std::array<char, 1024> in_{};
  std::deque<std::string> pending_;
  size_t queued_ = 0;
  bool writing_ = false, closing_ = false;
};

class WsConnection final : public Connection {
 public:
  WsConnection(const ServerInfo& info, WsServer::connection_ptr con, std::string peer)
      : Connection(info, std::move(peer), "websocket"), con_(std::move(con)) {}
  void send(std::string bytes) override {
    if (gone) return;
    if (con_->send(bytes, websocketpp::frame::opcode::binary)) drop();
  }
  size_t queued() const override { return con_->get_buffered_amount(); }
  void close() override {
    if (gone) return;
    websocketpp::lib::error_code ec;
    con_->close(websocketpp::close::status::normal, "", ec);
  }
  void drop() override {
    if (gone) return;
    gone = true;
    websocketpp::lib::error_code ec;
    con_->terminate(ec);
  }

 private:
  WsServer::connection_ptr con_;
};

class Server {
 public:
  Server(const ServerOptions& options, ServerInfo& info)
      : options_(options), info_(info), acceptor_(io_), timer_(io_) {}

  int run() {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options_.listen, ec);
    if (ec) {
      logLine("cannot listen on " + options_.listen + ": not an IP address");
      return 2;
    }
    const asio::ip::tcp::endpoint at(address, options_.port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      logLine("cannot listen on " + options_.listen + ":" + std::to_string(options_.port) + ": " + ec.message());
      return 2;
    }
    ws_.clear_access_channels(websocketpp::log::alevel::all);
    ws_.clear_error_channels(websocketpp::log::elevel::all);
    ws_.init_asio(&io_);
    logLine("listening on " + options_.listen + ":" + std::to_string(acceptor_.local_endpoint().port()) +
            " (SeedLink and WebSocket), " + std::to_string(info_.sources.size()) + " ring(s)");
    accept();
    tick();
    asio::signal_set stop(io_, SIGINT, SIGTERM);
    stop.async_wait([this](const asio::error_code&, int) {
      logLine("stopping");
      io_.stop();
    });
    io_.run();
    return 0;
  }

 private:
  bool allowed(const asio::ip::address& a) const {
    if (options_.allowed.empty()) return true;
    if (!a.is_v4()) return false;
    const uint32_t v = a.to_v4().to_uint();
    for (const Network& n : options_.allowed)
      if ((v & n.mask) == n.base) return true;
    return false;
  }

  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (!ec) admit(std::move(socket));
      accept();
    });
  }

  void admit(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    if (!allowed(remote.address())) {
      logLine(peer + " refused: address not allowed");
      return;
    }
    if (connections_.size() >= options_.maxClients) {
      logLine(peer + " refused: " + std::to_string(options_.maxClients) + " clients connected");
      return;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto pending = std::make_shared<Pending>(io_, std::move(socket), peer);
    pending->deadline.expires_after(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.idleSeconds)));
    pending->deadline.async_wait([pending](const asio::error_code& e) {
      if (e || pending->decided) return;
      logLine(pending->peer + " sent no command in time, disconnected");
      asio::error_code ignored;
      pending->socket.close(ignored);
    });
    classify(pending);
  }

  // A connection before its first bytes tell what it speaks.
  struct Pending {
    Pending(asio::io_context& io, asio::ip::tcp::socket s, std::string p)
        : socket(std::move(s)), deadline(io), retry(io), peer(std::move(p)) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline, retry;
    std::string peer;
    bool decided = false;
  };

  // A WebSocket client opens with an HTTP request ("GET "); anything else is SeedLink.
  void classify(std::shared_ptr<Pending> p) {
    p->socket.async_wait(asio::socket_base::wait_read, [this, p](const asio::error_code& ec) {
      if (ec || !p->socket.is_open()) return;
      char head[4];
      asio::error_code e;
      const size_t n = p->socket.receive(asio::buffer(head), asio::socket_base::message_peek, e);
      if (e || n == 0) return;  // closed before a word
      const bool maybeHttp = std::string(head, n) == std::string("GET ").substr(0, n);
      if (maybeHttp && n < 4) {
        p->retry.expires_after(std::chrono::milliseconds(10));
        p->retry.async_wait([this, p](const asio::error_code& e2) {
          if (!e2) classify(p);
        });
        return;
      }
      p->decided = true;
      p->deadline.cancel();
      if (maybeHttp)
        startWebSocket(std::move(p->socket), p->peer);
      else
        startTcp(std::move(p->socket), p->peer);
    });
  }

  void startTcp(asio::ip::tcp::socket socket, const std::string& peer) {
    auto c = std::make_shared<TcpConnection>(info_, std::move(socket), peer);
    connections_.insert(c);
    logLine(peer + " connected (tcp)");
    c->start();
  }

  void startWebSocket(asio::ip::tcp::socket socket, const std::string& peer) {
    WsServer::connection_ptr con = ws_.get_connection();
    if (!con) return;
    con->get_raw_socket() = std::move(socket);
    con->set_max_message_size(4096);
    auto c = std::make_shared<WsConnection>(info_, con, peer);
    std::weak_ptr<WsConnection> weak = c;
    con->set_validate_handler([this](websocketpp::connection_hdl hdl) {
      WsServer::connection_ptr self = ws_.get_con_from_hdl(hdl);
      for (const std::string& p : self->get_requested_subprotocols())
        if (p == kSubprotocol) self->select_subprotocol(p);
      return true;
    });
    con->set_message_handler([weak](websocketpp::connection_hdl, WsServer::message_ptr m) {
      auto c = weak.lock();
      if (!c || c->gone) return;
      const std::string& text = m->get_payload();
      c->received(text.data(), text.size());
    });
    auto ended = [this, weak](websocketpp::connection_hdl) {
      if (auto c = weak.lock()) {
        c->gone = true;
        forget(c);
      }
    };
    con->set_close_handler(ended);
    con->set_fail_handler(ended);
    connections_.insert(c);
    logLine(peer + " connected (websocket)");
    con->start();
  }

  void forget(const std::shared_ptr<Connection>& c) {
    if (connections_.erase(c) != 0) logLine(c->peer + " disconnected (" + c->kind + ")");
  }

  void tick() {
    timer_.expires_after(kPumpInterval);
    timer_.async_wait([this](const asio::error_code& ec) {
      if (ec) return;
      if (secondsSince(lastPoll_) >= options_.pollSeconds) {
        lastPoll_ = Clock::now();
        for (RingSource* s : info_.sources) s->refresh();
      }
      std::vector<std::shared_ptr<Connection>> done;
      for (const auto& c : connections_) {
        if (c->gone) {
          done.push_back(c);
          continue;
        }
        if (c->queued() < c->queuedAtLastTick || c->queued() == 0) c->lastDrain = Clock::now();
        c->session.pump();
        c->queuedAtLastTick = c->queued();
        if (c->queued() >= info_.queueLimit && secondsSince(c->lastDrain) > options_.stallSeconds) {
          logLine(c->peer + " slow client: nothing taken for " +
                  std::to_string(static_cast<int>(options_.stallSeconds)) + " s, disconnected");
          c->drop();
          done.push_back(c);
        } else if (!c->session.streaming() && !c->session.ended() && secondsSince(c->opened) > options_.idleSeconds) {
          logLine(c->peer + " handshake not finished in " + std::to_string(static_cast<int>(options_.idleSeconds)) +
                  " s, disconnected");
          c->drop();
          done.push_back(c);
        }
      }
      for (const auto& c : done) forget(c);
      tick();
    });
  }

  const ServerOptions& options_;
  ServerInfo& info_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  WsServer ws_;
  std::set<std::shared_ptr<Connection>> connections_;
  Clock::time_point lastPoll_{};
};

}  // namespace

bool parseNetwork(const std::string& text, Network* out) {
  const size_t slash = text.find('/');
  asio::error_code ec;
  const auto a = asio::ip::make_address_v4(text.substr(0, slash), ec);
  if (ec) return false;
  int bits = 32;
  if (slash != std::string::npos) {
    const std::string b = text.substr(slash + 1);
    if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::stoi(b);
    if (bits > 32) return false;
  }
  out->mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  out->base = a.to_uint() & out->mask;
  return true;
}

int runServer(const ServerOptions& options, ServerInfo& info) {
  try {
    Server server(options, info);
    return server.run();
  } catch (const std::exception& e) {
    logLine(std::string("stopped by an error: ") + e.what());
    return 1;
  }
}

}  // namespace seedlink
