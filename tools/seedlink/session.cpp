#include "session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace seedlink {
namespace {

// What HELLO offers: protocol 3.1, the CAPABILITIES command, '*' and '?' in
// station and network codes, BATCH, and WebSocket (version 13).
constexpr const char* kCapabilities = "SLPROTO:3.1 CAP NSWILDCARD BATCH WS:13";
// What INFO CAPABILITIES lists, in the names SeedLink servers use.
const char* const kInfoCapabilities[] = {
    "dialup",        "multistation", "window-extraction", "info:id",          "info:capabilities",
    "info:stations", "info:streams", "info:gaps",         "info:connections", "info:all"};

std::string xmlEscaped(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Client text as it may go into a one-line log.
std::string printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return s;
}

std::string hostOf(const std::string& peer) { return peer.substr(0, peer.rfind(':')); }

uint16_t portOf(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::strtoul(peer.c_str() + colon + 1, nullptr, 10));
}

bool loopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + xmlEscaped(value) + "\"";
}

}  // namespace

std::string softwareName() { return std::string("SeedLink v3.1 (rbf-seedlink ") + rsVersion() + ")"; }

Session::Session(const ServerInfo& server, Output& out, const std::string& peer)
    : server_(server),
      out_(out),
      host_(hostOf(peer)),
      port_(portOf(peer)),
      connectedUs_(static_cast<int64_t>(std::time(nullptr)) * 1000000) {
  server_.sessions.push_back(this);
}

Session::~Session() {
  auto& all = server_.sessions;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

ConnectionInfo Session::describe() const {
  ConnectionInfo v;
  v.host = host_;
  v.port = port_;
  v.connectedUs = connectedUs_;
  v.streaming = phase_ == Phase::Streaming;
  for (const Subscription& s : subs_) {
    v.streams.push_back(s.source->id());
    const bool listed = std::any_of(v.stations.begin(), v.stations.end(), [&s](const ConnectionInfo::Taken& t) {
      return t.network == s.station->network() && t.station == s.station->station();
    });
    if (!listed) v.stations.push_back({s.station->network(), s.station->station()});
  }
  for (ConnectionInfo::Taken& t : v.stations)
    for (const auto& [station, seq] : lastSent_)
      if (station->network() == t.network && station->station() == t.station) t.currentSeq = sequenceHex(seq);
  v.packetsSent = packetsSent_;
  v.queuedBytes = out_.queued();
  return v;
}

bool Session::received(const char* data, size_t n) {
  for (size_t i = 0; i < n && phase_ != Phase::Ended; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      if (!line_.empty()) command(line_);
      line_.clear();
    } else if (line_.size() >= kMaxLine) {
      lastError_ = "command line too long";
      finish(phase_ == Phase::Streaming ? nullptr : "ERROR\r\n");
    } else {
      line_ += c;
    }
  }
  if (phase_ == Phase::Streaming) pump();
  return phase_ != Phase::Ended;
}

void Session::reply(const char* text) {
  if (!batch_) out_.send(text);  // in batch mode the client reads no acknowledgements
}

void Session::finish(const char* text) {
  if (text != nullptr) out_.send(text);
  phase_ = Phase::Ended;
  out_.close();
}

void Session::command(const std::string& line) {
  const Command c = parseCommand(line);
  if (phase_ == Phase::Streaming) {
    // While data flow a client may ask for information or leave; a reply
    // line would land between the packets, so anything else goes unanswered.
    if (c.verb == Verb::Info)
      sendInfo(c.infoLevel, c.infoFilter);
    else if (c.verb == Verb::Bye)
      finish(nullptr);
    else
      lastError_ = "ignored while data flow: " + printable(line.substr(0, 40));
    return;
  }
  StationRequest* current = multi_ ? &stations_.back() : &uni_;
  switch (c.verb) {
    case Verb::Hello:
      out_.send(softwareName() + " :: " + kCapabilities + "\r\n" + server_.organization + "\r\n");
      return;
    case Verb::Capabilities:
      return reply("OK\r\n");
    case Verb::Batch:
      out_.send("OK\r\n");
      batch_ = true;
      return;
    case Verb::Cat: {
      std::string list;
      server_.stations.update(server_.sources);
      for (const RingSource* s : server_.sources)
        if (server_.stations.of(s) != nullptr)  // known, and not a second ring of a stream
          list += s->id().network + " " + s->id().station + " " + s->id().location + s->id().channel + "\r\n";
      out_.send(list + "END");
      return;
    }
    case Verb::Station: {
      StationRequest r;
      r.station = c.station;
      r.network = c.network.empty() ? "*" : c.network;
      bool any = false;
      for (const RingSource* s : server_.sources) any = any || stationMatches(r, *s);
      if (!any || stations_.size() >= server_.maxStations) {
        lastError_ = "no such station: " + printable(line.substr(0, 40));
        return reply("ERROR\r\n");
      }
      multi_ = true;
      stations_.push_back(r);
      return reply("OK\r\n");
    }
    case Verb::Select:
      if (!c.selector) {
        current->selectors.clear();
      } else {
        if (current->selectors.size() >= server_.maxSelectors) return reply("ERROR\r\n");
        current->selectors.push_back(*c.selector);
      }
      return reply("OK\r\n");
    case Verb::Data:
    case Verb::Fetch:
    case Verb::Time:
      setStart(c, current);
      if (multi_) return reply("OK\r\n");
      return startStreaming();  // one station: data follows at once
    case Verb::End:
      if (!multi_) return reply("ERROR\r\n");
      return startStreaming();
    case Verb::Bye:
      return finish(nullptr);
    case Verb::Info:
      return sendInfo(c.infoLevel, c.infoFilter);
    case Verb::Unknown:
    case Verb::Invalid:
      lastError_ = "refused command: " + printable(line.substr(0, 40));
      return reply("ERROR\r\n");
  }
}

