// What a find by time delivers, worked out from the ring's packets alone:
// a packet is late when it starts before one stored before it did; a window
// [from, to] takes the first packet that starts in it or runs into it from
// before, then those after it in storage order, late ones by their own start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rstest {

struct PacketTimes {
  uint32_t stamp;
  double start, end;
};

// The stamps rsFindFirstPacket and then rsFindNextPacket deliver, in order
// (at most `limit`), for the packets of a ring oldest first.
std::vector<uint32_t> expectedFinds(const std::vector<PacketTimes>& ring, uint32_t from, uint32_t to,
                                    size_t limit = 100);

}  // namespace rstest
