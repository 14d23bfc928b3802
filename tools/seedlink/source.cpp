#include "source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "le.h"
#include "rbf_layout.h"
#include "seed_code.h"
#include "shared_file.h"

namespace seedlink {
namespace {

constexpr size_t kCachedPackets = 1024;  // bounds the memory of the record caches
constexpr size_t kCachedSpans = 4 * kCachedPackets;

template <class Map>
void bound(Map& m, size_t limit) {
  while (m.size() > limit) m.erase(m.begin());
}

// The station as the ring's file header describes it: its code, and the
// sensor and position of the newest calibration record when there is one.
std::string describedStation(const std::string& path) {
  std::FILE* f = rbf::openSharedForReading(path.c_str());
  if (f == nullptr) return "";
  uint8_t h[rbf::FILE_HEADER_SIZE];
  const bool read = rbf::readAt(f, 0, h, sizeof h);
  std::fclose(f);
  if (!read) return "";
  using rbf::FileHeader;
  const auto text = [&h](size_t offset, size_t width) {
    return rbf::seedCodeOf(reinterpret_cast<const char*>(h) + offset, width);
  };
  std::string d = text(offsetof(FileHeader, achStationIdPart1), sizeof FileHeader::achStationIdPart1);
  const std::string sensor = text(offsetof(FileHeader, szSensorType), sizeof FileHeader::szSensorType);
  if (!sensor.empty()) d += (d.empty() ? "" : ", ") + sensor;
  const float lat = LE_GET(h, FileHeader, fLatitude), lon = LE_GET(h, FileHeader, fLongitude);
  if ((lat != 0 || lon != 0) && std::isfinite(lat) && std::isfinite(lon)) {
    char at[64];
    std::snprintf(at, sizeof at, "%s%.4f %.4f", d.empty() ? "" : ", ", lat, lon);
    d += at;
  }
  return d;
}

}  // namespace

RingSource::RingSource(std::string path, RsFollower* follower, const StreamId* fixedId)
    : path_(std::move(path)), follower_(follower), cache_(kCachedPackets), spans_(kCachedSpans) {
  if (fixedId != nullptr) {
    id_ = *fixedId;
    known_ = true;
  }
  identityKnown_ = fileIdentity(path_, &identity_);
  description_ = describedStation(path_);
  refresh();
}

RingSource::~RingSource() { rsFollowerClose(follower_); }

void RingSource::openedAnew() {
  ++generation_;
  for (Cached& c : cache_) c.records.reset();
  for (CachedSpan& c : spans_) c.held = false;
  gapsAfter_.clear();
  gapsScanned_ = 0;
  description_ = describedStation(path_);
}

bool RingSource::followNewFile() {
  FileIdentity now;
  if (!fileIdentity(path_, &now) || (identityKnown_ && now == identity_)) return false;
  RsFollower* f = nullptr;
  if (rsFollowRingBuffer(path_.c_str(), &f) != RS_OK) return false;  // not a whole ring yet: tried again
  rsFollowerClose(follower_);
  follower_ = f;
  identity_ = now;
  identityKnown_ = true;
  oldest_ = newest_ = 0;
  openedAnew();
  return true;
}

bool RingSource::refresh() {
  followNewFile();
  uint32_t oldest = 0, newest = 0;
  if (rsFollowerRefresh(follower_, &oldest, &newest) != RS_OK) return false;
  const bool grew = newest != newest_;
  if (newest < newest_) openedAnew();
  // Packets overwritten in the ring leave the cache (at most one pass over it).
  for (uint32_t q = oldest_, n = 0; q < oldest && n < cache_.size(); ++q, ++n) {
    Cached& c = cache_[q % kCachedPackets];
    if (c.sequence == q) c.records.reset();
  }
  oldest_ = oldest;
  newest_ = newest;
  while (!gapsAfter_.empty() && gapsAfter_.begin()->first <= oldest_) gapsAfter_.erase(gapsAfter_.begin());
  if (!known_ && newest_ != 0 && oldest_ != 0) records(newest_);
  return grew;
}

std::shared_ptr<const RecordList> RingSource::records(uint32_t sequence) {
  if (oldest_ == 0 || sequence < oldest_ || sequence > newest_) return nullptr;
  const Cached& slot = cache_[sequence % kCachedPackets];
  if (slot.records && slot.sequence == sequence) return slot.records;
  return pack(sequence);
}

// Out of line: the packet's buffer is on no cached call's stack.
std::shared_ptr<const RecordList> RingSource::pack(uint32_t sequence) {
  Cached& slot = cache_[sequence % kCachedPackets];
  uint8_t packet[RS_PACKET_SIZE];
  if (rsFollowerRead(follower_, sequence, packet) != RS_OK) return nullptr;
  if (!known_) known_ = streamOfPacket(packet, &id_);
  if (!known_) return nullptr;
  auto list = std::make_shared<const RecordList>(packPacket(packet, id_, sequence * kRecordsPerPacket));
  if (!slot.records || sequence > slot.sequence) slot = {sequence, list};
  return list;
}

std::optional<Span> RingSource::span(uint32_t sequence) {
  if (oldest_ == 0 || sequence < oldest_ || sequence > newest_) return std::nullopt;
  CachedSpan& slot = spans_[sequence % kCachedSpans];
  if (slot.held && slot.sequence == sequence) return slot.span;
  uint8_t packet[RS_PACKET_SIZE];
  Span s;
  if (rsFollowerRead(follower_, sequence, packet) != RS_OK || !packetSpan(packet, &s)) return std::nullopt;
  slot = {sequence, true, s};
  return s;
}

uint32_t RingSource::firstPacketFor(int64_t us) {
  if (oldest_ == 0) return newest_ + 1;
  const int64_t seconds = us / 1000000;
  // The last packet indexed before the second in question may reach into it.
  uint32_t lo = oldest_, hi = newest_ + 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint32_t t = 0;
    if (rsFollowerIndexTime(follower_, mid, &t) != RS_OK) return oldest_;
    if (static_cast<int64_t>(t) < seconds)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo > oldest_ ? lo - 1 : oldest_;
}

int64_t RingSource::beginUs() {
  for (uint32_t q = oldest_; q != 0 && q <= newest_ && q < oldest_ + 4; ++q)
    if (auto r = records(q); r && !r->empty()) return r->front().startUs;
  return 0;
}

int64_t RingSource::endUs() {
  if (auto r = records(newest_); r && !r->empty()) return r->back().endUs;
  return 0;
}

std::vector<std::pair<int64_t, int64_t>> RingSource::gaps() {
  if (oldest_ != 0) {
    // Only packets not looked at before are read.
    uint32_t q = std::max(gapsScanned_, oldest_);
    std::optional<Span> before = span(q);
    for (++q; q <= newest_; ++q) {
      const std::optional<Span> now = span(q);
      // A break: the next packet starts more than 1.5 sample intervals after the last sample.
      if (before && now && now->startUs - before->endUs > before->intervalUs * 3 / 2)
        gapsAfter_[q] = {before->endUs, now->startUs};
      if (now) before = now;
    }
    gapsScanned_ = newest_;
  }
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& g : gapsAfter_) out.push_back(g.second);
  return out;
}

