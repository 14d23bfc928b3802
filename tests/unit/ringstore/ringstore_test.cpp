// The ring store through its C interface: what it stores comes back, in
// order, and the file is one the reader accepts and decodes; wrapping, finding
// by time (also wrapped, with late packets and clock steps), buffers, SOH
// records, reopening, damaged files and bad handles.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "basert.h"
#include "le.h"
#include "packets.h"
#include "rbf_reader.h"
#include "ringstore.h"
#include "steim1.h"
#include "yfile_record.h"

using namespace rstest;

namespace {

std::vector<uint8_t> buffer() { return std::vector<uint8_t>(RS_PACKET_SIZE, 0xEE); }

void addAll(RsRing* ring, uint32_t first, uint32_t last) {
  for (uint32_t s = first; s <= last; ++s) ASSERT_EQ(rsAddPacket(ring, packet(s).data()), RS_OK) << s;
}

// Sequences delivered by reading the ring from its oldest packet to its newest.
std::vector<uint32_t> readAllStamps(RsRing* ring) {
  std::vector<uint32_t> seen;
  auto b = buffer();
  for (uint32_t e = ring->oldestEntry, n = 0; n < rsGetPacketCount(ring); ++n, e = (e + 1) % (ring->maxEntry + 1)) {
    EXPECT_EQ(rsReadPacket(ring, b.data(), static_cast<int32_t>(e)), RS_OK);
    seen.push_back(stampOf(b.data()));
  }
  return seen;
}

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t s = first; s <= last; ++s) v.push_back(s);
  return v;
}

// What the reader makes of the file: head, tail and the stamps of the blocks
// from tail to head, each of which must also decode.
struct ReaderView {
  bool opened = false;
  uint32_t head = 0, tail = 0, max = 0, startTime = 0, sampleCount = 0;
  std::vector<uint32_t> stamps;
};

ReaderView readerView(const std::string& path, uint32_t packets) {
  ReaderView v;
  rbf::ReaderState* s = nullptr;
  if (rbf::openReader(path.c_str(), &s) != rbf::OpenResult::Ok) return v;
  v.opened = true;
  v.head = s->ulHeadIndex;
  v.tail = s->ulTailIndex;
  v.max = s->ulMaxIndex;
  uint8_t header[rbf::FILE_HEADER_SIZE];
  if (rbf::readFileHeader(s, header)) {
    v.startTime = rbf::startTimeOf(header);
    v.sampleCount = LE_GET(header, rbf::FileHeader, ulSampleCount);
  }
  uint8_t block[rbf::XBLOCK_SIZE];
  int32_t samples[rbf::kSampleCapacity];
  for (uint32_t i = 0, at = v.tail; i < packets; ++i, at = (at + 1) % (v.max + 1)) {
    if (rbf::readXBlock(s, at, block) != 0) break;
    const uint16_t n = rbf::decodeXBlock(samples, block);
    const auto original = packet(stampOf(block));
    int32_t expected[rbf::kSampleCapacity];
    EXPECT_EQ(rbf::decodeXBlock(expected, original.data()), n);
    EXPECT_EQ(0, std::memcmp(samples, expected, sizeof(int32_t) * rbf::usableSamples(n)));
    v.stamps.push_back(stampOf(block));
  }
  rbf::closeReader(s);
  return v;
}

// Checks that the reader sees a ring of max + 1 slots holding packets first to
// last, the oldest in slot tail: head, tail, the blocks (each decoded), and the
// header's start time and sample count. No packets (last < first): no blocks.
void expectReaderSees(const std::string& path, uint32_t max, uint32_t tail, uint32_t first, uint32_t last) {
  const uint32_t count = last >= first ? last - first + 1 : 0;
  const ReaderView v = readerView(path, count == 0 ? max + 1 : count);
  if (count == 0) {
    EXPECT_TRUE(v.stamps.empty());
    return;
  }
  ASSERT_TRUE(v.opened);
  EXPECT_EQ(v.max, max);
  EXPECT_EQ(v.tail, tail);
  EXPECT_EQ(v.head, (tail + count - 1) % (max + 1));
  EXPECT_EQ(v.stamps, range(first, last));
  EXPECT_EQ(v.startTime, kBaseTime + first * kSecondsPerPacket);
  uint32_t total = 0;
  for (uint32_t s = first; s <= last; ++s) total += samplesOf(packet(s).data());
  EXPECT_EQ(v.sampleCount, total);
}

