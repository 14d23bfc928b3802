#include "source.h"

namespace seedlink {
namespace {
constexpr size_t kCachedPackets = 1024;  // bounds the memory of the record cache
}

RingSource::RingSource(std::string path, RsFollower* follower, const StreamId* fixedId)
    : path_(std::move(path)), follower_(follower) {
  if (fixedId != nullptr) {
    id_ = *fixedId;
    known_ = true;
  }
  refresh();
}

RingSource::~RingSource() { rsFollowerClose(follower_); }

bool RingSource::refresh() {
  uint32_t oldest = 0, newest = 0;
  if (rsFollowerRefresh(follower_, &oldest, &newest) != RS_OK) return false;
  const bool grew = newest != newest_;
  if (newest < newest_) {
    ++generation_;
    cache_.clear();
    last_.reset();
  }
  oldest_ = oldest;
  newest_ = newest;
  while (!cache_.empty() && cache_.begin()->first < oldest_) cache_.erase(cache_.begin());
  if (!known_ && newest_ != 0 && oldest_ != 0) records(newest_);
  return grew;
}

std::shared_ptr<const RecordList> RingSource::records(uint32_t sequence) {
  if (oldest_ == 0 || sequence < oldest_ || sequence > newest_) return nullptr;
  if (last_ && sequence == lastSequence_) return last_;
  const auto hit = cache_.find(sequence);
  if (hit != cache_.end()) {
    lastSequence_ = sequence;
    return last_ = hit->second;
  }
  uint8_t packet[RS_PACKET_SIZE];
  if (rsFollowerRead(follower_, sequence, packet) != RS_OK) return nullptr;
  if (!known_) known_ = streamOfPacket(packet, &id_);
  if (!known_) return nullptr;
  auto list = std::make_shared<const RecordList>(packPacket(packet, id_, sequence * kRecordsPerPacket));
  if (cache_.size() >= kCachedPackets) cache_.erase(cache_.begin());
  cache_.emplace(sequence, list);
  return list;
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

std::unique_ptr<RingSource> openSource(const std::string& path, const StreamId* fixedId, std::string* error) {
  RsFollower* f = nullptr;
  const RsStatus s = rsFollowRingBuffer(path.c_str(), &f);
  if (s != RS_OK) {
    *error = s == RS_NOT_FOUND ? "no such file" : s == RS_CORRUPT ? "not a ring buffer file" : "cannot be read";
    return nullptr;
  }
  return std::make_unique<RingSource>(path, f, fixedId);
}

}  // namespace seedlink