std::unique_ptr<RingSource> openSource(const std::string& path, const StreamId* fixedId, std::string* error) {
  RsFollower* f = nullptr;
  const RsStatus s = rsFollowRingBuffer(path.c_str(), &f);
  if (s != RS_OK) {
    *error = rsStatusText(s);
    return nullptr;
  }
  return std::make_unique<RingSource>(path, f, fixedId);
}

std::string streamName(const StreamId& id) {
  return id.network + "." + id.station + "." + id.location + "." + id.channel;
}

namespace {

bool sameStream(const StreamId& a, const StreamId& b) {
  return a.network == b.network && a.station == b.station && a.location == b.location && a.channel == b.channel;
}

}  // namespace

std::string duplicateStream(const std::vector<RingSource*>& sources) {
  for (size_t i = 0; i < sources.size(); ++i)
    for (size_t j = i + 1; j < sources.size(); ++j)
      if (sources[i]->known() && sources[j]->known() && sameStream(sources[i]->id(), sources[j]->id()))
        return streamName(sources[i]->id()) + ": " + sources[i]->path() + " and " + sources[j]->path();
  return "";
}

// ---- Station ----------------------------------------------------------------

bool Station::has(const RingSource* ring) const {
  return std::find(rings_.begin(), rings_.end(), ring) != rings_.end();
}

