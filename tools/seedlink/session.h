// One client's SeedLink conversation, whatever carries it (TCP or
// WebSocket): handshake commands in, replies and data packets out through
// an Output, never more queued than the output's limit.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol.h"
#include "source.h"

namespace seedlink {

// Where a session's bytes go. One send is one reply or one packet (a
// WebSocket message); a byte stream may join them.
class Output {
 public:
  virtual ~Output() = default;
  virtual void send(std::string bytes) = 0;
  // A data packet of the record cache: queued as it is (not copied), kept
  // alive by `owner`, the packet's records it is one of.
  virtual void sendFrame(const std::shared_ptr<const RecordList>& /*owner*/, const std::string& frame) {
    send(frame);
  }
  virtual size_t queued() const = 0;  // bytes handed over and not yet gone to the client
  virtual void close() = 0;           // after what is queued
};

class Connections;

struct ServerInfo {
  std::string organization;
  std::string started;  // formatTime of the server's start
  std::vector<RingSource*> sources;  // grows at run time, between the server's ticks
  const Connections* connections = nullptr;  // every client connected, when a server runs
  size_t queueLimit = 256 * 1024;
  size_t maxStations = 64;
  size_t maxSelectors = 32;
};

class Session {
 public:
  Session(const ServerInfo& server, Output& out) : server_(server), out_(out) {}

  // Bytes from the client. Returns false when the session ends (BYE, a
  // line too long): the caller closes after the queued bytes.
  bool received(const char* data, size_t n);
  // Sends what the followed rings hold for this client while the output has room.
  void pump();
  bool streaming() const { return phase_ == Phase::Streaming; }
  bool ended() const { return phase_ == Phase::Ended; }
  // The streams being sent (empty before data start).
  std::vector<const RingSource*> streamed() const {
    std::vector<const RingSource*> out;
    for (const Subscription& s : subs_) out.push_back(s.source);
    return out;
  }
  // What the client did wrong since the last call (for the log); empty: nothing.
  std::string takeError() { return std::exchange(lastError_, std::string()); }

 private:
  enum class Phase { Handshake, Streaming, Ended };
  enum class Start { Live, Data, Fetch, Time };
  struct StationRequest {
    std::string station = "*", network = "*";
    std::vector<Selector> selectors;
    Start start = Start::Live;
    std::optional<uint32_t> sequence;
    std::optional<int64_t> begin, end;
  };
  struct Subscription {
    RingSource* source;
    uint64_t next;  // position of the next record: packet * kRecordsPerPacket + record
    uint32_t generation;
    std::optional<int64_t> begin, end;
    bool done = false;
  };

  void command(const std::string& line);
  void reply(const char* text) { out_.send(text); }
  void setStart(const Command& c, StationRequest* r);
  void startStreaming();
  uint64_t startPosition(RingSource& s, const StationRequest& r) const;
  bool stationMatches(const StationRequest& r, const RingSource& s) const;
  void sendInfo(const std::string& level);
  bool sendNext(Subscription& sub);
  void finish(const char* text);

  const ServerInfo& server_;
  Output& out_;
  Phase phase_ = Phase::Handshake;
  std::string line_;
  bool multi_ = false;
  bool fetch_ = false, windowed_ = false;
  StationRequest uni_;
  std::vector<StationRequest> stations_;
  std::vector<Subscription> subs_;
  std::string lastError_;
};

}  // namespace seedlink
