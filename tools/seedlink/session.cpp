#include "session.h"

namespace seedlink {
namespace {

bool codeMatches(const std::string& pattern, const std::string& code) {
  if (pattern == "*" || pattern.empty()) return true;
  if (pattern.size() != code.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != code[i]) return false;
  return true;
}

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

}  // namespace

bool Session::received(const char* data, size_t n) {
  for (size_t i = 0; i < n && phase_ != Phase::Ended; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      if (!line_.empty()) command(line_);
      line_.clear();
    } else if (line_.size() >= kMaxLine) {
      lastError_ = "command line too long";
      finish("ERROR\r\n");
    } else {
      line_ += c;
    }
  }
  if (phase_ == Phase::Streaming) pump();
  return phase_ != Phase::Ended;
}

void Session::finish(const char* text) {
  if (text != nullptr) reply(text);
  phase_ = Phase::Ended;
  out_.close();
}

void Session::command(const std::string& line) {
  const Command c = parseCommand(line);
  if (phase_ == Phase::Streaming) {
    // While data flows a client may ask for information or leave.
    if (c.verb == Verb::Info)
      sendInfo(c.infoLevel);
    else if (c.verb == Verb::Bye)
      finish(nullptr);
    else
      reply("ERROR\r\n");
    return;
  }
  StationRequest* current = multi_ ? &stations_.back() : &uni_;
  switch (c.verb) {
    case Verb::Hello:
      out_.send("SeedLink v3.1 (rbf-seedlink 1.0) :: SLPROTO:3.1 CAP WS:13\r\n" + server_.organization + "\r\n");
      return;
    case Verb::Cat: {
      std::string list;
      for (const RingSource* s : server_.sources)
        if (s->known())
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
      if (!any || stations_.size() >= server_.maxStations) return reply("ERROR\r\n");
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
      return sendInfo(c.infoLevel);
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

uint64_t Session::startPosition(RingSource& s, const StationRequest& r) const {
  const uint64_t live = (uint64_t{s.newest()} + 1) * kRecordsPerPacket;
  const uint64_t oldest = uint64_t{s.oldest() == 0 ? s.newest() + 1 : s.oldest()} * kRecordsPerPacket;
  if (r.start == Start::Time) return uint64_t{s.firstPacketFor(*r.begin)} * kRecordsPerPacket;
  if (r.start == Start::Live || !r.sequence) return live;
  // The position below the newest whose low 24 bits are the client's sequence number.
  const uint64_t newestPos = live - 1;
  const uint64_t last = newestPos - ((newestPos - *r.sequence) & kSequenceMask);
  if (last + 1 >= oldest) return last + 1;
  // No longer held: from the begin time if given, else all that is held.
  return r.begin ? uint64_t{s.firstPacketFor(*r.begin)} * kRecordsPerPacket : oldest;
}

void Session::startStreaming() {
  const std::vector<StationRequest> requests = multi_ ? stations_ : std::vector<StationRequest>{uni_};
  for (RingSource* s : server_.sources) {
    for (const StationRequest& r : requests) {
      if (!stationMatches(r, *s) || !streamSelected(r.selectors, s->id().location, s->id().channel, 'D')) continue;
      Subscription sub{s, startPosition(*s, r), s->generation(), r.start == Start::Time ? r.begin : std::nullopt,
                       r.end};
      subs_.push_back(sub);
      break;
    }
  }
  phase_ = Phase::Streaming;
  pump();
}

// Sends the next record of `sub` if there is one; false when it has none now.
bool Session::sendNext(Subscription& sub) {
  RingSource& s = *sub.source;
  if (sub.generation != s.generation()) {  // the ring was made anew: follow it from its start
    sub.generation = s.generation();
    sub.next = 0;
  }
  for (;;) {
    const uint32_t packet = static_cast<uint32_t>(sub.next / kRecordsPerPacket);
    const uint32_t index = static_cast<uint32_t>(sub.next % kRecordsPerPacket);
    if (packet > s.newest()) return false;
    if (s.oldest() == 0 || packet < s.oldest()) {
      sub.next = uint64_t{s.oldest() == 0 ? s.newest() + 1 : s.oldest()} * kRecordsPerPacket;  // overwritten meanwhile
      continue;
    }
    const std::shared_ptr<const RecordList> list = s.records(packet);
    if (!list && packet == s.newest()) return false;  // not readable yet: tried again at the next refresh
    if (!list || index >= list->size()) {             // a packet that does not check, or its last record sent
      sub.next = (uint64_t{packet} + 1) * kRecordsPerPacket;
      continue;
    }
    const Record& rec = (*list)[index];
    ++sub.next;
    if (sub.end && rec.startUs > *sub.end) {
      sub.done = true;
      return false;
    }
    if (sub.begin && rec.endUs < *sub.begin) continue;
    out_.sendFrame(list, rec.frame);  // shares the cached record
    return true;
  }
}

void Session::pump() {
  if (phase_ != Phase::Streaming) return;
  bool progress = true;
  while (progress && out_.queued() < server_.queueLimit) {
    progress = false;
    for (Subscription& sub : subs_)
      if (!sub.done && out_.queued() < server_.queueLimit && sendNext(sub)) progress = true;
  }
  if (out_.queued() >= server_.queueLimit) return;
  bool allDone = true, allCaughtUp = true;
  for (const Subscription& sub : subs_) {
    allDone = allDone && sub.done;
    allCaughtUp = allCaughtUp && (sub.done || sub.next / kRecordsPerPacket > sub.source->newest());
  }
  if ((windowed_ && allDone) || (fetch_ && allCaughtUp)) finish("END");
}

void Session::sendInfo(const std::string& level) {
  const bool stations = level == "STATIONS", streams = level == "STREAMS";
  if (level != "ID" && !stations && !streams) return reply("ERROR\r\n");
  std::string xml = "<?xml version=\"1.0\"?>\n<seedlink software=\"SeedLink v3.1 (rbf-seedlink 1.0)\" organization=\"" +
                    xmlEscaped(server_.organization) + "\" started=\"" + server_.started + "\"";
  if (!stations && !streams) {
    xml += "/>\n";
  } else {
    xml += ">\n";
    std::vector<std::string> seen;
    for (RingSource* s : server_.sources) {
      if (!s->known()) continue;
      const std::string key = s->id().network + "_" + s->id().station;
      bool dup = false;
      for (const std::string& k : seen) dup = dup || k == key;
      if (dup) continue;
      seen.push_back(key);
      const uint64_t first = uint64_t{s->oldest()} * kRecordsPerPacket;
      const uint64_t last = (uint64_t{s->newest()} + 1) * kRecordsPerPacket - 1;
      xml += " <station name=\"" + xmlEscaped(s->id().station) + "\" network=\"" + xmlEscaped(s->id().network) +
             "\" description=\"" + xmlEscaped(s->path()) + "\" begin_seq=\"" +
             sequenceHex(static_cast<uint32_t>(first)) + "\" end_seq=\"" + sequenceHex(static_cast<uint32_t>(last)) +
             "\" stream_check=\"enabled\"";
      if (!streams) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n";
      for (RingSource* t : server_.sources) {
        if (!t->known() || t->id().network != s->id().network || t->id().station != s->id().station) continue;
        xml += "  <stream location=\"" + xmlEscaped(t->id().location) + "\" seedname=\"" + xmlEscaped(t->id().channel) +
               "\" type=\"D\" begin_time=\"" + formatTime(t->beginUs()) + "\" end_time=\"" + formatTime(t->endUs()) +
               "\" begin_recno=\"0\" end_recno=\"0\" gap_check=\"disabled\" gap_treshold=\"0\"/>\n";
      }
      xml += " </station>\n";
    }
    xml += "</seedlink>\n";
  }
  const auto records = packLog(xml, "INFO");
  for (size_t i = 0; i < records.size(); ++i) {
    std::string p = i + 1 < records.size() ? "SLINFO *" : "SLINFO  ";
    p.append(reinterpret_cast<const char*>(records[i].data()), records[i].size());
    out_.send(std::move(p));
  }
}

}  // namespace seedlink