// A ring of the store in a fresh file, opened through the C interface.
class StoreRing : public ::testing::Test {
 protected:
  std::string path = freshPath("ring");
  OpenRing r;
  void create(int32_t capacity, int32_t options = RS_CREATE_WRAP, int32_t labels = 4, int32_t cals = 3) {
    ASSERT_EQ(rsCreateRingBuffer(path.c_str(), capacity, 4096, labels, cals, &r.ring, options), RS_OK);
  }
  void reopen() {
    ASSERT_EQ(r.close(), RS_OK);
    ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r.ring, 0), RS_OK);
  }
};

}  // namespace

TEST_F(StoreRing, StoresPacketsInOrderAndTheReaderDecodesThem) {
  create(100);
  addAll(r.ring, 1, 30);
  EXPECT_EQ(rsGetPacketCount(r.ring), 30u);
  EXPECT_EQ(r.ring->maxEntry, 99u);
  EXPECT_EQ(r.ring->oldestEntry, 0u);
  EXPECT_EQ(r.ring->newestEntry, 29u);
  EXPECT_EQ(r.ring->newestSequence, 30u);
  EXPECT_EQ(readAllStamps(r.ring), range(1, 30));
  EXPECT_EQ(rsGetStartTime(r.ring), kBaseTime + 10);

  // While the writer still has the file open.
  expectReaderSees(path, 99, 0, 1, 30);

  auto b = buffer();
  EXPECT_EQ(rsReadPacket(r.ring, b.data(), 30), RS_NOT_FOUND);
  EXPECT_EQ(rsReadPacket(r.ring, b.data(), 100), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsReadPacket(r.ring, b.data(), -1), RS_BAD_ARGUMENT);
}

// The sample count of the file header is summed from the index at open; the
// ring's run crosses the end of the index here.
TEST_F(StoreRing, ReopenKeepsTheSampleCountOfAWrappedRing) {
  for (const uint32_t capacity : {1u, 6u, 37u}) {
    path = freshPath("samples");
    create(static_cast<int32_t>(capacity));
    addAll(r.ring, 1, 90);
    reopen();
    addAll(r.ring, 91, 91);
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    expectReaderSees(path, capacity - 1, 91 % capacity, 92 - capacity, 91);
    ASSERT_EQ(r.close(), RS_OK);
  }
}

TEST_F(StoreRing, WrapsOverTheOldestOrRefusesWhenFull) {
  create(10);
  addAll(r.ring, 1, 25);
  EXPECT_EQ(rsGetPacketCount(r.ring), 10u);
  EXPECT_EQ(r.ring->oldestEntry, 5u);
  EXPECT_EQ(r.ring->newestEntry, 4u);
  EXPECT_EQ(readAllStamps(r.ring), range(16, 25));
  EXPECT_EQ(rsGetStartTime(r.ring), kBaseTime + 160);
  expectReaderSees(path, 9, 5, 16, 25);

  ASSERT_EQ(rsSetWrap(r.ring, 0), RS_OK);
  EXPECT_EQ(rsAddPacket(r.ring, packet(26).data()), RS_FULL);
  EXPECT_EQ(rsSetWrap(r.ring, 2), RS_BAD_ARGUMENT);
  reopen();  // the wrap flag is kept in the file
  EXPECT_EQ(rsAddPacket(r.ring, packet(26).data()), RS_FULL);
  EXPECT_EQ(readAllStamps(r.ring), range(16, 25));
}

