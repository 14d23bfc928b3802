// One ring served as one SeedLink stream: a follower of the ring file, the
// stream's codes, and the records of recent packets (packed once, shared by
// every client). The rings of one station share one sequence space
// (Station, Stations).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_identity.h"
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

  // Rereads the ring's committed state; true when new packets arrived. A
  // new file at the path (the ring deleted and made anew) is followed from
  // its start.
  bool refresh();
  uint32_t oldest() const { return oldest_; }
  uint32_t newest() const { return newest_; }
  bool known() const { return known_; }  // the stream's codes are known
  const StreamId& id() const { return id_; }
  const std::string& path() const { return path_; }
  // What the ring's file header says of its station ("" when it says nothing).
  const std::string& description() const { return description_; }
  // Rises when the ring starts again with lower sequence numbers (made anew).
  uint32_t generation() const { return generation_; }

  // The records of packet `sequence`; null when the ring does not hold it
  // (not yet written, or gone), or it does not check.
  std::shared_ptr<const RecordList> records(uint32_t sequence);
  // Start and end time of packet `sequence` (its first and last sample);
  // none when the ring does not hold it or it holds no samples.
  std::optional<Span> span(uint32_t sequence);
  // The first packet that may hold samples at or after `us` (by the index
  // times, which rise but for late packets); newest + 1 when none.
  uint32_t firstPacketFor(int64_t us);
  // Times of the first sample held and the last one (0 when empty).
  int64_t beginUs();
  int64_t endUs();
  // Breaks in the held data longer than one and a half sample intervals:
  // (end of the data before, start of the data after).
  std::vector<std::pair<int64_t, int64_t>> gaps();

 private:
  void openedAnew();
  bool followNewFile();
  std::shared_ptr<const RecordList> pack(uint32_t sequence);

  std::string path_;
  RsFollower* follower_;
  FileIdentity identity_;
  bool identityKnown_ = false;
  StreamId id_;
  bool known_ = false;
  std::string description_;
  uint32_t oldest_ = 0, newest_ = 0;
  uint32_t generation_ = 0;
  // Recent packets' records, packet q in slot q % size (the newer of two
  // packets of one slot kept): found with no search, as every client asks
  // for each packet it sends.
  struct Cached {
    uint32_t sequence = 0;
    std::shared_ptr<const RecordList> records;
  };
  std::vector<Cached> cache_;
  // Packets' times, packet q in slot q % size (the last one asked for kept).
  struct CachedSpan {
    uint32_t sequence = 0;
    bool held = false;
    Span span;
  };
  std::vector<CachedSpan> spans_;
  std::map<uint32_t, std::pair<int64_t, int64_t>> gapsAfter_;  // by the packet that ends the gap
  uint32_t gapsScanned_ = 0;                                   // packets up to this one are in gapsAfter_
};

// Opens the ring `path` for following; null with a message in *error.
std::unique_ptr<RingSource> openSource(const std::string& path, const StreamId* fixedId, std::string* error);

// "NET.STA.LOC.CHA".
std::string streamName(const StreamId& id);

// A stream served from more than one of `sources` ("NET.STA.LOC.CHA: a and
// b"), or "" when each stream has one ring.
std::string duplicateStream(const std::vector<RingSource*>& sources);

// The rings of one station (NET and STA) and the station's one sequence
// space. Its packets are ordered by (start time, ring), the rings by location
// and channel; record i of a packet P of ring k has the number
//   64 * P.sequence + i + sum over the other rings j of 64 * (packets of j before P)
// which rises along that order, depends only on what the rings hold (their
// packet numbers and times), and is the ring's own numbering for a station
// of one ring. A packet is numbered (settled) once no other ring can still
// deliver a packet before it: each other ring holds a packet after it, or
// its newest packet reaches the packet's start (contiguous data), or it has
// fallen more than kLeftBehindUs behind the station's newest data.
class Station {
 public:
  static constexpr int64_t kLeftBehindUs = 120 * 1000000LL;

  Station(std::string network, std::string station) : network_(std::move(network)), station_(std::move(station)) {}
  const std::string& network() const { return network_; }
  const std::string& station() const { return station_; }
  const std::vector<RingSource*>& rings() const { return rings_; }
  bool has(const RingSource* ring) const;
  size_t indexOf(const RingSource* ring) const;  // of a ring the station has
  // Takes `ring` into the station (sorted in); false when the station already
  // has a ring of that stream.
  bool add(RingSource* ring);

  // The number of the first record of packet `q` of ring `k`; none while
  // the packet is not held or not settled.
  std::optional<uint64_t> base(size_t k, uint32_t q);
  // Packet `q` of ring `k` with the station's numbers in its frames; null as base().
  std::shared_ptr<const RecordList> records(size_t k, uint32_t q);
  // The same, with the ring's own records of the packet at hand (`own`, from
  // RingSource::records, or null).
  std::shared_ptr<const RecordList> records(size_t k, uint32_t q, const std::shared_ptr<const RecordList>& own);
  // The position (ring k's q * 64 + i) of the first record of ring `k`
  // numbered `number` or more; the ring's next new position when none held
  // is. Only settled packets count.
  uint64_t positionFor(size_t k, uint64_t number);
  // Numbers of the first record held and of the last settled one; none when
  // nothing is settled.
  std::optional<std::pair<uint64_t, uint64_t>> numberRange();
  // An upper bound of every number the station has given.
  uint64_t ceiling() const;
  // Forgets cached numbers when a ring was made anew (its numbers start again).
  void checkGenerations();

 private:
  // Packets of ring j ordered before packet (startUs, k); none while ring j
  // may still deliver one.
  std::optional<uint32_t> packetsBefore(size_t j, int64_t startUs, size_t k, int64_t newestStartUs);
  int64_t newestStartUs();

  std::string network_, station_;
  std::vector<RingSource*> rings_;
  std::vector<uint32_t> generations_;
  // By packet, then ring: the lowest packets go first when the caches are full.
  std::map<std::pair<uint32_t, size_t>, uint64_t> bases_;
  // The numbered copies, by ring, packet q in slot q % size (the newer of
  // two packets of one slot kept): found with no search, as every client
  // asks for each packet it sends.
  struct Numbered {
    uint32_t packet = 0;
    std::shared_ptr<const RecordList> records;
  };
  std::vector<std::vector<Numbered>> numbered_;
};

// Every station of the served rings, kept in step with the list of rings
// (which may grow while the server runs).
class Stations {
 public:
  // Takes in rings whose codes became known or that were added; a second
  // ring of a stream already served is left out. *refused gets every ring
  // left out since the last call that asked ("NET.STA.LOC.CHA: path").
  void update(const std::vector<RingSource*>& sources, std::vector<std::string>* refused = nullptr);
  std::vector<std::unique_ptr<Station>>& all() { return stations_; }
  Station* of(const RingSource* ring);

 private:
  std::vector<std::unique_ptr<Station>> stations_;
  std::vector<const RingSource*> placed_, refused_;
  std::vector<std::string> unreported_;  // refused, not yet given to a caller that asked
};

}  // namespace seedlink
