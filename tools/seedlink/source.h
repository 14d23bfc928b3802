// One ring served as one SeedLink stream: a follower of the ring file, the
// stream's codes, and the records of recent packets (packed once, shared by
// every client).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "ringstore.h"

namespace seedlink {

using RecordList = std::vector<Record>;

class RingSource {
 public:
  RingSource(std::string path, RsFollower* follower, const StreamId* fixedId);
  ~RingSource();
  RingSource(const RingSource&) = delete;
  RingSource& operator=(const RingSource&) = delete;

  // Rereads the ring's committed state; true when new packets arrived.
  bool refresh();
  uint32_t oldest() const { return oldest_; }
  uint32_t newest() const { return newest_; }
  bool known() const { return known_; }  // the stream's codes are known
  const StreamId& id() const { return id_; }
  const std::string& path() const { return path_; }
  // Rises when the ring starts again with lower sequence numbers (made anew).
  uint32_t generation() const { return generation_; }

  // The records of packet `sequence`; null when the ring does not hold it
  // (not yet written, or gone), or it does not check.
  std::shared_ptr<const RecordList> records(uint32_t sequence);
  // The first packet that may hold samples at or after `us` (by the index
  // times, which rise but for late packets); newest + 1 when none.
  uint32_t firstPacketFor(int64_t us);
  // Times of the first sample held and the last one (0 when empty).
  int64_t beginUs();
  int64_t endUs();

 private:
  std::string path_;
  RsFollower* follower_;
  StreamId id_;
  bool known_ = false;
  uint32_t oldest_ = 0, newest_ = 0;
  uint32_t generation_ = 0;
  std::map<uint32_t, std::shared_ptr<const RecordList>> cache_;
  // The packet asked for last: a client takes its records one by one.
  uint32_t lastSequence_ = 0;
  std::shared_ptr<const RecordList> last_;
};

// Opens the ring `path` for following; null with a message in *error.
std::unique_ptr<RingSource> openSource(const std::string& path, const StreamId* fixedId, std::string* error);

}  // namespace seedlink