TEST_F(StoreRing, ReadNextWalksFromTheOldestAndSkipsWhatWasDropped) {
  create(8);
  addAll(r.ring, 1, 5);
  auto b = buffer();
  ASSERT_EQ(rsSetReadBuffer(r.ring, 3), RS_OK);
  std::vector<uint32_t> seen;
  while (rsReadNextPacket(r.ring, b.data()) == RS_OK) seen.push_back(stampOf(b.data()));
  EXPECT_EQ(seen, range(1, 5));
  EXPECT_EQ(rsGetLastExtracted(r.ring), 4u);
  EXPECT_EQ(rsReadNextPacket(r.ring, b.data()), RS_NOT_FOUND);
  addAll(r.ring, 6, 20);  // packets 1-12 are gone, the read cache is stale
  ASSERT_EQ(rsReadNextPacket(r.ring, b.data()), RS_OK);
  EXPECT_EQ(stampOf(b.data()), 13u);
  EXPECT_EQ(b, packet(13));
}

TEST_F(StoreRing, SequenceAndSlotsSurviveReopenAndReset) {
  create(6);
  addAll(r.ring, 1, 9);
  reopen();
  EXPECT_EQ(r.ring->newestSequence, 9u);
  EXPECT_EQ(readAllStamps(r.ring), range(4, 9));
  ASSERT_EQ(rsResetRingBuffer(r.ring), RS_OK);
  EXPECT_EQ(rsGetPacketCount(r.ring), 0u);
  EXPECT_EQ(r.ring->newestSequence, 9u);
  auto b = buffer();
  EXPECT_EQ(rsReadNextPacket(r.ring, b.data()), RS_NOT_FOUND);
  EXPECT_EQ(rsFindFirstPacket(r.ring, b.data(), 0, 0xFFFFFFFFu), RS_NOT_FOUND);
  addAll(r.ring, 10, 11);
  reopen();
  EXPECT_EQ(readAllStamps(r.ring), range(10, 11));
  EXPECT_EQ(r.ring->oldestEntry, 0u);
  EXPECT_EQ(r.ring->newestSequence, 11u);
  // Open with mode 1 empties the ring.
  ASSERT_EQ(r.close(), RS_OK);
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r.ring, 1), RS_OK);
  EXPECT_EQ(rsGetPacketCount(r.ring), 0u);
}

// Find by time: (from, to) window -> stamps delivered by find first + next.
struct Window {
  uint32_t from, to;
  std::vector<uint32_t> expected;
};

std::vector<uint32_t> findAll(RsRing* ring, uint32_t from, uint32_t to) {
  std::vector<uint32_t> seen;
  auto b = buffer();
  for (RsStatus s = rsFindFirstPacket(ring, b.data(), from, to); s == RS_OK && seen.size() < 100;
       s = rsFindNextPacket(ring, b.data(), from, to))
    seen.push_back(stampOf(b.data()));
  return seen;
}

TEST_F(StoreRing, FindsByTimeInAWrappedRing) {
  create(50);
  addAll(r.ring, 1, 120);  // holds 71..120: starts kBaseTime + 710 .. +1200, each 9.5 s long
  const uint32_t t0 = kBaseTime;
  const std::vector<Window> cases = {
      {t0 + 800, t0 + 830, {80, 81, 82, 83}},  // starts exactly on a packet
      {t0 + 805, t0 + 825, {80, 81, 82}},      // from falls inside packet 80
      {t0 + 809, t0 + 811, {80, 81}},          // from in the last half second of 80
      {t0 + 809, t0 + 809, {80}},              // one second, inside packet 80
      {0, t0 + 725, {71, 72}},                 // from before everything held
      {t0 + 1195, 0xFFFFFFFFu, {119, 120}},    // to past everything
      {t0 + 1300, t0 + 1400, {}},              // after the newest
      {0, t0 + 100, {}},                       // only dropped packets lie there
  };
  for (const Window& w : cases) EXPECT_EQ(findAll(r.ring, w.from, w.to), w.expected) << w.from - t0;
  auto b = buffer();
  EXPECT_EQ(rsFindFirstPacket(r.ring, b.data(), 10, 9), RS_BAD_ARGUMENT);
  uint32_t t = 0;
  ASSERT_EQ(rsGetIndexTime(r.ring, static_cast<int32_t>(r.ring->oldestEntry), &t), RS_OK);
  EXPECT_EQ(t, t0 + 710);
}

