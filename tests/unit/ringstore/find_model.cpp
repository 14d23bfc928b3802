#include "find_model.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace rstest {
namespace {

// The index keeps a start in whole seconds.
uint32_t indexTime(double start) {
  return start <= 0 ? 0u : start >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::floor(start));
}

struct Model {
  std::vector<uint32_t> time;
  std::vector<double> end;
  std::vector<bool> late;  // started before a packet stored before it

  explicit Model(const std::vector<PacketTimes>& ring) {
    uint32_t highest = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
      time.push_back(indexTime(ring[i].start));
      end.push_back(std::max(ring[i].end, ring[i].start));
      late.push_back(i > 0 && time[i] < highest);
      highest = std::max(highest, time[i]);
    }
  }
  size_t size() const { return time.size(); }
  // The first packet that starts at `from` or later (before it, all started earlier).
  size_t firstStartingFrom(uint32_t from) const {
    size_t p = 0;
    while (p < size() && time[p] < from) ++p;
    return p;
  }
  // From `s`: the packets in storage order up to the first starting after
  // `to`, then the late ones behind it that start in the window or run into it.
  std::optional<size_t> scan(size_t s, uint32_t from, uint32_t to) const {
    size_t q = s;
    for (; q < size() && time[q] <= to; ++q)
      if (time[q] >= from) return q;
    for (size_t r = q; r < size(); ++r)
      if (late[r] && time[r] <= to && (time[r] >= from || end[r] >= from)) return r;
    return std::nullopt;
  }
};

}  // namespace

std::vector<uint32_t> expectedFinds(const std::vector<PacketTimes>& ring, uint32_t from, uint32_t to, size_t limit) {
  const Model m(ring);
  std::vector<uint32_t> out;
  const size_t p = m.firstStartingFrom(from);
  std::optional<size_t> at;
  if (p > 0 && m.end[p - 1] >= from)
    at = p - 1;
  else
    at = m.scan(p, from, to);
  while (at && out.size() < limit) {
    out.push_back(ring[*at].stamp);
    at = m.scan(std::max(*at + 1, p), from, to);
  }
  return out;
}

}  // namespace rstest