size_t Station::indexOf(const RingSource* ring) const {
  return static_cast<size_t>(std::find(rings_.begin(), rings_.end(), ring) - rings_.begin());
}

bool Station::add(RingSource* ring) {
  for (const RingSource* r : rings_)
    if (sameStream(r->id(), ring->id())) return false;
  const auto order = [](const RingSource* a, const RingSource* b) {
    return std::make_pair(a->id().location, a->id().channel) < std::make_pair(b->id().location, b->id().channel);
  };
  rings_.insert(std::upper_bound(rings_.begin(), rings_.end(), ring, order), ring);
  // The ring indexes have moved: cached numbers are found again from the rings.
  generations_.clear();
  checkGenerations();
  return true;
}

void Station::checkGenerations() {
  // Called for every record sent: compared in place, no list made.
  bool same = generations_.size() == rings_.size();
  for (size_t i = 0; same && i < rings_.size(); ++i) same = generations_[i] == rings_[i]->generation();
  if (same) return;
  bases_.clear();
  numbered_.assign(rings_.size(), std::vector<Numbered>(kCachedPackets));
  generations_.clear();
  for (const RingSource* r : rings_) generations_.push_back(r->generation());
}

int64_t Station::newestStartUs() {
  int64_t newest = INT64_MIN;
  for (RingSource* r : rings_)
    if (const auto s = r->span(r->newest())) newest = std::max(newest, s->startUs);
  return newest;
}