void Session::setStart(const Command& c, StationRequest* r) {
  r->start = c.verb == Verb::Time ? Start::Time : c.verb == Verb::Fetch ? Start::Fetch : Start::Data;
  r->sequence = c.sequence;
  r->begin = c.begin;
  r->end = c.end;
  if (c.verb == Verb::Fetch) fetch_ = true;
  if (c.end) windowed_ = true;
}

bool Session::stationMatches(const StationRequest& r, const RingSource& s) const {
  return s.known() && codeMatches(r.station, s.id().station) && codeMatches(r.network, s.id().network);
}

// DATA/FETCH n start at the station's record n (the client's last + 1). A
// number ahead (resumePoint) gets new data only; one older than what is
// held: from the begin time if given, else from the oldest held.
uint64_t Session::startPosition(RingSource& s, Station& st, const StationRequest& r) {
  const uint64_t live = (uint64_t{s.newest()} + 1) * kRecordsPerPacket;
  const uint64_t oldest = uint64_t{s.oldest() == 0 ? s.newest() + 1 : s.oldest()} * kRecordsPerPacket;
  if (r.start == Start::Time) return uint64_t{s.firstPacketFor(*r.begin)} * kRecordsPerPacket;
  if (r.start == Start::Live || !r.sequence) return live;
  const auto range = st.numberRange();
  const ResumePoint p = resumePoint(*r.sequence, st.ceiling(), range ? range->first : UINT64_MAX);
  if (p.kind == ResumePoint::Ahead) return live;
  if (p.kind == ResumePoint::Held) return st.positionFor(st.indexOf(&s), p.number);
  return r.begin ? uint64_t{s.firstPacketFor(*r.begin)} * kRecordsPerPacket : oldest;
}

void Session::startStreaming() {
  server_.stations.update(server_.sources);
  const std::vector<StationRequest> requests = multi_ ? stations_ : std::vector<StationRequest>{uni_};
  for (RingSource* s : server_.sources) {
    Station* st = server_.stations.of(s);
    if (st == nullptr) continue;
    for (const StationRequest& r : requests) {
      if (!stationMatches(r, *s) || !streamSelected(r.selectors, s->id().location, s->id().channel, 'D')) continue;
      Subscription sub{
          s, st, startPosition(*s, *st, r), s->generation(), r.start == Start::Time ? r.begin : std::nullopt, r.end};
      subs_.push_back(sub);
      break;
    }
  }
  phase_ = Phase::Streaming;
  pump();
}

// The packet and record `sub` sends next, once the ring holds it. The
// packet's start time orders the rings of a station of several.
std::optional<Session::Head> Session::head(Subscription& sub) {
  const bool timed = sub.station->rings().size() > 1;
  RingSource& s = *sub.source;
  if (sub.generation != s.generation()) {  // the ring was made anew: follow it from its start
    sub.generation = s.generation();
    sub.next = 0;
    sub.held.reset();
  }
  for (;;) {
    const uint32_t packet = static_cast<uint32_t>(sub.next / kRecordsPerPacket);
    const uint32_t index = static_cast<uint32_t>(sub.next % kRecordsPerPacket);
    if (packet > s.newest()) return std::nullopt;
    if (s.oldest() == 0 || packet < s.oldest()) {
      sub.next = uint64_t{s.oldest() == 0 ? s.newest() + 1 : s.oldest()} * kRecordsPerPacket;  // overwritten meanwhile
      continue;
    }
    if (sub.held && sub.heldPacket == packet) {  // a packet's numbers never change within a generation
      if (index < sub.held->size()) return Head{packet, index, sub.heldStartUs};
      sub.next = (uint64_t{packet} + 1) * kRecordsPerPacket;
      continue;
    }
    std::shared_ptr<const RecordList> list = s.records(packet);
    const std::optional<Span> span = timed ? s.span(packet) : Span{};
    if ((!list || !span) && packet == s.newest()) return std::nullopt;  // not readable yet: tried at the next refresh
    if (!list || !span || index >= list->size()) {  // a packet that does not check, or its last record sent
      sub.next = (uint64_t{packet} + 1) * kRecordsPerPacket;
      continue;
    }
    sub.held = std::move(list);
    sub.heldPacket = packet;
    sub.heldStartUs = span->startUs;
    return Head{packet, index, span->startUs};
  }
}