// A ring whose open reads only the ends of its index (the rest as finds and
// reads touch it): finds, reads and the header's sample count come out as
// with the whole index read, in time order (found by halving) and with a
// late packet in the ring (the whole index read for it), and after adds
// that drop the oldest packets across chunks of the index.
TEST_F(StoreRing, AnOpenReadingTheIndexLazilyFindsAndCountsAsBefore) {
  constexpr uint32_t kSlots = 3000;
  const uint32_t t0 = kBaseTime;
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "a late packet" : "in time order");
    path = freshPath("lazy");
    create(kSlots);
    addAll(r.ring, 1, 2999);
    ASSERT_EQ(rsAddPacket(r.ring, packet(3000, late ? t0 + 7005 : -1).data()), RS_OK);
    const std::vector<Window> windows = {
        {t0 + 7000, t0 + 7010, late ? std::vector<uint32_t>{700, 701, 3000} : std::vector<uint32_t>{700, 701}},
        {t0 + 25000, t0 + 25015, {2500, 2501}},
        {0, t0 + 15, {1}},
        {t0 + 29990, 0xFFFFFFFFu, late ? std::vector<uint32_t>{2999} : std::vector<uint32_t>{2999, 3000}},
    };
    reopen();
    for (const Window& w : windows) EXPECT_EQ(findAll(r.ring, w.from, w.to), w.expected) << w.from - t0;
    uint32_t t = 0;
    ASSERT_EQ(rsGetIndexTime(r.ring, 1500, &t), RS_OK);
    EXPECT_EQ(t, t0 + 15010);
    reopen();
    addAll(r.ring, 3001, 3600);  // drops packets 1 to 600
    EXPECT_EQ(findAll(r.ring, t0 + 7000, t0 + 7010), windows[0].expected);
    EXPECT_EQ(findAll(r.ring, 0, t0 + 6015), (std::vector<uint32_t>{601}));
    ASSERT_EQ(r.close(), RS_OK);
    if (!late) expectReaderSees(path, kSlots - 1, 600, 601, 3600);
    ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r.ring, 0), RS_OK);
    EXPECT_EQ(readAllStamps(r.ring), range(601, 3600));
    EXPECT_EQ(findAll(r.ring, t0 + 7000, t0 + 7010), windows[0].expected);
    ASSERT_EQ(r.close(), RS_OK);
  }
}

TEST_F(StoreRing, FindsLatePacketsAndPacketsBehindAClockStep) {
  create(40);
  addAll(r.ring, 1, 10);  // 10..100 s
  ASSERT_EQ(rsSetInsertBuffer(r.ring, 4), RS_OK);
  // A late packet (sent again after a gap) and a broken clock far back.
  ASSERT_EQ(rsInsertPacket(r.ring, packet(11, kBaseTime + 45).data(), 3600), RS_OK);
  EXPECT_EQ(rsInsertPacket(r.ring, packet(99, kBaseTime - 100000).data(), 3600), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsGetPacketCount(r.ring), 10u);  // still in the insert buffer
  ASSERT_EQ(rsFlushInsertBuffer(r.ring), RS_OK);
  // The clock steps back by 50 s: packets 12.. repeat times 60, 70, ...
  for (uint32_t s = 12; s <= 16; ++s)
    ASSERT_EQ(rsAddPacket(r.ring, packet(s, kBaseTime + 60.0 + (s - 12) * 10).data()), RS_OK);
  const uint32_t t0 = kBaseTime;
  EXPECT_EQ(findAll(r.ring, t0 + 40, t0 + 50), (std::vector<uint32_t>{4, 5, 11}));
  EXPECT_EQ(findAll(r.ring, t0 + 60, t0 + 70), (std::vector<uint32_t>{6, 7, 12, 13}));
  EXPECT_EQ(findAll(r.ring, t0 + 95, t0 + 101), (std::vector<uint32_t>{9, 10, 16}));
  reopen();  // the late packets are recognised again from the index
  EXPECT_EQ(findAll(r.ring, t0 + 40, t0 + 50), (std::vector<uint32_t>{4, 5, 11}));
  EXPECT_EQ(findAll(r.ring, t0 + 60, t0 + 70), (std::vector<uint32_t>{6, 7, 12, 13}));
}

