#include "server.h"

#include <asio.hpp>
#include <websocketpp/config/core.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "connections.h"
#include "send_gathered.h"
#include "status_page.h"

namespace seedlink {
namespace {

using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
// WebSocket over our own sockets: websocketpp only frames and unframes, so
// its bytes share the connection's queue, limit and write path.
using WsEndpoint = websocketpp::server<websocketpp::config::core>;
constexpr const char* kSubprotocol = "SeedLink3.1";
constexpr auto kFindRingsInterval = std::chrono::seconds(1);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr size_t kMaxHttpHead = 8192;
constexpr size_t kReadSize = 4096;
constexpr size_t kMaxWebSocketMessage = 4096;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether an HTTP request head asks for a WebSocket ("Upgrade: websocket").
bool asksWebSocket(const std::string& head) {
  const std::string h = lower(head);
  for (size_t at = h.find("\r\nupgrade:"); at != std::string::npos; at = h.find("\r\nupgrade:", at + 1)) {
    const size_t end = h.find("\r\n", at + 2);
    if (h.substr(at, end - at).find("websocket") != std::string::npos) return true;
  }
  return false;
}

// What the server's connections share.
struct Context {
  Context(const ServerOptions& o, ServerInfo& i) : options(o), info(i) {}
  const ServerOptions& options;
  ServerInfo& info;
  Connections connections;
  WsEndpoint ws;
};

// One accepted socket, from its first byte (which tells what it speaks) to
// its close. Every byte queued for the client, replies, WebSocket framing
// and data alike, counts against the queue limit; over it, the client's
// commands are not read until it takes what is queued.
class Connection final : public Link, public Output, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Context& ctx, tcp::socket socket, const tcp::endpoint& peer)
      : Link(peer.address().to_string()),
        ctx_(ctx),
        socket_(std::move(socket)),
        port_(peer.port()),
        peer_(host() + ":" + std::to_string(port_)) {}

  void start() { readMore(); }

  void send(std::string bytes) override {
    if (kind_ == Kind::WebSocket) return wsSend(bytes.data(), bytes.size());
    enqueueOwned(std::move(bytes));
  }
  void sendFrame(const std::shared_ptr<const RecordList>& owner, const std::string& frame) override {
    if (kind_ == Kind::WebSocket) return wsSend(frame.data(), frame.size());
    enqueue(frame.data(), frame.size(), owner);
  }
  size_t sendFrames(const std::shared_ptr<const RecordList>& owner, const Record* first, size_t n,
                    size_t limit) override {
    if (kind_ == Kind::WebSocket) {  // one message per record, its framing counted as written
      size_t k = 0;
      while (k < n && (k == 0 || queue_.bytes() < limit)) {
        wsSend(first[k].frame.data(), first[k].frame.size());
        ++k;
      }
      return k;
    }
    if (gone_ || closing_) return n;  // dropped, as enqueue drops them
    size_t k = 0;
    while (k < n && (k == 0 || queue_.bytes() < limit)) {  // the packet held once for the run
      const std::string& f = first[k++].frame;
      queue_.push(f.data(), f.size(), owner);
    }
    if (holds_ == 0) writeMore();
    return k;
  }
  size_t queued() const override { return queue_.bytes(); }
  void close() override {
    if (kind_ != Kind::WebSocket) return closeAfterQueue();
    websocketpp::lib::error_code ignored;  // the client's answer ends it (shutdown handler), or the tick
    ws_->close(websocketpp::close::status::normal, "", ignored);
    if (!closeAsked_) closeAsked_ = Clock::now();
  }

  void shut() override {
    if (gone_) return;
    gone_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.cancel(ignored);
    input_.clear();
    logLine(peer_ + " disconnected" + (kind_ == Kind::Unknown ? "" : std::string(" (") + protocol() + ")"));
    release();
  }

  ConnectionInfo describe() const override {
    ConnectionInfo d = session_ ? session_->describe() : ConnectionInfo{};
    d.host = host();
    d.port = port_;
    d.protocol = protocol();
    d.connectedUs = connectedUs_;
    d.queuedBytes = queue_.bytes();
    return d;
  }

  // The timer's turn: new data from the rings, and the stall and idle rules.
  void tick(Clock::time_point now) {
    if (gone_) return;
    if (queue_.empty()) lastDrain_ = now;
    if (session_) {
      const Hold hold(*this);
      session_->pump();
    }
    const ServerOptions& o = ctx_.options;
    if (!queue_.empty() && seconds(now - lastDrain_) > o.stallSeconds) {
      logLine(peer_ + " slow client: nothing taken for " + std::to_string(static_cast<int>(o.stallSeconds)) + " s");
      return end();
    }
    if (closeAsked_ && now - *closeAsked_ > kCloseGrace) return end();  // a WebSocket close not answered
    if (lingering_ && now - lingerSince_ > kCloseGrace) return end();   // the client does not close
    const bool handshaking = !session_ || (!session_->streaming() && !session_->ended());
    if (handshaking && seconds(now - opened_) > o.idleSeconds) {
      logLine(peer_ + " handshake not finished in " + std::to_string(static_cast<int>(o.idleSeconds)) + " s");
      end();
    }
  }