// A station's rings move when one is found later: the index is checked before use.
size_t Session::ringIndex(Subscription& sub) {
  const auto& rings = sub.station->rings();
  if (sub.ring >= rings.size() || rings[sub.ring] != sub.source) sub.ring = sub.station->indexOf(sub.source);
  return sub.ring;
}

// Sends the next records of `station` in its order if they are numbered:
// the rest of the packet first in order (its records share their place in
// the station's order, so nothing of another ring comes between them), as
// far as the queue limit allows. False when there is none now.
bool Session::sendNext(Station* station) {
  for (;;) {
    Subscription* first = nullptr;
    Head at{};
    size_t firstRing = 0;
    for (Subscription& sub : subs_) {
      if (sub.station != station || sub.done) continue;
      const auto h = head(sub);
      if (!h) continue;
      const size_t k = ringIndex(sub);
      if (first == nullptr || std::make_pair(h->startUs, k) < std::make_pair(at.startUs, firstRing)) {
        first = &sub;
        at = *h;
        firstRing = k;
      }
    }
    if (first == nullptr) return false;
    const auto numbered = station->records(firstRing, at.packet, first->held);
    if (!numbered) return false;  // not numbered yet: another ring may still deliver a packet before it
    const RecordList& list = *numbered;
    const Record* last = nullptr;
    size_t i = at.index;
    while (i < list.size()) {
      if (last != nullptr && out_.queued() >= server_.queueLimit) break;
      // The records from i on that are within the time window, queued in one run.
      size_t j = i;
      while (j < list.size() && !(first->end && list[j].startUs > *first->end) &&
             !(first->begin && list[j].endUs < *first->begin))
        ++j;
      if (j > i) {
        const size_t sent = out_.sendFrames(numbered, &list[i], j - i, server_.queueLimit);
        first->next += sent;
        packetsSent_ += sent;
        last = &list[i + sent - 1];
        if (i + sent < j) break;  // the queue is full
        if (j == list.size() || out_.queued() >= server_.queueLimit) break;
      }
      ++first->next;  // record j: past the window's end, or before its begin
      if (first->end && list[j].startUs > *first->end) {
        first->done = true;
        break;
      }
      i = j + 1;
    }
    if (last == nullptr) continue;
    auto seen =
        std::find_if(lastSent_.begin(), lastSent_.end(), [station](const auto& e) { return e.first == station; });
    if (seen == lastSent_.end()) seen = lastSent_.insert(lastSent_.end(), {station, 0});
    seen->second = last->sequence;
    return true;
  }
}

void Session::pump() {
  if (phase_ != Phase::Streaming) return;
  std::vector<Station*> stations;
  for (const Subscription& sub : subs_)
    if (std::find(stations.begin(), stations.end(), sub.station) == stations.end()) stations.push_back(sub.station);
  bool progress = true;
  while (progress && out_.queued() < server_.queueLimit) {
    progress = false;
    for (Station* st : stations)
      if (out_.queued() < server_.queueLimit && sendNext(st)) progress = true;
  }
  if (out_.queued() >= server_.queueLimit) return;
  // Nothing more can go now: each subscription is past its ring's newest
  // packet, at its window's end, or at a packet its station has not
  // numbered yet (another ring may still deliver one before it; a client
  // that resumes gets it once numbered). A FETCH ends here.
  const bool allDone = std::all_of(subs_.begin(), subs_.end(), [](const Subscription& s) { return s.done; });
  if ((windowed_ && allDone) || fetch_) finish("END");
}