// Adds after a reopen, before any find: the running maximum of times and the
// late packets are built from the index when the first find needs them, the
// packets added meanwhile (one of them late, one wrapping over the oldest)
// with the rest.
TEST_F(StoreRing, FindsWhatWasAddedAfterAReopenBeforeTheFirstFind) {
  create(12);
  addAll(r.ring, 1, 10);  // 10..100 s
  reopen();
  ASSERT_EQ(rsAddPacket(r.ring, packet(11, kBaseTime + 45).data()), RS_OK);  // late
  for (uint32_t s = 12; s <= 13; ++s)
    ASSERT_EQ(rsAddPacket(r.ring, packet(s, kBaseTime + 100.0 + (s - 11) * 10).data()), RS_OK);
  const uint32_t t0 = kBaseTime;
  EXPECT_EQ(findAll(r.ring, t0 + 40, t0 + 50), (std::vector<uint32_t>{4, 5, 11}));
  EXPECT_EQ(findAll(r.ring, t0 + 105, t0 + 125), (std::vector<uint32_t>{12, 13}));
  EXPECT_EQ(findAll(r.ring, t0 + 10, t0 + 25), (std::vector<uint32_t>{2}));  // 1 went for 13
}

TEST_F(StoreRing, FindsALatePacketByATimeInsideIt) {
  create(40);
  for (uint32_t s = 1; s <= 5; ++s) ASSERT_EQ(rsAddPacket(r.ring, packet(s, kBaseTime + 100.0 * s).data()), RS_OK);
  auto late = packet(6, kBaseTime + 10);  // 10 to 12.4 s, long before the packets in order
  LE_SET(late.data(), rbf::XBlockHeader, dEndTime, kBaseTime + 12.4);
  ASSERT_EQ(rsInsertPacket(r.ring, late.data(), 0), RS_OK);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(findAll(r.ring, kBaseTime + 11, kBaseTime + 11), (std::vector<uint32_t>{6})) << round;
    EXPECT_EQ(findAll(r.ring, kBaseTime + 12, kBaseTime + 150), (std::vector<uint32_t>{1, 6})) << round;
    EXPECT_EQ(findAll(r.ring, kBaseTime + 13, kBaseTime + 50), (std::vector<uint32_t>{})) << round;
    reopen();
  }
}

TEST_F(StoreRing, TurningWrapOffFirstWritesOutWhatWasAcceptedUnderWrap) {
  create(5);
  addAll(r.ring, 1, 5);
  ASSERT_EQ(rsSetAppendBuffer(r.ring, 4, 0), RS_OK);
  addAll(r.ring, 6, 8);  // accepted while the full ring wraps
  ASSERT_EQ(rsSetWrap(r.ring, 0), RS_OK);
  EXPECT_EQ(readAllStamps(r.ring), range(4, 8));
  EXPECT_EQ(rsAddPacket(r.ring, packet(9).data()), RS_FULL);
  EXPECT_EQ(rsFlushAppendBuffer(r.ring), RS_OK);
  reopen();
  EXPECT_EQ(readAllStamps(r.ring), range(4, 8));
  EXPECT_EQ(rsAddPacket(r.ring, packet(9).data()), RS_FULL);
}

TEST_F(StoreRing, BufferedPacketsCountOnceWrittenOut) {
  create(100);
  ASSERT_EQ(rsSetAppendBuffer(r.ring, 8, 0), RS_OK);
  addAll(r.ring, 1, 5);
  EXPECT_EQ(rsGetPacketCount(r.ring), 0u);
  expectReaderSees(path, 99, 0, 1, 0);
  ASSERT_EQ(rsFlushAppendBuffer(r.ring), RS_OK);
  EXPECT_EQ(rsGetPacketCount(r.ring), 5u);
  addAll(r.ring, 6, 13);  // the eighth fills the buffer and writes it out
  EXPECT_EQ(rsGetPacketCount(r.ring), 13u);
  addAll(r.ring, 14, 15);
  ASSERT_EQ(r.close(), RS_OK);  // close writes out the rest
  ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r.ring, 0), RS_OK);
  EXPECT_EQ(readAllStamps(r.ring), range(1, 15));
  expectReaderSees(path, 99, 0, 1, 15);
  EXPECT_EQ(rsSetAppendBuffer(r.ring, 1025, 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsSetAppendBuffer(r.ring, 4, 2), RS_BAD_ARGUMENT);
}

