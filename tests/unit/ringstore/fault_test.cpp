// Random traces of the store's operations on a simulated disk (sim_disk.h):
// every state a process crash or a power loss could leave behind is reopened
// and checked, and writes and syncs fail as a full or broken disk fails them.
// A state passes when it opens, holds one run of packets exactly as they
// were stored, holds every packet that a completed flush, close, reset or
// synced write-out acknowledged (for a process crash: every packet written
// out) unless later packets took its slot, names no sequence above any ever
// committed nor below one acknowledged, and the reader accepts the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

#include "find_model.h"
#include "le.h"
#include "packets.h"
#include "rbf_layout.h"
#include "rbf_reader.h"
#include "ring.h"
#include "sim_disk.h"

using ringstore::Ring;
using namespace rstest;

namespace {

// What the writer could count on once `ops` operations were recorded.
struct Ack {
  size_t ops;
  uint64_t durable;  // newest sequence safe from a power loss
  uint64_t written;  // newest sequence safe from a crash of the process
  uint64_t floor;    // sequences below it were dropped (by a reset, or out of the ring)
};

struct Trace {
  std::string path;
  uint32_t capacity = 0;
  std::map<uint32_t, std::vector<uint8_t>> packets;  // by stamp
  std::map<uint64_t, uint32_t> stampOfSeq;           // as committed
  std::vector<Ack> acks;
  uint64_t maxSeq = 0;
};

constexpr RsStatus kAllowed[] = {RS_OK, RS_FULL, RS_IO_ERROR, RS_NOT_FOUND, RS_BAD_ARGUMENT};

class Driver {
 public:
  Driver(Trace& t, uint32_t seed) : t_(t), rng_(seed) {}
  ~Driver() { drop(); }

  bool create(uint64_t startSequence) {
    Ring* r = nullptr;
    if (Ring::create(t_.path.c_str(), static_cast<int32_t>(t_.capacity), 0, 2, 2, RS_CREATE_WRAP, &r) != RS_OK)
      return false;
    r_ = r;
    if (startSequence > 0) {
      // A ring that has stored this many packets before (the numbering
      // survives a reset).
      if (r_->resetAsAfter(startSequence) != RS_OK) return false;
      current_.floor = startSequence + 1;
    }
    acknowledge(true, 0);
    return true;
  }

  // One random operation; false when the trace should end.
  void step() {
    const int pick = std::uniform_int_distribution<int>(0, 99)(rng_);
    const uint64_t before = r_ ? r_->committed().newestSeq : 0;
    const bool syncedWriteOuts = r_ && r_->syncsEachWriteOut();  // as the operation finds it
    const uint32_t countBefore = r_ ? r_->committed().count : 0;
    bool syncs = false;  // a success makes every committed packet durable
    RsStatus s = RS_OK;
    const uint64_t callsBefore = simdisk::callsSoFar();
    if (r_ == nullptr) {
      s = reopenOnly();
      syncs = true;
    } else if (pick < 45) {
      s = r_->add(newPacket(false).data());
    } else if (pick < 55) {
      s = r_->insert(newPacket(true).data(), 0);
    } else if (pick < 63) {
      s = r_->flushAppended();
      syncs = true;
    } else if (pick < 67) {
      s = r_->flushInserted();
      syncs = true;
    } else if (pick < 73) {
      static constexpr int32_t kSizes[] = {0, 0, 1, 3, 7, 16, 64};
      const int32_t n = kSizes[std::uniform_int_distribution<int>(0, 6)(rng_)];
      const bool each = std::uniform_int_distribution<int>(0, 2)(rng_) == 0;
      s = r_->setAppendBuffer(n, each);
    } else if (pick < 77) {
      s = r_->setInsertBuffer(std::uniform_int_distribution<int32_t>(0, 5)(rng_));
    } else if (pick < 82) {
      s = r_->setWrap(std::uniform_int_distribution<int32_t>(0, 1)(rng_));
    } else if (pick < 84) {
      // From its first write on, the reset may have happened.
      current_.floor = r_->committed().newestSeq + 1;
      pushAck();
      s = r_->reset();
      syncs = true;
    } else if (pick < 88) {
      s = r_->reload();
      syncs = true;
    } else {
      const RsStatus c = closeRing();
      s = c != RS_OK ? c : reopenOnly();
      syncs = true;
    }
    const bool faulted = simdisk::faultFired() && simdisk::callsSoFar() > callsBefore && !faultSeen_;
    if (faulted) {
      faultSeen_ = true;
      EXPECT_EQ(s, RS_IO_ERROR) << "a write or sync failed under operation " << pick;
      // The file layer kept what failed, for the message.
      const ringstore::FileFailure why = ringstore::StoreFile::lastFailureInProcess();
      EXPECT_TRUE(why.operation != nullptr && why.systemError != 0) << pick;
    }
    EXPECT_NE(std::find(std::begin(kAllowed), std::end(kAllowed), s), std::end(kAllowed)) << s;
    if (s != RS_OK || r_ == nullptr) return;
    if (pick >= 84 && pick < 88 && !faultSeen_) {  // a reload on an intact file loses nothing
      EXPECT_TRUE(r_->committed().newestSeq == before && r_->committed().count == countBefore) << "reload lost packets";
    }
    const bool wroteOut = r_->committed().newestSeq != before;
    acknowledge(syncs || (wroteOut && syncedWriteOuts), before);
  }

  // Ends the trace as the writer would: the fault is gone, the file is reopened.
  void recover() {
    simdisk::clearFault();
    if (r_ != nullptr) closeRing();
    if (reopenOnly() == RS_OK) acknowledge(true, 0);
  }

  bool open() const { return r_ != nullptr; }

 private:
  RsStatus closeRing() {
    const RsStatus s = r_->close();
    if (s == RS_OK) current_.durable = current_.written = std::max(current_.written, r_->committed().newestSeq);
    if (s == RS_OK) pushAck();
    drop();
    return s;
  }
  RsStatus reopenOnly() {
    Ring* r = nullptr;
    const RsStatus s = Ring::open(t_.path.c_str(), 0, &r);
    if (s == RS_OK) r_ = r;
    return s;
  }
  void drop() {
    delete r_;
    r_ = nullptr;
  }

  std::vector<uint8_t> newPacket(bool late) {
    const uint32_t stamp = nextStamp_++;
    double start = time_;
    if (late) {
      start -= std::uniform_int_distribution<int>(5, 400)(rng_);
    } else {
      time_ += 10;
      start = time_;
    }
    auto p = packet(stamp, start);
    t_.packets[stamp] = p;
    return p;
  }

  // Learns the sequences committed since `before` and what is now safe.
  void acknowledge(bool durable, uint64_t before) {
    const uint64_t newest = r_->committed().newestSeq;
    t_.maxSeq = std::max(t_.maxSeq, newest);
    uint8_t b[RS_PACKET_SIZE];
    for (uint64_t seq = std::max(before + 1, newest - r_->committed().count + 1);
         seq <= newest && r_->committed().count > 0; ++seq) {
      const uint32_t slot =
          static_cast<uint32_t>((r_->committed().nextSlot + t_.capacity - 1 - (newest - seq)) % t_.capacity);
      ASSERT_EQ(r_->readPacket(b, static_cast<int32_t>(slot)), RS_OK);
      t_.stampOfSeq[seq] = stampOf(b);
    }
    current_.written = newest;
    if (durable) current_.durable = newest;
    current_.floor = std::max(current_.floor, newest - r_->committed().count + 1);
    pushAck();
  }
  void pushAck() {
    current_.ops = simdisk::file(t_.path).ops.size();
    t_.acks.push_back(current_);
  }