std::optional<uint32_t> Station::packetsBefore(size_t j, int64_t startUs, size_t k, int64_t newestStartUs) {
  RingSource& r = *rings_[j];
  const auto before = [&](uint32_t q) {
    const auto s = r.span(q);
    return s && (s->startUs < startUs || (s->startUs == startUs && j < k));
  };
  if (r.oldest() == 0) return r.newest();  // nothing held: whatever it stored, it stored before
  if (!before(r.newest())) {
    // The first packet of r after (startUs, k) by a search over its held packets.
    uint32_t lo = r.oldest(), hi = r.newest();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (before(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo - 1;
  }
  // All its packets come before: so do its next ones unless they may still
  // start before startUs.
  const auto newest = r.span(r.newest());
  const bool reaches = newest && newest->endUs >= startUs;
  const bool leftBehind = !newest || newest->endUs < newestStartUs - kLeftBehindUs;
  if (reaches || leftBehind) return r.newest();
  return std::nullopt;
}

std::optional<uint64_t> Station::base(size_t k, uint32_t q) {
  checkGenerations();
  const auto key = std::make_pair(q, k);
  if (const auto hit = bases_.find(key); hit != bases_.end()) return hit->second;
  const auto s = rings_[k]->span(q);
  if (!s) return std::nullopt;
  uint64_t number = uint64_t{q} * kRecordsPerPacket;
  const int64_t newest = rings_.size() > 1 ? newestStartUs() : 0;
  for (size_t j = 0; j < rings_.size(); ++j) {
    if (j == k) continue;
    const auto n = packetsBefore(j, s->startUs, k, newest);
    if (!n) return std::nullopt;
    number += uint64_t{*n} * kRecordsPerPacket;
  }
  bases_.emplace(key, number);
  bound(bases_, 4 * kCachedPackets * rings_.size());
  return number;
}

std::shared_ptr<const RecordList> Station::records(size_t k, uint32_t q) {
  return records(k, q, rings_[k]->records(q));
}

std::shared_ptr<const RecordList> Station::records(size_t k, uint32_t q, const std::shared_ptr<const RecordList>& own) {
  if (!own || rings_.size() == 1) return own;  // one ring: its own numbers are the station's
  checkGenerations();
  Numbered& slot = numbered_[k][q % kCachedPackets];
  if (slot.records && slot.packet == q) return slot.records;
  const auto b = base(k, q);
  if (!b) return nullptr;
  auto list = std::make_shared<RecordList>(*own);
  for (size_t i = 0; i < list->size(); ++i) {
    Record& r = (*list)[i];
    r.sequence = static_cast<uint32_t>(*b + i);
    r.frame.replace(2, 6, sequenceHex(r.sequence));
  }
  if (!slot.records || q > slot.packet) slot = {q, list};
  return list;
}

uint64_t Station::positionFor(size_t k, uint64_t number) {
  RingSource& r = *rings_[k];
  const uint64_t next = (uint64_t{r.newest()} + 1) * kRecordsPerPacket;
  if (r.oldest() == 0) return next;
  // The first packet whose last possible number reaches `number` (unsettled packets: all of them).
  const auto reaches = [&](uint32_t q) {
    const auto b = base(k, q);
    return !b || *b + kRecordsPerPacket - 1 >= number;
  };
  uint32_t lo = r.oldest(), hi = r.newest() + 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (reaches(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo > r.newest()) return next;
  const auto b = base(k, lo);
  const uint64_t into = b && number > *b ? number - *b : 0;
  return uint64_t{lo} * kRecordsPerPacket + into;
}

std::optional<std::pair<uint64_t, uint64_t>> Station::numberRange() {
  std::optional<uint64_t> first, last;
  for (size_t k = 0; k < rings_.size(); ++k) {
    RingSource& r = *rings_[k];
    if (r.oldest() == 0) continue;
    for (uint32_t q = r.oldest(); q <= r.newest() && q < r.oldest() + 4; ++q)
      if (const auto b = base(k, q); b && (!first || *b < *first)) {
        first = b;
        break;
      }
    // The newest settled packet with records: a few from the top at most.
    for (uint32_t q = r.newest(); q >= r.oldest() && q + 8 > r.newest(); --q) {
      const auto list = records(k, q);
      if (list && !list->empty()) {
        const uint64_t n = *base(k, q) + list->size() - 1;
        if (!last || n > *last) last = n;
        break;
      }
      if (q == r.oldest()) break;
    }
  }
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

uint64_t Station::ceiling() const {
  uint64_t c = 0;
  for (const RingSource* r : rings_) c += (uint64_t{r->newest()} + 1) * kRecordsPerPacket;
  return c - 1;
}

// ---- Stations ---------------------------------------------------------------

void Stations::update(const std::vector<RingSource*>& sources, std::vector<std::string>* refused) {
  for (RingSource* s : sources) {
    if (!s->known() || std::find(placed_.begin(), placed_.end(), s) != placed_.end() ||
        std::find(refused_.begin(), refused_.end(), s) != refused_.end())
      continue;
    Station* home = nullptr;
    for (auto& st : stations_)
      if (st->network() == s->id().network && st->station() == s->id().station) home = st.get();
    if (home == nullptr) {
      stations_.push_back(std::make_unique<Station>(s->id().network, s->id().station));
      home = stations_.back().get();
    }
    if (home->add(s)) {
      placed_.push_back(s);
    } else {
      refused_.push_back(s);
      unreported_.push_back(streamName(s->id()) + ": " + s->path());
    }
  }
  if (refused != nullptr) {
    refused->insert(refused->end(), unreported_.begin(), unreported_.end());
    unreported_.clear();
  }
}

Station* Stations::of(const RingSource* ring) {
  for (auto& st : stations_)
    if (st->has(ring)) return st.get();
  return nullptr;
}

}  // namespace seedlink