TEST_F(StoreRing, BufferLargerThanTheRingWrapsWithinOneWriteOut) {
  create(5);
  ASSERT_EQ(rsSetAppendBuffer(r.ring, 12, 1), RS_OK);
  addAll(r.ring, 1, 12);
  EXPECT_EQ(readAllStamps(r.ring), range(8, 12));
  expectReaderSees(path, 4, 2, 8, 12);
}

TEST_F(StoreRing, RefusesMalformedPacketsAndArguments) {
  create(10);
  auto p = packet(1);
  LE_SET(p.data(), rbf::XBlockHeader, usNumberOfSamples, uint16_t{3773});
  EXPECT_EQ(rsAddPacket(r.ring, p.data()), RS_BAD_ARGUMENT);
  p = packet(1);
  LE_SET(p.data(), rbf::XBlockHeader, dStartTime, std::nan(""));
  EXPECT_EQ(rsAddPacket(r.ring, p.data()), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsAddPacket(r.ring, nullptr), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsGetPacketCount(r.ring), 0u);

  RsRing* h = reinterpret_cast<RsRing*>(0x1234);
  const std::string other = freshPath("args");
  struct Create {
    int32_t capacity, packetSize, labels, cals, options;
    RsStatus expected;
  };
  for (const Create& c : std::vector<Create>{{0, 4096, 0, 0, 0, RS_BAD_ARGUMENT},
                                             {523001, 4096, 0, 0, 0, RS_BAD_ARGUMENT},
                                             {10, 512, 0, 0, 0, RS_BAD_ARGUMENT},
                                             {10, 0, 17, 0, 0, RS_BAD_ARGUMENT},
                                             {10, 0, 0, 9, 0, RS_BAD_ARGUMENT},
                                             {10, 0, 0, 0, 4, RS_BAD_ARGUMENT}}) {
    EXPECT_EQ(rsCreateRingBuffer(other.c_str(), c.capacity, c.packetSize, c.labels, c.cals, &h, c.options), c.expected);
    EXPECT_EQ(h, reinterpret_cast<RsRing*>(0x1234));  // not written on failure
  }
  EXPECT_EQ(rsCreateRingBuffer(path.c_str(), 10, 0, 0, 0, &h, 0), RS_BAD_ARGUMENT);  // exists
  EXPECT_EQ(rsCreateRingBuffer(nullptr, 10, 0, 0, 0, &h, 0), RS_BAD_ARGUMENT);
  EXPECT_EQ(rsOpenRingBuffer(other.c_str(), &h, 0), RS_NOT_FOUND);
  EXPECT_EQ(rsCreateRingBuffer((other + ".d/x").c_str(), 10, 0, 0, 0, &h, 0), RS_NOT_FOUND);
}