  Trace& t_;
  std::mt19937 rng_;
  Ring* r_ = nullptr;
  Ack current_{0, 0, 0, 0};
  uint32_t nextStamp_ = 1;
  double time_ = kBaseTime;
  bool faultSeen_ = false;
};

// Packets the store wrote into the data area before each operation (not a
// close's time bounds table in free slots).
std::vector<uint64_t> packetsWrittenBefore(const simdisk::File& f, uint32_t capacity) {
  const uint64_t lo = rbf::dataOffsetFor(capacity - 1), hi = ringstore::sealOffsetFor(capacity);
  std::vector<uint64_t> before(f.ops.size() + 1, 0);
  for (size_t i = 0; i < f.ops.size(); ++i) {
    const simdisk::Op& op = f.ops[i];
    const bool table = op.bytes.size() >= 4 && le::load<uint32_t>(op.bytes.data()) == ringstore::kTimesMagic;
    const bool data = op.kind == simdisk::Op::Write && op.offset >= lo && op.offset < hi && !table;
    before[i + 1] = before[i] + (data ? (op.bytes.size() + RS_PACKET_SIZE - 1) / RS_PACKET_SIZE : 0);
  }
  return before;
}

// The ways a crash state is made: a process crash, and a power loss on each
// device model.
struct CrashModel {
  const char* name;
  bool power;
  simdisk::DeviceModel device;
};
constexpr CrashModel kModels[] = {
    {"process crash", false, {}},
    {"power loss, torn sectors old or new", true, {512, simdisk::Tear::OldOrNew}},
    {"power loss, a torn sector garbled", true, {512, simdisk::Tear::Garbled}},
};
constexpr size_t kModelCount = std::size(kModels);

struct Tally {
  int states = 0;  // of every model
  int failed[kModelCount] = {};
  int statesOf[kModelCount] = {};
  std::string firstFailure[kModelCount];
  int fewestStates() const { return *std::min_element(std::begin(statesOf), std::end(statesOf)); }
  int failures() const { return std::accumulate(std::begin(failed), std::end(failed), 0); }
  std::string report() const {
    std::string out;
    for (size_t m = 0; m < kModelCount; ++m)
      out += std::string("\n  ") + kModels[m].name + ": " + std::to_string(failed[m]) + " of " +
             std::to_string(statesOf[m]) + " fail" + (failed[m] > 0 ? "; first: " + firstFailure[m] : "");
    return out;
  }
};

bool readerAccepts(const std::vector<uint8_t>& bytes) {
  static const std::string path = freshPath("fault-reader");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  rbf::ReaderState* s = nullptr;
  if (rbf::openReader(path.c_str(), &s) != rbf::OpenResult::Ok) return false;
  rbf::closeReader(s);
  return true;
}

// Checks one crash state; an empty string when it passes. The reader must
// accept the state as the crash left it, or, where a garbled sector may have
// hit the reader's records, once the store has reopened it.
std::string check(const Trace& t, const std::vector<uint8_t>& bytes, bool present, const Ack& ack,
                  const CrashModel& model, uint64_t lost, bool askReader) {
  // Packets written after the acknowledgement take the slots of the oldest.
  const bool power = model.power;
  const bool readerAfterOpen = model.device.tear == simdisk::Tear::Garbled;
  const uint64_t need = power ? ack.durable : ack.written;
  if (!present) return "the file is gone although a sync acknowledged it";
  if (askReader && !readerAfterOpen && !readerAccepts(bytes)) return "the reader refuses the file";
  simdisk::install("state", bytes);
  Ring* r = nullptr;
  const RsStatus s = Ring::open("state", 0, &r);
  if (s != RS_OK) return "open gives status " + std::to_string(s);
  std::unique_ptr<Ring> hold(r);
  const uint64_t newest = r->committed().newestSeq, oldest = newest - r->committed().count + 1;
  if (newest < need) return "newest " + std::to_string(newest) + " below acknowledged " + std::to_string(need);
  if (newest > t.maxSeq) return "newest " + std::to_string(newest) + " was never committed";
  if (r->handle()->newestSequence != static_cast<uint32_t>(newest)) return "the handle shows another newest sequence";
  const int64_t mustFrom = std::max<int64_t>(
      {1, static_cast<int64_t>(ack.floor), static_cast<int64_t>(ack.written + lost) - t.capacity + 1});
  if (mustFrom <= static_cast<int64_t>(need) && r->committed().count > 0 && static_cast<int64_t>(oldest) > mustFrom)
    return "acknowledged packets from " + std::to_string(mustFrom) + " to " + std::to_string(need) + " lost (oldest " +
           std::to_string(oldest) + ", newest " + std::to_string(newest) + ", lost " + std::to_string(lost) + ")";
  if (mustFrom <= static_cast<int64_t>(need) && r->committed().count == 0)
    return "acknowledged packets lost: the ring is empty (newest " + std::to_string(newest) + ", acknowledged " +
           std::to_string(mustFrom) + " to " + std::to_string(need) + ")";
  uint8_t b[RS_PACKET_SIZE];
  for (uint64_t seq = oldest; seq <= newest && r->committed().count > 0; ++seq) {
    if (r->readNext(b) != RS_OK) return "packet " + std::to_string(seq) + " unreadable";
    const auto it = t.packets.find(stampOf(b));
    if (it == t.packets.end() || !std::equal(it->second.begin(), it->second.end(), b))
      return "packet " + std::to_string(seq) + " was never written";
    const auto known = t.stampOfSeq.find(seq);
    if (known != t.stampOfSeq.end() && known->second != stampOf(b))
      return "sequence " + std::to_string(seq) + " names another packet";
  }
  if (r->close() != RS_OK) return "close fails";
  if (askReader && readerAfterOpen && !readerAccepts(simdisk::file("state").content))
    return "the reader refuses the file the store reopened";
  return "";
}

// Runs one trace and checks its crash states.
void runTrace(uint32_t seed, Tally& tally, bool withFault) {
  std::mt19937 rng(seed);
  Trace t;
  t.path = "ring" + std::to_string(seed);
  static constexpr uint32_t kCapacities[] = {1, 2, 3, 5, 8, 13, 40, 97, 300};
  t.capacity = kCapacities[rng() % 9];
  const uint64_t start = rng() % 4 == 0 ? (uint64_t{1} << 32) - 1 - rng() % 20 : 0;
  {
    Driver d(t, seed);
    ASSERT_TRUE(d.create(start));
    const int steps = 60 + static_cast<int>(rng() % 140);
    if (withFault) simdisk::failAfter(rng() % 400, static_cast<simdisk::Fault>(1 + rng() % 3));
    for (int i = 0; i < steps; ++i) d.step();
    d.recover();
  }
  const simdisk::File& f = simdisk::file(t.path);
  const auto written = packetsWrittenBefore(f, t.capacity);
  simdisk::CrashStates states(f);
  const size_t first = t.acks.front().ops;
  size_t a = 0;
  for (size_t k = first; k <= f.ops.size(); ++k) {
    while (a + 1 < t.acks.size() && t.acks[a + 1].ops <= k) ++a;
    const Ack& ack = t.acks[a];
    states.advanceTo(k);
    const uint64_t lost = written[k] - written[ack.ops];
    for (size_t m = 0; m < kModelCount; ++m) {
      const CrashModel& model = kModels[m];
      bool present = true;
      const auto bytes = model.power ? states.powerLoss(rng, model.device, &present) : states.processCrash();
      const std::string why = check(t, bytes, present, ack, model, lost, tally.states % 97 == 0);
      ++tally.states;
      ++tally.statesOf[m];
      if (!why.empty()) {
        ++tally.failed[m];
        if (tally.firstFailure[m].empty())
          tally.firstFailure[m] = "seed " + std::to_string(seed) + ", capacity " + std::to_string(t.capacity) +
                                  ", cut " + std::to_string(k) + ": " + why;
      }
    }
  }
  simdisk::removeAll();
}

}  // namespace