void Session::sendInfo(const std::string& level, const InfoFilter& filter) {
  const bool all = level == "ALL";
  const bool streams = all || level == "STREAMS" || level == "GAPS";
  const bool stations = streams || level == "STATIONS";
  const bool gaps = all || level == "GAPS";
  const bool connections = all || level == "CONNECTIONS";
  const bool capabilities = all || level == "CAPABILITIES";
  const bool known = stations || connections || capabilities || level == "ID";
  server_.stations.update(server_.sources);
  std::string xml = "<?xml version=\"1.0\"?>\n<seedlink" + attribute("software", softwareName()) +
                    attribute("organization", server_.organization) + attribute("started", server_.started) + ">\n";
  if (!known) xml += " <error>" + xmlEscaped("INFO level not supported: " + printable(level)) + "</error>\n";
  if (capabilities)
    for (const char* name : kInfoCapabilities) xml += " <capability" + attribute("name", name) + "/>\n";
  for (auto& st : server_.stations.all()) {
    if (!stations) break;
    std::vector<RingSource*> listed;
    for (RingSource* t : st->rings())
      if (filter.takesStream(t->id().location, t->id().channel)) listed.push_back(t);
    if (!filter.takesStation(st->network(), st->station()) || listed.empty()) continue;
    const auto range = st->numberRange();
    std::string description = st->rings().front()->description();
    if (description.empty()) description = st->network() + " " + st->station();
    xml += " <station" + attribute("name", st->station()) + attribute("network", st->network()) +
           attribute("description", description) +
           attribute("begin_seq", sequenceHex(range ? static_cast<uint32_t>(range->first) : 0)) +
           attribute("end_seq", sequenceHex(range ? static_cast<uint32_t>(range->second) : 0)) +
           attribute("stream_check", "enabled") + (streams ? ">\n" : "/>\n");
    if (!streams) continue;
    for (RingSource* t : listed) {
      xml += "  <stream" + attribute("location", t->id().location) + attribute("seedname", t->id().channel) +
             attribute("type", "D") + attribute("begin_time", formatTime(t->beginUs())) +
             attribute("end_time", formatTime(t->endUs())) + attribute("begin_recno", "0") +
             attribute("end_recno", "0") + attribute("gap_check", gaps ? "enabled" : "disabled") +
             attribute("gap_treshold", "0");
      if (!gaps) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n";
      for (const auto& g : t->gaps())
        xml += "   <gap" + attribute("begin_time", formatTime(g.first)) + attribute("end_time", formatTime(g.second)) +
               "/>\n";
      xml += "  </stream>\n";
    }
    xml += " </station>\n";
  }
  if (connections) {
    std::vector<ConnectionInfo> views;
    if (server_.connections) {
      views = server_.connections();
    } else {
      for (const Session* s : server_.sessions) views.push_back(s->describe());
    }
    // A client on this host sees every connection; one from elsewhere only
    // those of its own address. As SeedLink servers give them: one station
    // element per station a connection takes (none yet: a blank station).
    for (const ConnectionInfo& v : views) {
      if (!loopback(host_) && v.host != host_) continue;
      auto taken = v.stations;
      if (taken.empty()) taken.emplace_back();
      for (const ConnectionInfo::Taken& t : taken) {
        if (!filter.stations.empty() && !filter.takesStation(t.network, t.station)) continue;
        std::string begin = sequenceHex(0), end = sequenceHex(0);
        for (auto& st : server_.stations.all()) {
          if (st->network() != t.network || st->station() != t.station) continue;
          if (const auto range = st->numberRange()) {
            begin = sequenceHex(static_cast<uint32_t>(range->first));
            end = sequenceHex(static_cast<uint32_t>(range->second));
          }
        }
        xml += " <station" + attribute("name", t.station) + attribute("network", t.network) +
               attribute("begin_seq", begin) + attribute("end_seq", end) + ">\n" + "  <connection" +
               attribute("host", v.host) + attribute("port", std::to_string(v.port)) +
               attribute("ctime", formatTime(v.connectedUs)) + attribute("begin_seq", "unset") +
               attribute("current_seq", t.currentSeq) + attribute("sequence_gaps", "0") +
               attribute("txcount", std::to_string(v.packetsSent)) +
               attribute("totBytes", std::to_string(v.packetsSent * kFrameSize)) +
               attribute("queued", std::to_string(v.queuedBytes)) + attribute("begin_seq_valid", "no") +
               attribute("realtime", v.streaming ? "yes" : "no") + attribute("end_of_data", "no") + "/>\n" +
               " </station>\n";
      }
    }
  }
  xml += "</seedlink>\n";
  const auto records = packLog(xml, "INFO", known ? "LOG" : "ERR");
  for (size_t i = 0; i < records.size(); ++i) {
    std::string p = i + 1 < records.size() ? "SLINFO *" : "SLINFO  ";
    p.append(reinterpret_cast<const char*>(records[i].data()), records[i].size());
    out_.send(std::move(p));
  }
}

}  // namespace seedlink