TEST_F(StoreRing, KeepsSohLabelsAndCalibrationsAndDescribesTheSensor) {
  create(10, RS_CREATE_WRAP, 2, 2);
  uint8_t label[RS_SOH_LABEL_SIZE] = "battery voltage [V]";
  ASSERT_EQ(rsAddSohLabel(r.ring, 1, label), RS_OK);
  EXPECT_EQ(rsAddSohLabel(r.ring, 2, label), RS_BAD_ARGUMENT);
  RsCalRecord cal{};
  for (uint32_t i = 1; i <= 3; ++i) {
    cal.time = kBaseTime + i;
    cal.sensitivity = 1.5e9f * static_cast<float>(i);
    cal.sensitivityFreq = 1.0f;
    cal.latitude = 49.0619f;
    std::memcpy(cal.responseName, "STS2", 4);
    std::strcpy(cal.sensorType, "STS-2");
    std::strcpy(cal.sensitivityUnits, "counts/(m/s)");
    ASSERT_EQ(rsAddSohCal(r.ring, reinterpret_cast<uint8_t*>(&cal)), RS_OK);
  }
  addAll(r.ring, 1, 3);
  reopen();
  uint8_t got[RS_SOH_LABEL_SIZE];
  ASSERT_EQ(rsReadSohLabel(r.ring, 1, got), RS_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(got), "battery voltage [V]");
  EXPECT_EQ(rsReadSohLabel(r.ring, 0, got), RS_NOT_FOUND);
  RsCalRecord back{};
  ASSERT_EQ(rsReadSohCal(r.ring, 0, reinterpret_cast<uint8_t*>(&back)), RS_OK);
  EXPECT_EQ(back.time, kBaseTime + 3);
  ASSERT_EQ(rsReadSohCal(r.ring, 1, reinterpret_cast<uint8_t*>(&back)), RS_OK);
  EXPECT_EQ(back.time, kBaseTime + 2);
  EXPECT_EQ(rsReadSohCal(r.ring, 2, reinterpret_cast<uint8_t*>(&back)), RS_NOT_FOUND);  // two kept

  // The file header, and so the Y-file header, describes station and sensor.
  void* record = BASE_ALLOC(52);
  ASSERT_EQ(rsReadYFileHeader(r.ring, record), RS_OK);
  const auto* si = reinterpret_cast<const yfile::StationInfo*>(yfile::sectionOf(record, yfile::kStationInfo));
  const auto* sl = reinterpret_cast<const yfile::StationLocation*>(yfile::sectionOf(record, yfile::kStationLocation));
  const auto* sp =
      reinterpret_cast<const yfile::StationParameters*>(yfile::sectionOf(record, yfile::kStationParameters));
  const auto* rs = reinterpret_cast<const yfile::Response*>(yfile::sectionOf(record, yfile::kResponse));
  const auto* id =
      reinterpret_cast<const yfile::FileIdentification*>(yfile::sectionOf(record, yfile::kFileIdentification));
  ASSERT_TRUE(si && sl && sp && rs && id && yfile::sectionOf(record, yfile::kReserved8) &&
              yfile::sectionOf(record, yfile::kReserved9));
  EXPECT_EQ(std::string(si->stationId, 10), "KRUC 00HHZ");
  EXPECT_STREQ(si->networkId, "CZ");
  EXPECT_STREQ(si->sensorType, "STS-2");
  EXPECT_FLOAT_EQ(sl->latitude, 49.0619f);
  EXPECT_FLOAT_EQ(sp->sensitivity, 4.5e9f);
  EXPECT_FLOAT_EQ(sp->sampleRate, 100.0f);
  EXPECT_STREQ(sp->sensitivityUnits, "counts/(m/s)");
  EXPECT_EQ(sp->u, 'U');
  EXPECT_STREQ(rs->responseFile, "STS2.rsp");
  EXPECT_STREQ(id->formatName, "YFILE");
  EXPECT_STREQ(id->formatVersion, "5.0");
  for (unsigned slot : {0u, 1u, 2u, 3u, 11u, 12u}) EXPECT_EQ(yfile::sectionOf(record, slot), nullptr);
  rsReleaseYFileHeader(record);
}