 private:
  enum class Kind { Unknown, SeedLink, WebSocket, Http };

  const char* protocol() const {
    switch (kind_) {
      case Kind::SeedLink:
        return "SeedLink";
      case Kind::WebSocket:
        return "WebSocket";
      case Kind::Http:
        return "HTTP";
      case Kind::Unknown:
        break;
    }
    return "";
  }

  void end() { ctx_.connections.drop(this); }

  // After shut: the socket closes and the queue goes once no operation uses
  // them (on Windows an overlapped send reads the queued bytes until it
  // completes, and a handle closed under it may be reused by the next accept).
  void release() {
    if (reading_ || writing_) return;
    asio::error_code ignored;
    socket_.close(ignored);
    queue_.clear();
  }

  bool overLimit() const { return queue_.bytes() >= ctx_.info.queueLimit; }

  // One read at a time, and none while commands wait or the queue is full:
  // what the client sends then stays in the kernel (and its window).
  void readMore() {
    if (reading_ || gone_ || !input_.empty() || overLimit()) return;
    if ((closing_ || kind_ == Kind::Http) && !lingering_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
      self->reading_ = false;
      if (self->gone_) return self->release();
      if (ec) return self->end();  // closed by the client, or broken: its descriptor goes at once
      self->received(self->in_.data(), n);
      self->readMore();
    });
  }

  void received(const char* data, size_t n) {
    if (lingering_) return;  // all is said: what the client still sends is dropped
    switch (kind_) {
      case Kind::Unknown:
        head_.append(data, n);
        return classify();
      case Kind::SeedLink:
        input_.append(data, n);
        return feed();
      case Kind::WebSocket:
        ws_->read_all(data, n);  // its messages come to feed()
        return;
      case Kind::Http:
        return;
    }
  }

  // A WebSocket client or a browser opens with an HTTP request ("GET ");
  // anything else is SeedLink.
  void classify() {
    static const std::string get = "GET ";
    const size_t n = std::min(head_.size(), get.size());
    if (head_.compare(0, n, get, 0, n) != 0) return startSeedLink();
    const size_t headEnd = head_.find("\r\n\r\n");
    if (headEnd != std::string::npos) return asksWebSocket(head_.substr(0, headEnd + 2)) ? startWebSocket() : answerHttp();
    if (head_.size() > kMaxHttpHead) {
      logLine(peer_ + " HTTP request head too long");
      end();
    }
  }

  void startSeedLink() {
    kind_ = Kind::SeedLink;
    logLine(peer_ + " connected (SeedLink)");
    session_.emplace(ctx_.info, *this, peer_);
    input_ = std::move(head_);
    feed();
  }

  void startWebSocket() {
    kind_ = Kind::WebSocket;
    logLine(peer_ + " connected (WebSocket)");
    session_.emplace(ctx_.info, *this, peer_);
    ws_ = ctx_.ws.get_connection();
    ws_->set_max_message_size(kMaxWebSocketMessage);
    std::weak_ptr<Connection> weak = shared_from_this();
    ws_->set_validate_handler([weak](websocketpp::connection_hdl) {
      if (auto self = weak.lock())
        for (const std::string& p : self->ws_->get_requested_subprotocols())
          if (p == kSubprotocol) self->ws_->select_subprotocol(p);
      return true;
    });
    ws_->set_message_handler([weak](websocketpp::connection_hdl, WsEndpoint::message_ptr m) {
      auto self = weak.lock();
      if (!self || self->gone_) return;
      self->input_ += m->get_payload();
      self->feed();
    });
    ws_->set_vector_write_handler([weak](websocketpp::connection_hdl, const std::vector<websocketpp::transport::buffer>& bufs) {
      if (auto self = weak.lock()) {
        std::string bytes;
        for (const auto& b : bufs) bytes.append(b.buf, b.len);
        self->enqueueOwned(std::move(bytes));
      }
      return websocketpp::lib::error_code();
    });
    ws_->set_write_handler([weak](websocketpp::connection_hdl, const char* data, size_t n) {
      if (auto self = weak.lock()) self->enqueueOwned(std::string(data, n));
      return websocketpp::lib::error_code();
    });
    ws_->set_shutdown_handler([weak](websocketpp::connection_hdl) {  // closed, or the handshake refused
      if (auto self = weak.lock()) self->closeAfterQueue();
      return websocketpp::lib::error_code();
    });
    ws_->start();
    const std::string head = std::move(head_);
    ws_->read_all(head.data(), head.size());
  }

  void answerHttp() {
    kind_ = Kind::Http;
    const size_t sp = head_.find(' ', 4);
    const std::string target = head_.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
    head_.clear();
    send(statusResponse(target, ctx_.info, ctx_.connections.describe(), nowUs()));
    closeAfterQueue();
  }

  void wsSend(const char* data, size_t n) {
    if (gone_ || closing_) return;
    ws_->send(data, n, websocketpp::frame::opcode::binary);  // refused once closing: nothing more goes out
  }

  // The client's commands to the session, one line at a time while the
  // queue has room; the rest waits (and the socket is not read meanwhile).
  void feed() {
    const Hold hold(*this);
    while (!input_.empty() && !gone_ && !overLimit() && session_ && !session_->ended()) {
      const size_t eol = input_.find_first_of("\r\n");
      const size_t take = eol == std::string::npos ? input_.size() : eol + 1;
      const std::string part = input_.substr(0, take);
      input_.erase(0, take);
      const bool goesOn = session_->received(part.data(), part.size());
      const std::string error = session_->takeError();
      if (!error.empty()) logLine(peer_ + " " + error + (goesOn ? "" : ", disconnected"));
    }
    if (session_ && session_->ended()) input_.clear();
  }

  void enqueueOwned(std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    const char* data = owned->data();
    const size_t n = owned->size();
    enqueue(data, n, owned);
  }

  template <class T>
  void enqueue(const char* data, size_t n, const std::shared_ptr<T>& owner) {
    if (gone_ || closing_ || n == 0) return;
    queue_.push(data, n, owner);
    if (holds_ == 0) writeMore();
  }

  // While the session adds to the queue nothing is written: the write that
  // follows takes all it added.
  struct Hold {
    explicit Hold(Connection& c) : c(c) { ++c.holds_; }
    ~Hold() {
      if (--c.holds_ == 0) c.writeMore();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Connection& c;
  };

  // Everything queued (up to what one write takes) in one write.
  void writeMore() {
    if (writing_ || gone_ || queue_.empty()) return;
    writing_ = true;
    sendGathered(
        socket_, queue_, socketFull_,
        [self = shared_from_this()](const asio::error_code& ec, size_t n, bool full) { self->written(ec, n, full); });
  }

  void written(const asio::error_code& ec, size_t n, bool full) {
    writing_ = false;
    if (gone_) return release();
    if (ec) return end();
    socketFull_ = full;
    queue_.consume(n);
    lastDrain_ = Clock::now();
    if (!overLimit() && !closing_) {
      // Commands first, and the next read asked for before the data refill
      // the queue: a client's commands while data flow are read and taken
      // at its next drain, not held up until the data run out.
      const Hold hold(*this);
      feed();
      readMore();
      if (session_) session_->pump();
    }
    writeMore();
    if (closing_ && !writing_) linger();
  }

  void closeAfterQueue() {
    closing_ = true;
    if (!writing_ && queue_.empty()) linger();
  }

  // All is sent: the sending side closes, and what the client still sends
  // (commands while data flowed, not read over the queue limit) is read and
  // dropped until it closes too, or kCloseGrace passes. A socket closed with
  // unread bytes resets the connection, and the client loses the last data.
  void linger() {
    if (lingering_ || gone_) return;
    lingering_ = true;
    lingerSince_ = Clock::now();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    input_.clear();
    readMore();
  }

  Context& ctx_;
  tcp::socket socket_;
  const uint16_t port_;
  const std::string peer_;  // address:port, for the log
  const Clock::time_point opened_ = Clock::now();
  const int64_t connectedUs_ = nowUs();
  Clock::time_point lastDrain_ = Clock::now();  // the client last took data (or had nothing queued)
  std::optional<Clock::time_point> closeAsked_;
  Kind kind_ = Kind::Unknown;
  std::optional<Session> session_;
  WsEndpoint::connection_ptr ws_;
  std::array<char, kReadSize> in_{};
  std::string head_;   // first bytes, until they tell what the client speaks
  std::string input_;  // client bytes not yet given to the session
  SendQueue queue_;
  int holds_ = 0;            // Hold objects alive
  bool socketFull_ = false;  // the last write sent less: wait for room first
  bool reading_ = false, writing_ = false, closing_ = false, gone_ = false;
  bool lingering_ = false;  // sent all, reading until the client closes (linger)
  Clock::time_point lingerSince_;
};