// States per run and crash model: 40 000 in the ordinary run; a soak asks for
// more (RINGSTORE_FAULT_STATES), from other seeds (RINGSTORE_FAULT_SEED).
int statesWanted(int ordinary) {
  const char* asked = std::getenv("RINGSTORE_FAULT_STATES");
  return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : ordinary;
}
uint32_t firstSeed(uint32_t ordinary) {
  const char* asked = std::getenv("RINGSTORE_FAULT_SEED");
  return asked != nullptr && std::atoi(asked) > 0 ? static_cast<uint32_t>(std::atoi(asked)) : ordinary;
}

TEST(CrashStates, EveryStateOfRandomTracesOpensWithWhatWasAcknowledged) {
  Tally tally;
  uint32_t seed = firstSeed(1);
  for (const int wanted = statesWanted(40000); tally.fewestStates() < wanted; ++seed) runTrace(seed, tally, false);
  EXPECT_EQ(tally.failures(), 0) << tally.report();
  RecordProperty("states", tally.states);
  std::printf("%d crash states of %u traces:%s\n", tally.states, seed - firstSeed(1), tally.report().c_str());
}

TEST(CrashStates, AFailedWriteOrSyncLosesNothingAcknowledgedAndTheRingRecovers) {
  Tally tally;
  uint32_t seed = firstSeed(1) + 99999;
  for (const int wanted = statesWanted(40000) / 2; tally.fewestStates() < wanted; ++seed) runTrace(seed, tally, true);
  EXPECT_EQ(tally.failures(), 0) << tally.report();
  std::printf("%d states of %u traces with a failing write or sync:%s\n", tally.states, seed - firstSeed(1) - 99999,
              tally.report().c_str());
}