TEST(RingHandle, ZeroHandleIsRefusedEverywhereAndTouchesNothing) {
  uint8_t b[RS_PACKET_SIZE] = {};
  uint32_t t = 77;
  EXPECT_EQ(rsCloseRingBuffer(nullptr), RS_BAD_HANDLE);
  EXPECT_EQ(rsResetRingBuffer(nullptr), RS_BAD_HANDLE);
  EXPECT_EQ(rsReadInfo(nullptr), RS_BAD_HANDLE);
  EXPECT_EQ(rsFlushAppendBuffer(nullptr), RS_BAD_HANDLE);
  EXPECT_EQ(rsFlushInsertBuffer(nullptr), RS_BAD_HANDLE);
  EXPECT_EQ(rsSetWrap(nullptr, 1), RS_BAD_HANDLE);
  EXPECT_EQ(rsSetAppendBuffer(nullptr, 1, 0), RS_BAD_HANDLE);
  EXPECT_EQ(rsSetInsertBuffer(nullptr, 1), RS_BAD_HANDLE);
  EXPECT_EQ(rsSetReadBuffer(nullptr, 1), RS_BAD_HANDLE);
  EXPECT_EQ(rsSetIndexBuffer(nullptr, 0), RS_BAD_HANDLE);
  EXPECT_EQ(rsAddPacket(nullptr, b), RS_BAD_HANDLE);
  EXPECT_EQ(rsInsertPacket(nullptr, b, 0), RS_BAD_HANDLE);
  EXPECT_EQ(rsReadPacket(nullptr, b, 0), RS_BAD_HANDLE);
  EXPECT_EQ(rsReadNextPacket(nullptr, b), RS_BAD_HANDLE);
  EXPECT_EQ(rsFindFirstPacket(nullptr, b, 0, 1), RS_BAD_HANDLE);
  EXPECT_EQ(rsFindNextPacket(nullptr, b, 0, 1), RS_BAD_HANDLE);
  EXPECT_EQ(rsGetIndexTime(nullptr, 0, &t), RS_BAD_HANDLE);
  EXPECT_EQ(rsAddSohLabel(nullptr, 0, b), RS_BAD_HANDLE);
  EXPECT_EQ(rsReadSohLabel(nullptr, 0, b), RS_BAD_HANDLE);
  EXPECT_EQ(rsAddSohCal(nullptr, b), RS_BAD_HANDLE);
  EXPECT_EQ(rsReadSohCal(nullptr, 0, b), RS_BAD_HANDLE);
  RsRecovery recovery{};
  EXPECT_EQ(rsGetRecovery(nullptr, &recovery), RS_BAD_HANDLE);
  EXPECT_EQ(rsGetPacketSize(nullptr), 0);
  EXPECT_EQ(rsGetPacketCount(nullptr), 0u);
  EXPECT_EQ(rsGetStartTime(nullptr), 0u);
  EXPECT_EQ(t, 77u);
  for (uint8_t x : b) ASSERT_EQ(x, 0);
  // A failed read of a Y-file header leaves a record that can be released.
  void* record = BASE_ALLOC(52);
  std::memset(record, 0xA5, 52);
  EXPECT_EQ(rsReadYFileHeader(nullptr, record), RS_BAD_HANDLE);
  for (unsigned slot = 0; slot < 13; ++slot) EXPECT_EQ(yfile::sectionOf(record, slot), nullptr);
  rsReleaseYFileHeader(record);
}

// Every status has a text of its own; so has every reason a recovery cuts for.
TEST(StatusText, NamesEveryStatusAndEveryCutReason) {
  std::set<std::string> texts;
  for (RsStatus s = RS_OK; s <= RS_NO_MEMORY; ++s) texts.insert(rsStatusText(s));
  EXPECT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts.count(rsStatusText(99)), 0u);
  EXPECT_STREQ(rsStatusText(99), "unknown status");
  std::set<std::string> reasons;
  for (uint32_t bit = RS_CUT_UNSYNCED_TORN; bit <= RS_CUT_OLDER_RECORD; bit <<= 1) reasons.insert(rsCutReasonText(bit));
  EXPECT_EQ(reasons.size(), 5u);
  EXPECT_EQ(reasons.count(rsCutReasonText(3)), 0u);
}

// The operation the system refused, and its error, for the message.
TEST(StatusText, TheSystemsRefusalIsKeptForTheMessage) {
  const std::string missing = freshPath("missing") + ".folder/ring.rbf";
  RsRing* r = nullptr;
  ASSERT_EQ(rsCreateRingBuffer(missing.c_str(), 4, 0, 0, 0, &r, 0), RS_NOT_FOUND);
  const char* operation = nullptr;
  int32_t error = 0;
  rsLastSystemError(&operation, &error);
  ASSERT_NE(operation, nullptr);
  EXPECT_STREQ(operation, "open");
#ifdef _WIN32
  EXPECT_EQ(error, 3);  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_EQ(error, ENOENT);
#endif
  rsLastSystemError(nullptr, nullptr);  // null arguments are fine
}
