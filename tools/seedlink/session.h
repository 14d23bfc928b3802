// One client's SeedLink conversation, whatever carries it (TCP or
// WebSocket): handshake commands in, replies and data packets out through
// an Output, never more queued than the output's limit.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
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
  // A run of one packet's records, `n` of them from `first`: queues the
  // first, then each next while queued() is under `limit`. Returns how many
  // it queued (one call per run, not per record).
  virtual size_t sendFrames(const std::shared_ptr<const RecordList>& owner, const Record* first, size_t n,
                            size_t limit) {
    size_t k = 0;
    while (k < n && (k == 0 || queued() < limit)) sendFrame(owner, first[k++].frame);
    return k;
  }
  virtual size_t queued() const = 0;  // bytes handed over and not yet gone to the client
  virtual void close() = 0;           // after what is queued
};

// One client connection as INFO CONNECTIONS and the status page show it.
// A session fills in what it knows; the server adds what only the
// connection knows (its protocol, its queue).
struct ConnectionInfo {
  std::string host;          // the client's address
  uint16_t port = 0;         // and port
  std::string protocol;      // "SeedLink", "WebSocket", "HTTP"; empty before its first bytes
  int64_t connectedUs = 0;   // microseconds since 1970, UTC
  size_t queuedBytes = 0;    // queued for the client, not yet taken by it
  uint64_t packetsSent = 0;  // data packets queued for it since it connected
  bool streaming = false;
  std::vector<StreamId> streams;  // what it is sent; empty before data start
  struct Taken {
    std::string network, station;
    std::string currentSeq = "unset";  // the number last sent, six hex digits
  };
  std::vector<Taken> stations;  // the stations of `streams`
};

class Session;

struct ServerInfo {
  std::string organization;
  std::string started;  // formatTime of the server's start
  std::vector<RingSource*> sources;  // grows at run time, between the server's ticks
  size_t queueLimit = 256 * 1024;
  size_t maxStations = 64;
  size_t maxSelectors = 32;
  // Every connection of the running server, oldest first (INFO CONNECTIONS).
  // Unset (no server, as in the fuzz target): every live session describes
  // itself (the sessions register below).
  std::function<std::vector<ConnectionInfo>()> connections;
  // Kept by the sessions themselves: the stations' sequence spaces, shared
  // by every session, and the sessions alive.
  mutable Stations stations;
  mutable std::vector<const Session*> sessions;
};

class Session {
 public:
  // `peer`: the client's "address:port".
  Session(const ServerInfo& server, Output& out, const std::string& peer = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Bytes from the client. Returns false when the session ends (BYE, a
  // line too long): the caller closes after the queued bytes.
  bool received(const char* data, size_t n);
  // Sends what the followed rings hold for this client while the output has room.
  void pump();
  bool streaming() const { return phase_ == Phase::Streaming; }
  bool ended() const { return phase_ == Phase::Ended; }
  // What the client did wrong since the last call (for the log); empty: nothing.
  std::string takeError() { return std::exchange(lastError_, std::string()); }
  // The connection as far as the session knows it (no protocol).
  ConnectionInfo describe() const;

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
    Station* station;
    uint64_t next;  // ring position of the next record: packet * kRecordsPerPacket + record
    uint32_t generation;
    std::optional<int64_t> begin, end;
    bool done = false;
    size_t ring = 0;  // the ring's index in the station, as last found (ringIndex)
    // The packet being sent (its records, its start), kept between its records.
    std::shared_ptr<const RecordList> held{};
    uint32_t heldPacket = 0;
    int64_t heldStartUs = 0;
  };
  // Where a subscription stands: the packet and record to send next.
  struct Head {
    uint32_t packet, index;
    int64_t startUs;
  };

  void command(const std::string& line);
  void reply(const char* text);
  void setStart(const Command& c, StationRequest* r);
  void startStreaming();
  uint64_t startPosition(RingSource& s, Station& st, const StationRequest& r);
  bool stationMatches(const StationRequest& r, const RingSource& s) const;
  void sendInfo(const std::string& level, const InfoFilter& filter);
  std::optional<Head> head(Subscription& sub);
  static size_t ringIndex(Subscription& sub);
  bool sendNext(Station* station);
  void finish(const char* text);

  const ServerInfo& server_;
  Output& out_;
  const std::string host_;  // the client's address
  const uint16_t port_;
  const int64_t connectedUs_;
  Phase phase_ = Phase::Handshake;
  std::string line_;
  bool multi_ = false, batch_ = false;
  bool fetch_ = false, windowed_ = false;
  StationRequest uni_;
  std::vector<StationRequest> stations_;
  std::vector<Subscription> subs_;
  uint64_t packetsSent_ = 0;
  // The number last sent of each station (as its frame carries it).
  std::vector<std::pair<const Station*, uint32_t>> lastSent_;
  std::string lastError_;
};

// The server's name and version as HELLO and INFO give it.
std::string softwareName();

}  // namespace seedlink