class Server {
 public:
  Server(const ServerOptions& options, ServerInfo& info)
      : ctx_(options, info), acceptor_(io_), spare_(io_), acceptPause_(io_), timer_(io_) {
    info.connections = [this] { return ctx_.connections.describe(); };
  }
  ~Server() { ctx_.info.connections = nullptr; }

  int run() {
    const ServerOptions& o = ctx_.options;
    asio::error_code ec;
    const std::optional<tcp::endpoint> at = resolve(o.listen, o.port);
    if (!at) return 2;
    acceptor_.open(at->protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(*at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      logLine("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " + ec.message());
      return 2;
    }
    spare_.open(tcp::v4(), ec);
    ctx_.ws.clear_access_channels(websocketpp::log::alevel::all);
    ctx_.ws.clear_error_channels(websocketpp::log::elevel::all);
    logLine("listening on " + at->address().to_string() + ":" + std::to_string(acceptor_.local_endpoint().port()) +
            " (SeedLink, WebSocket, HTTP status), " + std::to_string(ctx_.info.sources.size()) + " ring(s)");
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
  std::optional<tcp::endpoint> resolve(const std::string& host, uint16_t port) {
    asio::error_code ec;
    tcp::resolver resolver(io_);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
      logLine("cannot listen on " + host + ": " + (ec ? ec.message() : "no address"));
      return std::nullopt;
    }
    for (const auto& e : found)  // IPv4 first: what --allow speaks
      if (e.endpoint().address().is_v4()) return e.endpoint();
    return found.begin()->endpoint();
  }

  bool allowed(const asio::ip::address& a) const {
    const auto& nets = ctx_.options.allowed;
    if (nets.empty()) return true;
    if (!a.is_v4()) return false;
    const uint32_t v = a.to_v4().to_uint();
    return std::any_of(nets.begin(), nets.end(), [v](const Network& n) { return (v & n.mask) == n.base; });
  }

  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (!ec) {
        admit(std::move(socket));
        return accept();
      }
      if (ec == asio::error::operation_aborted) return;
      if (ec == asio::error::connection_aborted) return accept();  // the peer left before its accept
      shedOne(ec);
    });
  }

  // Out of descriptors (or another failure of accept): the spare descriptor
  // makes room to take the waiting connection and close it at once, so it
  // does not sit in the backlog waking the server; then a pause.
  void shedOne(const asio::error_code& why) {
    asio::error_code ec;
    spare_.close(ec);
    tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (!ec) {
      const auto remote = s.remote_endpoint(ec);
      logLine((ec ? std::string("a client") : remote.address().to_string()) + " refused: " + why.message());
    }
    s.close(ec);
    spare_.open(tcp::v4(), ec);
    acceptPause_.expires_after(kAcceptBackoff);
    acceptPause_.async_wait([this](const asio::error_code& e) {
      if (!e) accept();
    });
  }

  void admit(tcp::socket socket) {
    asio::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;
    const std::string host = remote.address().to_string();
    const std::string peer = host + ":" + std::to_string(remote.port());
    const ServerOptions& o = ctx_.options;
    if (!allowed(remote.address())) return logLine(peer + " refused: address not allowed");
    if (ctx_.connections.size() >= o.maxClients)
      return logLine(peer + " refused: " + std::to_string(o.maxClients) + " clients connected");
    if (ctx_.connections.countFrom(host) >= o.maxPerAddress)
      return logLine(peer + " refused: " + std::to_string(o.maxPerAddress) + " connections from " + host);
    socket.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Connection>(ctx_, std::move(socket), remote);
    ctx_.connections.add(c);
    c->start();
  }

  // One tick per poll of the rings: between ticks the server sleeps unless
  // a client does something.
  void tick() {
    timer_.expires_after(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(ctx_.options.pollSeconds)));
    timer_.async_wait([this](const asio::error_code& ec) {
      if (ec) return;
      step(Clock::now());
      tick();
    });
  }

  void step(Clock::time_point now) {
    const ServerOptions& o = ctx_.options;
    for (RingSource* s : ctx_.info.sources) s->refresh();
    if (o.findRings && now - lastFind_ >= kFindRingsInterval) {  // sources grow here, under no loop over them
      lastFind_ = now;
      o.findRings();
    }
    ctx_.connections.visit([now](Link& l) { static_cast<Connection&>(l).tick(now); });
  }

  asio::io_context io_;  // first: the sockets of every connection below refer to it
  Context ctx_;
  tcp::acceptor acceptor_;
  tcp::socket spare_;  // a descriptor held back for shedOne
  asio::steady_timer acceptPause_, timer_;
  Clock::time_point lastFind_{};
};

}  // namespace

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