// Every durable write-out is one sync: its commit names its packets as
// written since the last sync, with the CRC of their seals (what a power
// loss before the sync ends may cost, the random traces check).
TEST(CrashStates, ADurableWriteOutCostsOneSync) {
  struct Case {
    const char* what;
    int32_t buffer;
    bool syncEach;
    uint32_t before;  // packets added first (the ring holds 8)
    int expected;
  };
  const Case cases[] = {
      {"flush of a buffer of 3", 4, false, 0, 1},
      {"add with syncEach", 0, true, 3, 1},
      {"add with syncEach, the ring wrapped", 0, true, 20, 1},
      {"flush of a buffer of 3, the ring wrapped", 4, false, 20, 1},
      {"flush of an empty buffer after unsynced adds", 0, false, 5, 1},
  };
  for (const Case& c : cases) {
    Ring* r = nullptr;
    ASSERT_EQ(Ring::create("syncs", 8, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    std::unique_ptr<Ring> hold(r);
    uint32_t stamp = 1;
    for (; stamp <= c.before; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    ASSERT_EQ(r->setAppendBuffer(c.buffer, c.syncEach), RS_OK);
    const auto syncs = [] {
      const auto& ops = simdisk::file("syncs").ops;
      return std::count_if(ops.begin(), ops.end(), [](const simdisk::Op& op) { return op.kind == simdisk::Op::Sync; });
    };
    for (int i = 0; i < (c.buffer > 0 ? 3 : 0); ++i, ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    const auto before = syncs();
    if (c.buffer > 0 || !c.syncEach) {
      ASSERT_EQ(r->flushAppended(), RS_OK) << c.what;
    } else {
      ASSERT_EQ(r->add(packet(stamp).data()), RS_OK) << c.what;
    }
    EXPECT_EQ(syncs() - before, c.expected) << c.what;
    simdisk::removeAll();
  }
}

// A write-out that a failing write or sync cuts short keeps the packets it
// did not write buffered, each with the facts read from it when it came in:
// after a reload they go out with their own times and sample counts.
TEST(CrashStates, AWriteOutCutShortKeepsTheRestBufferedWithTheirFacts) {
  constexpr uint32_t kSlots = 4, kPackets = 10;  // write-outs of 4, 4 and 2 packets
  int cutShort = 0;
  for (uint64_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "failing call " << n);
    Ring* r = nullptr;
    ASSERT_EQ(Ring::create("cut", kSlots, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    std::unique_ptr<Ring> hold(r);
    ASSERT_EQ(r->setAppendBuffer(kPackets, false), RS_OK);
    for (uint32_t stamp = 1; stamp < kPackets; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    simdisk::failAfter(n, simdisk::Fault::IoError);
    const RsStatus s = r->add(packet(kPackets).data());  // fills the buffer: the write-out
    simdisk::clearFault();
    if (s == RS_OK) break;  // no call of the write-out was left to fail
    ASSERT_EQ(s, RS_IO_ERROR);
    if (r->committed().newestSeq >= kSlots) ++cutShort;  // the first write-out of 4 went through
    ASSERT_EQ(r->reload(), RS_OK);
    ASSERT_EQ(r->flushAppended(), RS_OK);
    const ringstore::Committed& c = r->committed();
    uint32_t samples = 0;
    for (uint32_t pos = 0; pos < c.count; ++pos) {
      const auto slot = static_cast<int32_t>((c.nextSlot + kSlots - c.count + pos) % kSlots);
      uint8_t p[RS_PACKET_SIZE];
      uint32_t time = 0;
      ASSERT_EQ(r->readPacket(p, slot), RS_OK);
      ASSERT_EQ(r->indexTime(slot, &time), RS_OK);
      EXPECT_EQ(time, static_cast<uint32_t>(startOf(p))) << "packet " << stampOf(p);
      samples += samplesOf(p);
    }
    EXPECT_EQ(c.sampleTotal, samples);
    hold.reset();
    simdisk::removeAll();
  }
  EXPECT_GT(cutShort, 0);
  simdisk::removeAll();
}

TEST(CrashStates, AReadOnlyViewBesideTheWriterFindsItsCommittedPackets) {
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create("view", 6, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  ringstore::StoreFile view;
  ASSERT_EQ(view.open("view", ringstore::OpenMode::ReadOnly), ringstore::OpenError::None);
  for (uint32_t stamp = 1; stamp <= 9; ++stamp) {
    ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    uint8_t page[ringstore::kPageSize], newest[RS_PACKET_SIZE];
    ringstore::Layout layout;
    ringstore::Index index;
    ringstore::CommitView c;
    bool cut = true;
    ASSERT_EQ(ringstore::readLayout(view, page, &layout), RS_OK);
    ASSERT_EQ(ringstore::loadIndex(view, layout, 512, &index), RS_OK);
    ASSERT_EQ(ringstore::pickCommit(view, layout, page, index, &c, &cut, newest), RS_OK);
    EXPECT_FALSE(cut);
    EXPECT_EQ(c.newestSeq, stamp);
    EXPECT_EQ(c.count, std::min(stamp, 6u));
    EXPECT_EQ(stampOf(newest), stamp);
  }
  simdisk::removeAll();
}

namespace {
// Opens `path` again and reads its packets: stamps `from` to `to`, in order.
std::unique_ptr<Ring> reopenHolding(const char* path, uint32_t from, uint32_t to) {
  Ring* r = nullptr;
  EXPECT_EQ(Ring::open(path, 0, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  uint8_t b[RS_PACKET_SIZE];
  for (uint32_t stamp = from; hold && stamp <= to; ++stamp) {
    EXPECT_EQ(hold->readNext(b), RS_OK);
    EXPECT_EQ(stampOf(b), stamp);
  }
  return hold;
}
}  // namespace

// An open of a closed ring writes and syncs nothing, though the record it
// takes may be in the page cache only: the writer may have been killed in
// its close before the last sync, which the case below leaves out of the
// disk's record. Nor do the first adds behind that record, as many as its
// open checks the slots of (kPacketsAfterClose), where a power loss that
// garbles its sector leaves a record of the same packets that would check
// them too (in a ring of 8 it does not); the add after them syncs. Every
// power loss after the open, through those writes, must still hold every
// flushed packet but those whose slots the adds took. After a writer killed
// elsewhere, what the open finds becomes durable at once.
TEST(CrashStates, AnOpenAfterACloseSyncsNothingAndLosesNothingFlushed) {
  using ringstore::kPacketsAfterClose;
  struct Case {
    const char* what;
    uint32_t capacity;
    uint32_t flushed;  // packets added and flushed
    bool closed;       // else the writer is killed after the flush
    int firstWrite;    // 0: an add, 1: a wrap change (a commit not synced at once), 2: a reset
    uint32_t adds;     // after the first write
    uint32_t quiet;    // adds from the open on that sync nothing (checked where not 0)
  };
  const Case cases[] = {
      {"closed, then an add", 8, 5, true, 0, 1, 0},
      {"closed, wrapped, then an add", 8, 20, true, 0, 1, 0},
      {"closed, then a wrap change", 8, 5, true, 1, 1, 0},
      {"closed, wrapped, then a reset", 8, 20, true, 2, 1, 0},
      {"killed, then an add", 8, 5, false, 0, 1, 0},
      {"a ring of 200 closed, then adds", 200, 150, true, 0, kPacketsAfterClose, kPacketsAfterClose},
      {"a ring of 200 closed full, then adds", 200, 450, true, 0, kPacketsAfterClose, kPacketsAfterClose},
      {"a ring of 200 closed, then a wrap change and adds", 200, 150, true, 1, kPacketsAfterClose, kPacketsAfterClose},
      {"a ring of 200 killed, then adds", 200, 450, false, 0, kPacketsAfterClose, 0},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    Ring* r = nullptr;
    ASSERT_EQ(Ring::create("settle", static_cast<int32_t>(c.capacity), 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    for (uint32_t stamp = 1; stamp <= c.flushed; ++stamp) {
      ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
      if (stamp % 64 == 0) {
        ASSERT_EQ(r->flushAppended(), RS_OK);
      }
    }
    ASSERT_EQ(r->flushAppended(), RS_OK);
    if (c.closed) {
      ASSERT_EQ(r->close(), RS_OK);
    }
    delete r;
    auto& ops = simdisk::file("settle").ops;
    if (c.closed) {  // killed before the close's last sync
      ASSERT_EQ(ops.back().kind, simdisk::Op::Sync);
      ops.pop_back();
    }
    const size_t before = ops.size();
    const auto syncsSinceOpen = [&] {
      return std::count_if(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end(),
                           [](const simdisk::Op& op) { return op.kind == simdisk::Op::Sync; });
    };
    ASSERT_EQ(Ring::open("settle", 0, &r), RS_OK) << c.what;
    std::unique_ptr<Ring> hold(r);
    EXPECT_EQ(syncsSinceOpen() > 0, !c.closed) << c.what;
    if (c.closed) {
      EXPECT_EQ(ops.size(), before) << c.what << ": the open wrote";
    }
    uint8_t b[RS_PACKET_SIZE];
    ASSERT_EQ(r->readPacket(b, static_cast<int32_t>(r->handle()->newestEntry)), RS_OK) << c.what;
    EXPECT_EQ(stampOf(b), c.flushed) << c.what;
    uint32_t stamp = c.flushed, added = 0;
    const RsStatus first = c.firstWrite == 0   ? r->add(packet(++stamp).data())
                           : c.firstWrite == 1 ? r->setWrap(0)
                                               : r->reset();
    ASSERT_EQ(first, RS_OK) << c.what;
    added += c.firstWrite == 0;
    const bool full = c.firstWrite == 1 && c.flushed >= c.capacity;
    for (uint32_t i = 0; i < c.adds; ++i) {
      ASSERT_EQ(r->add(packet(++stamp).data()), full ? RS_FULL : RS_OK) << c.what;
      added += !full;
      if (c.quiet > 0 && added == c.quiet) {
        EXPECT_EQ(syncsSinceOpen(), 0) << c.what << ": a sync before add " << added;
      }
    }
    if (c.quiet > 0) {
      ASSERT_EQ(r->add(packet(++stamp).data()), RS_OK) << c.what;
      ++added;
      EXPECT_GT(syncsSinceOpen(), 0) << c.what << ": no sync after add " << added;
    }
    hold.reset();
    // Every cut from the open on, as a power loss on both device models.
    simdisk::CrashStates states(simdisk::file("settle"));
    const size_t end = simdisk::file("settle").ops.size();
    const uint32_t held = std::min(c.flushed, c.capacity),
                   taken = held + added > c.capacity ? held + added - c.capacity : 0;
    for (size_t k = before; k <= end; ++k) {
      states.advanceTo(k);
      for (const simdisk::Tear tear : {simdisk::Tear::OldOrNew, simdisk::Tear::Garbled})
        for (int draw = 0; draw < 20; ++draw) {
          bool present = true;
          simdisk::install("settle-state", states.powerLoss(rng, {512, tear}, &present));
          ASSERT_TRUE(present);
          Ring* s = nullptr;
          ASSERT_EQ(Ring::open("settle-state", 0, &s), RS_OK) << c.what << ", cut " << k;
          std::unique_ptr<Ring> state(s);
          // After the reset nothing need be left; before it, every flushed
          // packet but those whose slots the adds were taking.
          if (c.firstWrite == 2 && s->committed().count == 0) continue;
          EXPECT_GE(s->committed().newestSeq, c.flushed) << c.what << ", cut " << k;
          EXPECT_GE(s->committed().count, held - taken) << c.what << ", cut " << k;
          for (uint64_t seq = s->committed().newestSeq - s->committed().count + 1; seq <= s->committed().newestSeq;
               ++seq) {
            ASSERT_EQ(s->readNext(b), RS_OK) << c.what << ", cut " << k;
            EXPECT_EQ(stampOf(b), seq) << c.what << ", cut " << k;
          }
        }
    }
    simdisk::removeAll();
  }
}

// A ring large enough that an open leaves part of its index unread (the
// stretch that no write since the last sync can reach): every power-loss
// state of both device models, through unsynced adds into free slots or
// over the oldest packets of a full ring, opens with every synced packet
// (but those whose slots the adds took), and reading the whole ring then
// finds no damage in the part the open left unread. Every open that cuts
// nothing reads only part of the index; one that cuts reads it whole.
TEST(CrashStates, AnOpenLeavingPartOfTheIndexUnreadHoldsInEveryState) {
  constexpr uint32_t kMore = 12;
  struct Case {
    uint32_t slots, synced;
  };
  std::mt19937 rng(11);
  for (const Case c : {Case{4800, 4900}, Case{6000, 4500}}) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots");
    Ring* r = nullptr;
    ASSERT_EQ(Ring::create("big", static_cast<int32_t>(c.slots), 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    // Written out in strict batches, then one more packet flushed alone, so
    // that the record on the disk says every packet but the newest was synced.
    ASSERT_EQ(r->setAppendBuffer(1000, false), RS_OK);
    for (uint32_t stamp = 1; stamp < c.synced; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    ASSERT_EQ(r->flushAppended(), RS_OK);
    ASSERT_EQ(r->setAppendBuffer(0, false), RS_OK);
    ASSERT_EQ(r->add(packet(c.synced).data()), RS_OK);
    ASSERT_EQ(r->flushAppended(), RS_OK);
    const size_t before = simdisk::file("big").ops.size();
    for (uint32_t stamp = c.synced + 1; stamp <= c.synced + kMore; ++stamp)
      ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    delete r;  // killed
    const uint32_t held = std::min(c.synced, c.slots);
    const uint32_t taken = c.synced + kMore > c.slots ? c.synced + kMore - std::max(c.synced, c.slots) : 0;
    simdisk::CrashStates states(simdisk::file("big"));
    uint32_t partly = 0;
    for (size_t k = before; k <= simdisk::file("big").ops.size(); ++k) {
      states.advanceTo(k);
      for (const simdisk::Tear tear : {simdisk::Tear::OldOrNew, simdisk::Tear::Garbled}) {
        bool present = true;
        simdisk::install("big-state", states.powerLoss(rng, {512, tear}, &present));
        ASSERT_TRUE(present);
        Ring* s = nullptr;
        ASSERT_EQ(Ring::open("big-state", 0, &s), RS_OK) << "cut " << k;
        std::unique_ptr<Ring> state(s);
        const bool unread = std::count(s->indexChunksRead().begin(), s->indexChunksRead().end(), uint8_t{0}) > 0;
        EXPECT_EQ(unread, s->recoveryFound().reasons == 0) << "cut " << k;
        partly += unread ? 1 : 0;
        EXPECT_GE(s->committed().newestSeq, c.synced) << "cut " << k;
        EXPECT_GE(s->committed().count, held - taken) << "cut " << k;
        const uint64_t oldest = s->committed().newestSeq - s->committed().count + 1, newest = s->committed().newestSeq;
        uint8_t b[RS_PACKET_SIZE];
        for (uint64_t seq = oldest; seq <= newest; ++seq) {
          ASSERT_EQ(s->readNext(b), RS_OK) << "cut " << k;
          ASSERT_EQ(stampOf(b), seq) << "cut " << k;
        }
        EXPECT_EQ(s->recoveryFound().reasons & RS_CUT_STALE_ENTRY, 0u) << "cut " << k;
      }
    }
    EXPECT_GT(partly, 0u);
    std::printf("%u slots: %u of %zu power-loss states opened reading part of the index\n", c.slots, partly,
                2 * (simdisk::file("big").ops.size() - before + 1));
    simdisk::removeAll();
  }
}

TEST(CrashStates, FilesWhoseRecordsPredateSealsOpenWithEveryPacket) {
  // Records as the store wrote them before seals: no sync fields, no seal
  // table, the same layout otherwise; the ring has wrapped.
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create("old", 5, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
  for (uint32_t stamp = 1; stamp <= 4; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  r->close();
  delete r;
  auto& bytes = simdisk::file("old").content;
  for (uint32_t at : ringstore::kCommitOffset) {
    uint8_t* c = bytes.data() + at;
    LE_SET(c, ringstore::Commit, flags, LE_GET(c, ringstore::Commit, flags) & ringstore::kWrapFlag);
    std::fill(c + offsetof(ringstore::Commit, syncedSequence), c + offsetof(ringstore::Commit, crc), uint8_t{0});
    LE_SET(c, ringstore::Commit, crc, ringstore::crc32(c, offsetof(ringstore::Commit, crc)));
  }
  ASSERT_EQ(Ring::open("old", 0, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  EXPECT_EQ(r->committed().count, 4u);
  EXPECT_EQ(r->committed().newestSeq, 4u);
  // Records without the sample total: the open sums it from the whole index.
  uint32_t samples = 0;
  for (uint32_t stamp = 1; stamp <= 4; ++stamp) samples += samplesOf(packet(stamp).data());
  EXPECT_EQ(r->committed().sampleTotal, samples);
  // The first wrap writes the seal table from the packets in the file.
  for (uint32_t stamp = 5; stamp <= 8; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  ASSERT_EQ(r->close(), RS_OK);
  // The commits since carry it, for opens that read only what they need.
  EXPECT_TRUE(std::any_of(std::begin(ringstore::kCommitOffset), std::end(ringstore::kCommitOffset), [&](uint32_t at) {
    return (LE_GET(bytes.data() + at, ringstore::Commit, flags) & ringstore::kTimesFlag) != 0;
  }));
  reopenHolding("old", 4, 8);
  simdisk::removeAll();
}

namespace {
// The identity record of a file's bytes, as a store of `version` wrote it.
void setIdentityVersion(std::vector<uint8_t>& bytes, uint32_t version) {
  using namespace ringstore;
  uint8_t* id = bytes.data() + kIdentityOffset;
  LE_SET(id, Identity, version, version);
  LE_SET(id, Identity, crc, crc32(id, offsetof(Identity, crc)));
}
}  // namespace

// A file in the layout of version 1 (two commit records in one sector, every
// label slot from 320 on, no seal copy, records without the identity's facts)
// opens with its packets and labels, and stays in that layout as it is written.
TEST(CrashStates, FilesOfTheFirstLayoutOpenAndStayInIt) {
  using namespace ringstore;
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create("v1", 6, 0, 6, 1, RS_CREATE_WRAP, &r), RS_OK);
  uint8_t label[RS_SOH_LABEL_SIZE] = "battery";
  for (int32_t channel : {0, 5}) ASSERT_EQ(r->addLabel(channel, label), RS_OK);
  for (uint32_t stamp = 1; stamp <= 4; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  ASSERT_EQ(r->close(), RS_OK);
  delete r;
  // Rewritten as the store of version 1 left such a file: the newest record
  // at 2560, nothing at 2688 and above 2816, label slot 0 at 320.
  auto& bytes = simdisk::file("v1").content;
  setIdentityVersion(bytes, 1);
  uint32_t newest = kCommitOffset[0];
  for (uint32_t at : kCommitOffset)
    if (LE_GET(bytes.data() + at, Commit, txn) > LE_GET(bytes.data() + newest, Commit, txn)) newest = at;
  std::vector<uint8_t> record(bytes.begin() + newest, bytes.begin() + newest + sizeof(Commit));
  uint8_t* c = record.data();
  LE_SET(c, Commit, flags, LE_GET(c, Commit, flags) & ~kIdentityFlag);
  std::fill(c + offsetof(Commit, version), c + offsetof(Commit, crc), uint8_t{0});
  LE_SET(c, Commit, crc, crc32(c, offsetof(Commit, crc)));
  std::copy(bytes.begin() + kMovedLabelOffset, bytes.begin() + kMovedLabelOffset + sizeof(LabelSlot),
            bytes.begin() + kLabelOffset);
  std::fill(bytes.begin() + kCommitOffset[0], bytes.begin() + kPageSize, uint8_t{0});
  std::copy(record.begin(), record.end(), bytes.begin() + kCommitOffset[0]);

  ASSERT_EQ(Ring::open("v1", 0, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  EXPECT_EQ(r->committed().count, 4u);
  uint8_t got[RS_SOH_LABEL_SIZE];
  for (int32_t channel : {0, 5}) {
    ASSERT_EQ(r->readLabel(channel, got), RS_OK) << channel;
    EXPECT_STREQ(reinterpret_cast<const char*>(got), "battery");
  }
  // Wrapped, closed and opened again: every packet, and still version 1.
  for (uint32_t stamp = 5; stamp <= 9; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  ASSERT_EQ(r->addLabel(1, label), RS_OK);
  ASSERT_EQ(r->close(), RS_OK);
  EXPECT_EQ(LE_GET(bytes.data() + kIdentityOffset, Identity, version), 1u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 2816, bytes.begin() + kPageSize, [](uint8_t b) { return b == 0; }))
      << "a version 1 file written beyond its records";
  const auto again = reopenHolding("v1", 4, 9);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->readLabel(1, got), RS_OK);
  simdisk::removeAll();
}

// A durable packet of a wrapped ring (an add, then a flush) writes the
// packet's slot and page 0 only; the index entries and seals follow in one
// group write per kDeferredGroup packets, just before the sync of one flush.
TEST(CrashStates, ADurablePacketWritesItsSlotAndPageZeroOnly) {
  using namespace ringstore;
  constexpr uint32_t kSlots = 300, kAdds = 3 * kDeferredGroup;
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create("pages", kSlots, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  uint32_t stamp = 1;
  for (; stamp <= kSlots + 10; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  ASSERT_EQ(r->flushAppended(), RS_OK);
  const auto& ops = simdisk::file("pages").ops;
  uint32_t wider = 0;
  for (uint32_t i = 0; i < kAdds; ++i, ++stamp) {
    const size_t before = ops.size();
    const uint32_t slot = r->committed().nextSlot;
    ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    ASSERT_EQ(r->flushAppended(), RS_OK);
    std::set<uint64_t> pages;
    for (size_t k = before; k < ops.size(); ++k)
      if (ops[k].kind == simdisk::Op::Write)
        for (uint64_t p = ops[k].offset / kPageSize; p <= (ops[k].offset + ops[k].bytes.size() - 1) / kPageSize; ++p)
          pages.insert(p);
    const std::set<uint64_t> two = {0, packetOffset(r->fileLayout().dataOffset, slot) / kPageSize};
    EXPECT_TRUE(std::includes(pages.begin(), pages.end(), two.begin(), two.end())) << i;
    if (pages != two) {
      ++wider;
      EXPECT_LE(pages.size(), 2u + 3u) << i << ": more than the index, the seal table and its copy";
    }
  }
  EXPECT_EQ(wider, kAdds / kDeferredGroup) << "group writes in " << kAdds << " durable packets";
  hold.reset();
  reopenHolding("pages", stamp - kSlots, stamp - 1);
  simdisk::removeAll();
}

// A file of version 2 (every index entry and seal written with its packet,
// records without indexedSequence or the times) opens with its packets and
// stays in that layout: each add writes its packet's index entry.
TEST(CrashStates, FilesOfTheSecondLayoutOpenAndStayInIt) {
  using namespace ringstore;
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create("v2", 6, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
  for (uint32_t stamp = 1; stamp <= 4; ++stamp) ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
  ASSERT_EQ(r->close(), RS_OK);
  delete r;
  // The close wrote every entry; the records as version 2 wrote them.
  auto& bytes = simdisk::file("v2").content;
  setIdentityVersion(bytes, 2);
  for (uint32_t at : kCommitOffset) {
    uint8_t* c = bytes.data() + at;
    if (LE_GET(c, Commit, magic) != kCommitMagic) continue;
    LE_SET(c, Commit, version, 2u);
    LE_SET(c, Commit, flags, LE_GET(c, Commit, flags) & ~(kDeferredFlag | kTimesFlag));
    std::fill(c + offsetof(Commit, indexedBehind), c + offsetof(Commit, crc), uint8_t{0});
    LE_SET(c, Commit, crc, crc32(c, offsetof(Commit, crc)));
  }
  ASSERT_EQ(Ring::open("v2", 0, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  EXPECT_EQ(r->committed().count, 4u);
  EXPECT_EQ(r->fileLayout().version, 2u);
  auto& ops = simdisk::file("v2").ops;
  for (uint32_t stamp = 5; stamp <= 9; ++stamp) {
    const uint32_t slot = r->committed().nextSlot;
    const size_t before = ops.size();
    ASSERT_EQ(r->add(packet(stamp).data()), RS_OK);
    EXPECT_TRUE(std::any_of(
        ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end(),
        [&](const simdisk::Op& op) { return op.kind == simdisk::Op::Write && op.offset == indexEntryOffset(slot); }))
        << "packet " << stamp << ": no index entry written with it";
  }
  ASSERT_EQ(r->close(), RS_OK);
  EXPECT_EQ(LE_GET(bytes.data() + kIdentityOffset, Identity, version), 2u);
  for (uint32_t at : kCommitOffset)
    EXPECT_EQ(LE_GET(bytes.data() + at, Commit, flags) & kDeferredFlag, 0u) << "a version 2 record defers entries";
  reopenHolding("v2", 4, 9);
  simdisk::removeAll();
}

// A ring whose open reads only the ends of its index, with the entries of
// its newest packets waiting for their group write: packets added after the
// open lie in a chunk of entries that the open did not read, which holds the
// entries of packets from before a reset; a read by entry, an index time and
// a find that then read the chunk keep the entries set in memory (read over,
// they would be damage that cuts the ring). A reload takes a record whose
// newest packets' entries are not yet written, and every crash state of the
// session reopens with every acknowledged packet, each the one written,
// keeping what an open reading and checking the whole index keeps.
TEST(CrashStates, EntriesWaitingForTheirGroupWriteHoldInChunksReadLazily) {
  using namespace ringstore;
  // Chunk 3 (slots 1536-2047) lies beyond the run at the open; the first lap
  // left its entries there. A ring of 6000 keeps the write window of a
  // reopen after a crash short of its oldest packets, so that it too reads
  // only the ends of its index (chunk 1 unread).
  constexpr uint32_t kSlots = 6000, kFirstLap = 1700, kHeld = 1530;
  Trace t;
  t.path = "lazy-deferred";
  t.capacity = kSlots;
  Ring* r = nullptr;
  ASSERT_EQ(Ring::create(t.path.c_str(), kSlots, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
  std::unique_ptr<Ring> hold(r);
  uint32_t seq = 0;  // packets are stamped with their sequence numbers
  const auto add = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      ++seq;
      t.packets[seq] = packet(seq);
      t.stampOfSeq[seq] = seq;
      ASSERT_EQ(r->add(t.packets[seq].data()), RS_OK);
      t.maxSeq = seq;
    }
  };
  add(kFirstLap);
  ASSERT_EQ(r->reset(), RS_OK);
  add(kHeld);  // in slots 0 to kHeld - 1
  ASSERT_EQ(r->close(), RS_OK);
  const simdisk::File& f = simdisk::file(t.path);
  Ack ack{f.ops.size(), seq, seq, kFirstLap + 1u};
  t.acks.push_back(ack);
  const auto acknowledge = [&](bool durable) {
    ack = {f.ops.size(), durable ? r->committed().newestSeq : ack.durable, r->committed().newestSeq, ack.floor};
    t.acks.push_back(ack);
  };
  const auto slotOfSeq = [&](uint32_t s) { return (s - kFirstLap - 1) % kSlots; };
  const auto expectHeld = [&](const char* when) {
    EXPECT_EQ(r->committed().count, seq - kFirstLap) << when << ": packets cut";
    EXPECT_EQ(r->recoveryFound().reasons, 0u) << when;
  };

  r = nullptr;
  ASSERT_EQ(Ring::open(t.path.c_str(), 0, &r), RS_OK);
  hold.reset(r);
  ASSERT_EQ(r->indexChunksRead().size(), indexChunkCount(kSlots));
  EXPECT_EQ(r->indexChunksRead()[3], 0) << "the open read beyond the run";
  add(30);  // into chunk 3, from slot 1536 on
  ASSERT_EQ(r->flushAppended(), RS_OK);
  acknowledge(true);
  EXPECT_EQ(r->committed().newestSeq - r->indexedSequence(), 30u) << "fewer than a group: written later";
  add(20);
  acknowledge(false);
  uint8_t b[RS_PACKET_SIZE];
  const uint32_t touched = seq - 35;
  ASSERT_EQ(r->indexChunksRead()[3], 0);
  ASSERT_EQ(r->readPacket(b, static_cast<int32_t>(slotOfSeq(touched))), RS_OK);
  EXPECT_EQ(stampOf(b), touched);
  EXPECT_EQ(r->indexChunksRead()[3], 1);
  uint32_t time = 0;
  ASSERT_EQ(r->indexTime(static_cast<int32_t>(slotOfSeq(seq)), &time), RS_OK);
  EXPECT_EQ(time, kBaseTime + kSecondsPerPacket * seq);
  expectHeld("a read by entry");

  // The record taken names the 50 newest packets' entries as not written.
  ASSERT_EQ(r->reload(), RS_OK);
  acknowledge(true);
  EXPECT_GE(r->recoveryFound().entriesRebuilt, 40u) << "entries of the chunk left from the first lap";
  EXPECT_EQ(r->indexChunksRead()[1], 0) << "the reload read the whole index";
  expectHeld("the reload");
  ASSERT_EQ(r->readPacket(b, static_cast<int32_t>(slotOfSeq(seq - 10))), RS_OK);
  EXPECT_EQ(stampOf(b), seq - 10);
  add(70);  // a group waits
  acknowledge(false);
  ASSERT_EQ(r->findFirst(b, kBaseTime + kSecondsPerPacket * (seq - 3), kBaseTime + kSecondsPerPacket * (seq - 3) + 5),
            RS_OK);
  EXPECT_EQ(stampOf(b), seq - 3);
  ASSERT_EQ(r->flushAppended(), RS_OK);  // the group write
  acknowledge(true);
  EXPECT_EQ(r->indexedSequence(), r->committed().newestSeq);
  add(10);
  acknowledge(false);
  expectHeld("the adds");
  hold.reset();  // the writer dies

  // What an open reading the whole index keeps, and whether the newest
  // record leaves packets unindexed.
  const auto wholeIndexOpen = [](const std::vector<uint8_t>& bytes, CommitView* k, bool* unindexed) {
    simdisk::install("reopened", bytes);
    StoreFile file;
    uint8_t page[kPageSize];
    Layout l;
    Index index;
    std::vector<uint8_t> head(RS_PACKET_SIZE);
    bool cut = false;
    if (file.open("reopened", OpenMode::ReadOnly) != OpenError::None) return RS_IO_ERROR;
    if (const RsStatus s = readLayout(file, page, &l)) return s;
    if (const RsStatus s = loadIndex(file, l, 65536, &index)) return s;
    const CommitRecordsRead records = readCommits(page, l);
    *unindexed = records.count > 0 && records.view[0].indexedSeq < records.view[0].newestSeq;
    return pickCommit(file, l, page, index, k, &cut, head.data());
  };
  const auto written = packetsWrittenBefore(f, kSlots);
  simdisk::CrashStates states(f);
  std::mt19937 rng(7);
  Tally tally;
  int lazyWithUnindexed = 0;
  size_t a = 0;
  // Every fourth cut (each state is a file of 7 MB), and the last.
  for (size_t k = t.acks.front().ops; k <= f.ops.size(); k = k < f.ops.size() ? std::min(k + 4, f.ops.size()) : k + 1) {
    while (a + 1 < t.acks.size() && t.acks[a + 1].ops <= k) ++a;
    states.advanceTo(k);
    for (size_t m = 0; m < kModelCount; ++m) {
      bool present = true;
      const auto bytes = kModels[m].power ? states.powerLoss(rng, kModels[m].device, &present) : states.processCrash();
      std::string why = check(t, bytes, present, t.acks[a], kModels[m], written[k] - written[t.acks[a].ops], false);
      CommitView whole;
      bool unindexed = false;
      if (why.empty() && wholeIndexOpen(bytes, &whole, &unindexed) != RS_OK) why = "an open of the whole index fails";
      if (why.empty()) {
        Ring* opened = nullptr;
        if (Ring::open("reopened", 0, &opened) != RS_OK) why = "open fails";
        std::unique_ptr<Ring> lazy(opened);
        if (lazy && std::count(lazy->indexChunksRead().begin(), lazy->indexChunksRead().end(), 0) > 0 && unindexed)
          ++lazyWithUnindexed;
        if (lazy && lazy->readPacket(b, 600) == RS_OK && stampOf(b) != kFirstLap + 601)
          why = "slot 600 holds another packet";  // in a chunk the reopen read lazily
        if (lazy && (lazy->committed().count != whole.count || lazy->committed().newestSeq != whole.newestSeq))
          why = "holds " + std::to_string(lazy->committed().count) + " packets to " +
                std::to_string(lazy->committed().newestSeq) + ", an open of the whole index " +
                std::to_string(whole.count) + " to " + std::to_string(whole.newestSeq);
      }
      ++tally.states;
      ++tally.statesOf[m];
      if (!why.empty() && tally.failed[m]++ == 0) tally.firstFailure[m] = "cut " + std::to_string(k) + ": " + why;
    }
  }
  EXPECT_EQ(tally.failures(), 0) << tally.report();
  EXPECT_GT(lazyWithUnindexed, 0) << "no reopen read lazily beside unindexed packets";
  std::printf("%d crash states, %d opened lazily with unindexed packets:%s\n", tally.states, lazyWithUnindexed,
              tally.report().c_str());
  simdisk::removeAll();
}

namespace {

// The packets of a ring, oldest first, as it delivers them by slot.
std::vector<PacketTimes> packetsHeld(Ring* r) {
  std::vector<PacketTimes> held;
  uint8_t b[RS_PACKET_SIZE];
  const auto& c = r->committed();
  for (uint32_t pos = 0; pos < c.count; ++pos) {
    const uint32_t slot = ringstore::slotOfPosition(c.nextSlot, c.count, r->fileLayout().capacity, pos);
    if (r->readPacket(b, static_cast<int32_t>(slot)) != RS_OK) return {};
    held.push_back({stampOf(b), startOf(b), LE_GET(b, rbf::XBlockHeader, dEndTime)});
  }
  return held;
}

std::vector<uint32_t> foundByRing(Ring* r, uint32_t from, uint32_t to) {
  std::vector<uint32_t> seen;
  uint8_t b[RS_PACKET_SIZE];
  for (RsStatus s = r->findFirst(b, from, to); s == RS_OK && seen.size() < 100; s = r->findNext(b, from, to))
    seen.push_back(stampOf(b));
  return seen;
}

// Windows over the times `held` spans, and the first that finds otherwise than
// the packets say; empty when none does.
std::string findsDiffer(Ring* r, const std::vector<PacketTimes>& held, std::mt19937& rng) {
  if (held.empty()) return "";
  double lo = held.front().start, hi = lo;
  for (const PacketTimes& p : held) lo = std::min(lo, p.start), hi = std::max(hi, p.end);
  std::uniform_int_distribution<uint32_t> when(static_cast<uint32_t>(lo) - 50, static_cast<uint32_t>(hi) + 50);
  static constexpr uint32_t kWidths[] = {0, 5, 30, 400, 20000};
  for (int i = 0; i < 12; ++i) {
    const uint32_t from = when(rng), to = from + kWidths[rng() % std::size(kWidths)];
    const std::vector<uint32_t> want = expectedFinds(held, from, to), got = foundByRing(r, from, to);
    const auto stamps = [](const std::vector<uint32_t>& v) {
      std::string out;
      for (size_t j = 0; j < v.size() && j < 6; ++j) out += " " + std::to_string(v[j]);
      return std::to_string(v.size()) + " packets (" + out + (v.size() > 6 ? " ...)" : " )");
    };
    if (got != want)
      return "find " + std::to_string(from) + ".." + std::to_string(to) + " delivers " + stamps(got) +
             ", the packets say " + stamps(want);
  }
  return "";
}

}  // namespace

// Rings of several chunks of index entries with late packets among their
// own, far late ones among them: every find answers as the packets
// themselves say (find_model.h), with the chunks' time bounds kept by the
// adds, taken from the close's table (before and after the ring first wraps,
// where the table lies elsewhere), or built from the whole index where the
// table fails its check or names an older close; the first find after an
// open of a close reads at most two chunks; and no crash state leaves a table
// that misleads a find.
TEST(CrashStates, FindsAmongLatePacketsAnswerAsThePacketsSay) {
  std::mt19937 rng(11);
  Ring* r = nullptr;
  std::unique_ptr<Ring> hold;
  std::string path;
  uint32_t stamp = 1;
  double time = kBaseTime;
  const auto create = [&](const char* name, uint32_t slots) {
    path = name;
    hold.reset();
    ASSERT_EQ(Ring::create(name, static_cast<int32_t>(slots), 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    hold.reset(r);
    ASSERT_EQ(r->setInsertBuffer(5), RS_OK);
  };
  const auto add = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++stamp) {
      const int kind = static_cast<int>(rng() % 20);
      const double start = kind == 0 ? time - 5 - rng() % 300 : kind == 1 ? time - 2000 - rng() % 9000 : (time += 10);
      ASSERT_EQ(r->insert(packet(stamp, start).data(), 0), RS_OK) << stamp;
    }
    ASSERT_EQ(r->flushInserted(), RS_OK);
  };
  const auto reopen = [&](const std::string& at) {
    hold.reset();
    r = nullptr;
    ASSERT_EQ(Ring::open(at.c_str(), 0, &r), RS_OK);
    hold.reset(r);
  };
  const auto closeAndReopen = [&] {
    ASSERT_EQ(r->close(), RS_OK);
    reopen(path);
  };
  const auto unread = [&] { return std::count(r->indexChunksRead().begin(), r->indexChunksRead().end(), 0); };
  // Chunks read by the first find after a late packet came in.
  const auto chunksReadByAFind = [&](uint32_t from) {
    EXPECT_EQ(r->insert(packet(stamp++, time - 7000).data(), 0), RS_OK);
    EXPECT_EQ(r->flushInserted(), RS_OK);
    const auto before = unread();
    uint8_t b[RS_PACKET_SIZE];
    EXPECT_NE(r->findFirst(b, from, from + 5), RS_BAD_ARGUMENT);
    return before - unread();
  };

  constexpr uint32_t kSlots = 2600;  // six chunks, the last of 40 entries
  create("late-finds", kSlots);
  add(1800);
  EXPECT_EQ(findsDiffer(r, packetsHeld(r), rng), "") << "bounds kept by the adds";
  for (const char* phase : {"before the ring wraps", "after it wrapped"}) {
    SCOPED_TRACE(phase);
    closeAndReopen();
    ASSERT_GE(unread(), 3) << "the open read more than the ends of the index";
    EXPECT_LE(chunksReadByAFind(static_cast<uint32_t>(time) - 5000), 2) << "the first find read more than two chunks";
    EXPECT_EQ(findsDiffer(r, packetsHeld(r), rng), "") << "bounds from the table";
    add(1000);
    EXPECT_EQ(findsDiffer(r, packetsHeld(r), rng), "") << "bounds kept by the adds since";
  }
  ASSERT_EQ(r->committed().count, kSlots);

  // Tables that must not be taken: one that fails its check, and a whole one
  // of the close before (the packets since covering a chunk the open leaves
  // unread). The first find then reads the whole index.
  const uint64_t table = ringstore::timesTableOffsetFor(ringstore::kFormatVersion, kSlots, true, 0, kSlots);
  const size_t tableBytes = ringstore::timesTableBytes(kSlots);
  const simdisk::File& f = simdisk::file(path);
  ASSERT_EQ(r->close(), RS_OK);
  ASSERT_GE(f.content.size(), table + tableBytes) << "no table behind the seal table's copy";
  const std::vector<uint8_t> before(f.content.begin() + static_cast<std::ptrdiff_t>(table),
                                    f.content.begin() + static_cast<std::ptrdiff_t>(table + tableBytes));
  reopen(path);
  add(700);
  ASSERT_EQ(r->close(), RS_OK);
  std::vector<uint8_t> garbled = f.content, older = f.content;
  garbled[table + sizeof(ringstore::TimesTableHead) + 9] ^= 0x40;
  std::copy(before.begin(), before.end(), older.begin() + static_cast<std::ptrdiff_t>(table));
  for (const auto& [what, bytes] : {std::pair{"a table failing its check", &garbled}, {"the table of the close before", &older}}) {
    SCOPED_TRACE(what);
    simdisk::install("not-taken", *bytes);
    reopen("not-taken");
    const auto left = unread();
    EXPECT_EQ(chunksReadByAFind(static_cast<uint32_t>(time) - 5000), left) << "bounds taken from the table";
    EXPECT_EQ(findsDiffer(r, packetsHeld(r), rng), "") << "bounds from the whole index";
  }

  // Crash states of closes and of the opens after them, with packets behind
  // the close's record and late ones among them, on a smaller wrapped ring.
  create("late-finds-crash", 1300);
  add(1500);
  ASSERT_EQ(r->close(), RS_OK);
  reopen(path);
  const simdisk::File& g = simdisk::file(path);
  const size_t first = g.ops.size();
  for (const uint32_t n : {10, 40, 40}) {
    add(n);
    closeAndReopen();
  }
  hold.reset();
  simdisk::CrashStates states(g);
  Tally tally;
  for (size_t k = first; k <= g.ops.size(); ++k) {
    states.advanceTo(k);
    for (size_t m = 0; m < kModelCount; ++m) {
      bool present = true;
      const auto bytes = kModels[m].power ? states.powerLoss(rng, kModels[m].device, &present) : states.processCrash();
      simdisk::install("state", bytes);
      Ring* opened = nullptr;
      std::string why = Ring::open("state", 0, &opened) == RS_OK ? "" : "open fails";
      std::unique_ptr<Ring> state(opened);
      if (state) {
        const auto held = packetsHeld(state.get());
        why = held.size() != state->committed().count ? "a packet unreadable" : findsDiffer(state.get(), held, rng);
      }
      ++tally.states;
      ++tally.statesOf[m];
      if (!why.empty() && tally.failed[m]++ == 0) tally.firstFailure[m] = "cut " + std::to_string(k) + ": " + why;
    }
  }
  EXPECT_EQ(tally.failures(), 0) << tally.report();
  std::printf("%d crash states:%s\n", tally.states, tally.report().c_str());
  simdisk::removeAll();
}
