// Appending 4096-byte packets through the ring store (unbuffered and with an
// append buffer) against a plain sequential write of the same bytes to a file
// of the same size; finding by time in a wrapped ring of 1 000 000 slots
// against a linear scan of the same index.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "native_library.h"
#include "le.h"
#include "ring.h"
#include "ring_file.h"
#include "ringstore.h"
#include "seismogram.h"

namespace {

constexpr uint32_t kSlots = 4096;  // 16 MiB of packets, wrapped over and over

std::vector<std::vector<uint8_t>> packets() {
  testsupport::SeismogramSpec spec;
  spec.seconds = 3000;
  const auto s = testsupport::makeSeismogram(spec);
  std::vector<std::vector<uint8_t>> out;
  size_t done = 0;
  for (int i = 0; i < 64; ++i) {
    auto b = testsupport::makeXBlock(s.data() + done, s.size() - done, done ? s[done - 1] : s[0],
                                     1.7e9 + static_cast<double>(done) / spec.rate, spec.rate);
    out.push_back(b.bytes);
    done += b.samples;
  }
  return out;
}

const std::vector<std::vector<uint8_t>>& fixture() {
  static const auto p = packets();
  return p;
}

// The run's folder, removed with what it holds when the run ends.
struct ScratchFolder {
  const std::string path = testsupport::tempDir("bench-ringstore");
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string scratch(const char* name) {
  static const ScratchFolder folder;
  return folder.path + "/" + name;
}

// Reference: the same packets written one after another with write(2),
// wrapping at the same file size as the ring.
void BM_PlainSequentialWrite(benchmark::State& state) {
  const std::string path = scratch("plain.bin");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  uint32_t i = 0;
  for (auto _ : state) {
    if (i % kSlots == 0) ::lseek(fd, 0, SEEK_SET);
    if (::write(fd, fixture()[i % 64].data(), RS_PACKET_SIZE) != RS_PACKET_SIZE) state.SkipWithError("write");
    ++i;
  }
  ::close(fd);
  std::filesystem::remove(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * RS_PACKET_SIZE);
}

// The store: arg 0 is the append buffer in packets (0: every add commits).
void BM_RingStoreAppend(benchmark::State& state) {
  const std::string path = scratch("ring.rbf");
  RsRing* r = nullptr;
  if (rsCreateRingBuffer(path.c_str(), kSlots, 0, 0, 0, &r, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK ||
      rsSetAppendBuffer(r, static_cast<int32_t>(state.range(0)), 0) != RS_OK) {
    state.SkipWithError("create");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    if (rsAddPacket(r, fixture()[i % 64].data()) != RS_OK) state.SkipWithError("add");
    ++i;
  }
  rsCloseRingBuffer(r);  // after the timed loop
  std::filesystem::remove(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * RS_PACKET_SIZE);
}

// Durable appends: add then flush (every packet synced). This reference,
// write(2) then fdatasync(2) of a file made anew, also commits the file's
// growth on its first lap; the limit is BM_InPlaceWriteAndSync.
void BM_PlainWriteAndSync(benchmark::State& state) {
  const std::string path = scratch("plain-sync.bin");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  uint32_t i = 0;
  for (auto _ : state) {
    if (i % kSlots == 0) ::lseek(fd, 0, SEEK_SET);
    if (::write(fd, fixture()[i % 64].data(), RS_PACKET_SIZE) != RS_PACKET_SIZE || ::fdatasync(fd) != 0)
      state.SkipWithError("write");
    ++i;
  }
  ::close(fd);
  std::filesystem::remove(path);
}

// A file of `slots` packets, on the disk: what in-place writes go over.
int inPlaceFile(const std::string& path, uint32_t slots, benchmark::State& state) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (uint32_t i = 0; i < slots; ++i)
    if (::write(fd, fixture()[i % 64].data(), RS_PACKET_SIZE) != RS_PACKET_SIZE) state.SkipWithError("fill");
  if (::fsync(fd) != 0) state.SkipWithError("fill");
  return fd;
}

// The physical limit of a durable packet: one 4 KiB pwrite(2) over data the
// file already holds (no size or block to record), then fdatasync(2). The
// ring's slots are such data once it is made.
void BM_InPlaceWriteAndSync(benchmark::State& state) {
  const std::string path = scratch("in-place-sync.bin");
  const int fd = inPlaceFile(path, kSlots, state);
  uint32_t i = 0;
  for (auto _ : state) {
    const off_t at = off_t{i % kSlots} * RS_PACKET_SIZE;
    if (::pwrite(fd, fixture()[i % 64].data(), RS_PACKET_SIZE, at) != RS_PACKET_SIZE || ::fdatasync(fd) != 0)
      state.SkipWithError("write");
    ++i;
  }
  ::close(fd);
  std::filesystem::remove(path);
}

// A new ring of kSlots, or one that has wrapped once (its seals on the
// disk, every add taking the slot of the oldest packet), the state it lives
// in; *added counts the packets it holds. Null when it cannot be made.
RsRing* ringForAdds(const std::string& path, bool wrapped, uint32_t* added, benchmark::State& state) {
  RsRing* r = nullptr;
  if (rsCreateRingBuffer(path.c_str(), kSlots, 0, 0, 0, &r, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK) {
    state.SkipWithError("create");
    return nullptr;
  }
  uint32_t i = 0;
  if (wrapped)
    for (; i <= kSlots; ++i)
      if (rsAddPacket(r, fixture()[i % 64].data()) != RS_OK) state.SkipWithError("fill");
  if (rsFlushAppendBuffer(r) != RS_OK) state.SkipWithError("fill");
  *added = i;
  return r;
}

// Arg 0: a new ring; 1: a ring that has wrapped once.
void BM_RingStoreAddAndFlush(benchmark::State& state) {
  const std::string path = scratch("ring-sync.rbf");
  uint32_t i = 0;
  RsRing* r = ringForAdds(path, state.range(0) == 1, &i, state);
  if (r == nullptr) return;
  if (rsSetAppendBuffer(r, 1, 0) != RS_OK) state.SkipWithError("create");
  for (auto _ : state) {
    if (rsAddPacket(r, fixture()[i % 64].data()) != RS_OK || rsFlushAppendBuffer(r) != RS_OK)
      state.SkipWithError("add");
    ++i;
  }
  rsCloseRingBuffer(r);
  std::filesystem::remove(path);
}

// Durable packets in batches of range(0) (one sync each batch): the store
// (adds into an append buffer, then a flush) against SQLite keeping the same
// ring of 4 096 packets in a table, in WAL mode with synchronous=FULL (each
// transaction's commit synced), one transaction per batch replacing the
// rows of the oldest slots. Both rings have wrapped before the timed loop.
void BM_RingStoreDurableBatch(benchmark::State& state) {
  const std::string path = scratch("ring-batch.rbf");
  const auto batch = static_cast<uint32_t>(state.range(0));
  uint32_t i = 0;
  RsRing* r = ringForAdds(path, true, &i, state);
  if (r == nullptr) return;
  if (rsSetAppendBuffer(r, 64, 0) != RS_OK) state.SkipWithError("buffer");
  for (auto _ : state) {
    for (uint32_t k = 0; k < batch; ++k, ++i)
      if (rsAddPacket(r, fixture()[i % 64].data()) != RS_OK) state.SkipWithError("add");
    if (rsFlushAppendBuffer(r) != RS_OK) state.SkipWithError("flush");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  rsCloseRingBuffer(r);
  std::filesystem::remove(path);
}

void BM_SqliteDurableBatch(benchmark::State& state) {
  const std::string path = scratch("ring.sqlite");
  const auto batch = static_cast<uint32_t>(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  const auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || !exec("PRAGMA journal_mode=WAL") ||
      !exec("PRAGMA synchronous=FULL") ||
      !exec("CREATE TABLE ring(slot INTEGER PRIMARY KEY, sequence INTEGER, packet BLOB)") ||
      sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO ring VALUES(?, ?, ?)", -1, &put, nullptr) != SQLITE_OK) {
    state.SkipWithError("sqlite");
    sqlite3_close(db);
    return;
  }
  uint64_t seq = 0;
  const auto putPacket = [&] {
    sqlite3_bind_int64(put, 1, static_cast<sqlite3_int64>(seq % kSlots));
    sqlite3_bind_int64(put, 2, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_blob(put, 3, fixture()[seq % 64].data(), RS_PACKET_SIZE, SQLITE_STATIC);
    const bool ok = sqlite3_step(put) == SQLITE_DONE;
    sqlite3_reset(put);
    ++seq;
    return ok;
  };
  bool ok = exec("BEGIN");
  while (ok && seq < kSlots + kSlots / 2) ok = putPacket();  // wrapped, as the store's ring
  ok = ok && exec("COMMIT");
  for (auto _ : state) {
    ok = ok && exec("BEGIN");
    for (uint32_t k = 0; ok && k < batch; ++k) ok = putPacket();
    ok = ok && exec("COMMIT");
    if (!ok) state.SkipWithError("sqlite");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  sqlite3_finalize(put);
  sqlite3_close(db);
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path + tail);
}

// Unbuffered adds without a flush, CPU against its honest reference: the
// store's own rule syncs once per kMaxUnsyncedPackets packets (and once a
// lap, 4096 here too), so the reference is one 4 KiB pwrite(2) in place per
// packet and one fdatasync(2) per 4096 of them (arg 0). Arg 1 adds the three
// writes every commit of this layout makes in page 0 (the reader's file
// header, its info record, a commit record, each by a write of its own):
// the floor of an unbuffered add that keeps the reader's view true after
// every packet. The ring (BM_RingStoreAddWrapped) has wrapped before the
// timed loop, as it lives.
void BM_InPlaceWriteSyncPer4096(benchmark::State& state) {
  const bool pageZero = state.range(0) == 1;
  const std::string path = scratch("in-place-4096.bin");
  const int fd = inPlaceFile(path, kSlots + 1, state);  // page 0, then the packets
  const uint8_t* small = fixture()[0].data();
  uint32_t i = 0;
  for (auto _ : state) {
    const off_t at = off_t{i % kSlots + 1} * RS_PACKET_SIZE;
    if (::pwrite(fd, fixture()[i % 64].data(), RS_PACKET_SIZE, at) != RS_PACKET_SIZE ||
        (pageZero && (::pwrite(fd, small, rbf::FILE_HEADER_SIZE, 0) != rbf::FILE_HEADER_SIZE ||
                      ::pwrite(fd, small, rbf::INFO_RECORD_SIZE, rbf::RINGBUFFINFO_OFFSET) != rbf::INFO_RECORD_SIZE ||
                      ::pwrite(fd, small, sizeof(ringstore::Commit), ringstore::kCommitOffset[i % 4]) !=
                          sizeof(ringstore::Commit))) ||
        (i % ringstore::kMaxUnsyncedPackets == ringstore::kMaxUnsyncedPackets - 1 && ::fdatasync(fd) != 0))
      state.SkipWithError("write");
    ++i;
  }
  ::close(fd);
  std::filesystem::remove(path);
}

void BM_RingStoreAddWrapped(benchmark::State& state) {
  const std::string path = scratch("ring-add.rbf");
  uint32_t i = 0;
  RsRing* r = ringForAdds(path, true, &i, state);
  if (r == nullptr) return;
  for (auto _ : state) {
    if (rsAddPacket(r, fixture()[i % 64].data()) != RS_OK) state.SkipWithError("add");
    ++i;
  }
  rsCloseRingBuffer(r);
  std::filesystem::remove(path);
}

// Opening (and closing) a ring of 500 000 packets whose file is in the page
// cache, against one read of its 4 MB index into memory. The ring is made
// around a sparse file: every index entry, the newest packet, the commit.
constexpr uint32_t kOpenSlots = 500000;

}  // namespace

// What the benchmarks build in memory: rings far larger than adding their
// packets one by one would make in the time.
struct ringstore::Ring::BenchAccess {
  // `r`, just created with `capacity` slots, as holding its first `held`
  // packets (one every 10 s) around a sparse file: every index entry, the
  // newest packet, all synced; the next commit commits them.
  static void holdFirst(Ring* r, uint32_t held, uint32_t capacity) {
    std::vector<uint8_t> entries(size_t{held} * ringstore::kIndexEntrySize);
    for (uint32_t slot = 0; slot < held; ++slot) {
      uint8_t* e = entries.data() + size_t{slot} * ringstore::kIndexEntrySize;
      LE_SET(e, ringstore::IndexEntry, time, 1600000000u + 10 * slot);
      LE_SET(e, ringstore::IndexEntry, tag, ringstore::makeTag(slot + 1, 1000));
      r->index[slot] = {1600000000u + 10 * slot, ringstore::makeTag(slot + 1, 1000)};
    }
    const auto& newest = fixture()[0];
    r->file.writeAt(rbf::RINGBUFFINDEX_OFFSET, entries.data(), entries.size());
    r->file.writeAt(r->layout.dataOffset + uint64_t{held - 1} * RS_PACKET_SIZE, newest.data(), newest.size());
    r->committed_.count = held;
    r->committed_.nextSlot = held % capacity;
    r->committed_.newestSeq = r->syncedSeq = r->indexedSeq = r->writtenSeq = held;
    r->committed_.headCrc = ringstore::crc32(newest.data(), newest.size());
    r->committed_.sampleTotal = held * 1000;
    r->committed_.newestTimeMax = 1600000000u + 10 * (held - 1);
    boundTimes(r);
  }
  // The time bounds of the index chunks, from the entries set in memory.
  static void boundTimes(Ring* r) {
    r->chunkTimesKnown = false;
    r->ensureTimeIndex();
  }
  // As holdFirst, with every slot full and the seal table on the disk: the
  // packets of the first `real` slots (whose seals the table holds) are
  // real, for an open after a close to check (kPacketsAfterClose).
  static void holdFull(Ring* r, uint32_t capacity, uint32_t real) {
    holdFirst(r, capacity, capacity);
    std::vector<uint8_t> seals(size_t{real} * ringstore::kSealSize);
    for (uint32_t slot = 0; slot < real; ++slot) {
      const auto& p = fixture()[slot % 64];
      r->file.writeAt(r->layout.dataOffset + uint64_t{slot} * RS_PACKET_SIZE, p.data(), p.size());
      le::store<uint32_t>(seals.data() + size_t{slot} * ringstore::kSealSize, ringstore::sealOf(p.data(), slot + 1));
    }
    r->file.writeAt(ringstore::sealOffsetFor(capacity), seals.data(), seals.size());
    r->file.writeAt(ringstore::sealCopyOffsetFor(capacity), seals.data(), seals.size());
    r->sealsOnDisk = true;
  }
  // The newest packet of `ring` (BigRing's) as starting with the oldest, or
  // in time order again.
  static void setNewestLate(Ring& ring, bool late, const std::vector<uint32_t>& times) {
    const uint32_t newest = (ring.committed_.nextSlot + ring.layout.capacity - 1) % ring.layout.capacity;
    ring.index[newest].time = late ? times.front() : times.back();
    boundTimes(&ring);
  }
  // `ring` as the wrapped ring of 1 000 000 slots of BigRing; `times` by position.
  static void fillBig(Ring& ring, std::vector<uint32_t>& times) {
    const uint32_t n = 1000000;
    ring.layout.capacity = n;
    ring.layout.dataOffset = rbf::dataOffsetFor(n - 1);
    ring.file.open(scratch("big.rbf").c_str(), OpenMode::CreateReplace);
    ring.file.truncate(uint64_t{ring.layout.dataOffset} + uint64_t{n} * RS_PACKET_SIZE);
    ring.committed_.count = n;
    ring.committed_.nextSlot = 377777;  // wrapped: the oldest packet is in slot 377777
    ring.committed_.newestSeq = 3 * n;
    ring.index.resize(n);
    ring.chunkTimes.resize(indexChunkCount(n));
    ring.chunksRead.assign(indexChunkCount(n), 1);
    for (uint32_t pos = 0; pos < n; ++pos) {
      const uint32_t slot = (ring.committed_.nextSlot + pos) % n, t = 1600000000u + 10 * pos;
      ring.index[slot] = {t, makeTag(ring.committed_.newestSeq - n + 1 + pos, 1000)};
      times.push_back(t);
    }
    boundTimes(&ring);
    // Real packets in the window that the benchmarks ask for: contiguous, so
    // a time falls inside a packet as in a working ring.
    for (uint32_t pos = 500000u - 8200u; pos < 500000u + 8200u; ++pos) {
      std::vector<uint8_t> p = fixture()[pos % 64];
      const double start = 1600000000.0 + 10.0 * pos;
      LE_SET(p.data(), rbf::XBlockHeader, dStartTime, start);
      LE_SET(p.data(), rbf::XBlockHeader, dEndTime, start + 9.99);
      ring.file.writeAt(ring.layout.dataOffset + uint64_t{(ring.committed_.nextSlot + pos) % n} * RS_PACKET_SIZE,
                        p.data(), p.size());
    }
  }
};

namespace {

// A ring file of `capacity` slots whose state `build` sets in memory; one
// commit writes it (a wrap change, which leaves wrapping as `wrap`).
template <class Build>
std::string ringFileBuilt(const char* name, uint32_t capacity, bool wrap, Build build) {
  const std::string p = scratch(name);
  RsRing* h = nullptr;
  if (rsCreateRingBuffer(p.c_str(), static_cast<int32_t>(capacity), 0, 0, 0, &h, RS_CREATE_WRAP | RS_CREATE_REPLACE) !=
      RS_OK)
    return p;
  build(ringstore::ringOf(h));
  rsSetWrap(h, 0);  // commits the state built above
  if (wrap) rsSetWrap(h, 1);
  rsCloseRingBuffer(h);
  return p;
}

// A ring of kOpenSlots slots holding its first `held` packets (one every
// 10 s), made around a sparse file: every index entry, the newest packet,
// the commit.
std::string ringFileHolding(const char* name, uint32_t held, uint32_t capacity = kOpenSlots) {
  return ringFileBuilt(name, capacity, false,
                       [&](ringstore::Ring* r) { ringstore::Ring::BenchAccess::holdFirst(r, held, capacity); });
}

// A full wrapped ring of `capacity` packets, its first `real` slots real.
std::string fullRingFile(const char* name, uint32_t capacity, uint32_t real) {
  return ringFileBuilt(name, capacity, true,
                       [&](ringstore::Ring* r) { ringstore::Ring::BenchAccess::holdFull(r, capacity, real); });
}

const std::string& bigRingFile() {
  static const std::string path = ringFileHolding("open.rbf", kOpenSlots);
  return path;
}

void BM_ReadIndexOnce(benchmark::State& state) {
  const int fd = ::open(bigRingFile().c_str(), O_RDONLY);
  std::vector<uint8_t> index(size_t{kOpenSlots} * ringstore::kIndexEntrySize);
  for (auto _ : state)
    if (::pread(fd, index.data(), index.size(), rbf::RINGBUFFINDEX_OFFSET) != static_cast<ssize_t>(index.size()))
      state.SkipWithError("pread");
  ::close(fd);
}

void BM_RingStoreOpen(benchmark::State& state) {
  for (auto _ : state) {
    RsRing* r = nullptr;
    if (rsOpenRingBuffer(bigRingFile().c_str(), &r, 0) != RS_OK || rsGetPacketCount(r) != kOpenSlots)
      state.SkipWithError("open");
    rsCloseRingBuffer(r);
  }
}

// Open, the first add and close of a ring holding 250 000 of its 500 000
// slots (built as above), against the open and close alone in the same run.
const std::string& halfRingFile() {
  static const std::string path = ringFileHolding("open-add.rbf", kOpenSlots / 2);
  return path;
}

void BM_RingStoreOpenHalf(benchmark::State& state) {
  for (auto _ : state) {
    RsRing* r = nullptr;
    if (rsOpenRingBuffer(halfRingFile().c_str(), &r, 0) != RS_OK) state.SkipWithError("open");
    rsCloseRingBuffer(r);
  }
}

void BM_RingStoreOpenHalfAndAdd(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    RsRing* r = nullptr;
    if (rsOpenRingBuffer(halfRingFile().c_str(), &r, 0) != RS_OK || rsAddPacket(r, fixture()[i++ % 64].data()) != RS_OK)
      state.SkipWithError("open and add");
    rsCloseRingBuffer(r);
  }
}

// Open, then the first add, then the first find of a ring closed cleanly,
// each step timed alone (the steps before it run untimed, close is not
// timed), at ring sizes from 1 000 to 500 000 packets; against one `pread`
// of page 0 in the same run. The ring has 256 free slots, so that the adds
// of the fixed number of iterations take no slot of the ring's own packets.
// FindAfterLate: the add is of a late packet, which makes the find look
// through the time bounds of the index chunks (taken from the close's table).
enum class FirstCall { Open, Add, Find, FindAfterLate };
constexpr uint32_t kFirstCallSpare = 256;
constexpr int kFirstCallIterations = 200;

void BM_PreadPageZero(benchmark::State& state) {
  const int fd = ::open(halfRingFile().c_str(), O_RDONLY);
  uint8_t page[4096];
  for (auto _ : state)
    if (::pread(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page)) state.SkipWithError("pread");
  ::close(fd);
}

// range(1) 1: the ring is full (wrapped), so that the add takes the oldest
// packet's slot and the open checks the slots adds behind its record take.
template <FirstCall Timed>
void BM_RingStoreFirstCall(benchmark::State& state) {
  const uint32_t held = static_cast<uint32_t>(state.range(0));
  const bool full = state.range(1) != 0;
  const std::string path =
      full ? fullRingFile("first-call.rbf", held, kFirstCallIterations + ringstore::kPacketsAfterClose)
           : ringFileHolding("first-call.rbf", held, held + kFirstCallSpare);
  const uint32_t from = 1600000000u + 10 * (held / 2);  // the middle packet's start
  uint8_t out[RS_PACKET_SIZE];
  uint32_t i = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // Each added packet starts after the one before (but for FindAfterLate).
    const double start = Timed == FirstCall::FindAfterLate ? 1600000000.0 : 1.7e9 + 10.0 * i;
    std::vector<uint8_t> next = fixture()[i++ % 64];
    LE_SET(next.data(), rbf::XBlockHeader, dStartTime, start);
    LE_SET(next.data(), rbf::XBlockHeader, dEndTime, start + 9.99);
    RsRing* r = nullptr;
    const Clock::time_point opening = Clock::now();
    bool ok = rsOpenRingBuffer(path.c_str(), &r, 0) == RS_OK;
    const Clock::time_point opened = Clock::now();
    ok = ok && (Timed == FirstCall::Open || rsAddPacket(r, next.data()) == RS_OK);
    const Clock::time_point added = Clock::now();
    const bool find = Timed == FirstCall::Find || Timed == FirstCall::FindAfterLate;
    ok = ok && (!find || rsFindFirstPacket(r, out, from, from + 5) == RS_OK);
    const Clock::time_point found = Clock::now();
    if (!ok) state.SkipWithError("open, add or find");
    const Clock::duration spent = Timed == FirstCall::Open ? opened - opening
                                  : Timed == FirstCall::Add ? added - opened
                                                            : found - added;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
    rsCloseRingBuffer(r);
  }
  std::filesystem::remove(path);
}

// A wrapped ring of 1 000 000 slots, one packet every 10 s, built in memory
// around a sparse file: find by time as the store
// does it, against a linear scan of the same index for the same packet. The
// times asked for lie in 16384 packets around the middle of the ring (the
// average distance for a scan from the oldest), so that the packets read come
// from the page cache after the first pass, as in a working ring.
struct BigRing {
  ringstore::Ring ring;
  std::vector<uint32_t> times;  // by position, oldest first
  BigRing() { ringstore::Ring::BenchAccess::fillBig(ring, times); }
  ~BigRing() { std::filesystem::remove(scratch("big.rbf")); }
};

constexpr uint32_t kMiddle = 1600000000u + 10 * (500000u - 8192u);

BigRing& bigRing() {
  static BigRing b;
  return b;
}

// The same sequence of times, inside the window, for both find benchmarks.
struct Times {
  std::mt19937 rng{1};
  std::uniform_int_distribution<uint32_t> when{kMiddle, kMiddle + 10 * 16384u};
  uint32_t next() { return when(rng); }
};

// range(0) 1: the newest packet is late (it starts with the oldest), so that
// the find looks through the time bounds of the index chunks.
void BM_FindByTimeIndex(benchmark::State& state) {
  BigRing& b = bigRing();
  ringstore::Ring::BenchAccess::setNewestLate(b.ring, state.range(0) != 0, b.times);
  Times times;
  uint8_t out[RS_PACKET_SIZE];
  for (auto _ : state) {
    const uint32_t t = times.next();
    if (b.ring.findFirst(out, t, t + 60) != RS_OK) state.SkipWithError("find");
  }
}

void BM_FindByTimeLinearScan(benchmark::State& state) {
  BigRing& b = bigRing();
  Times times;
  uint8_t out[RS_PACKET_SIZE];
  for (auto _ : state) {
    const uint32_t t = times.next();
    uint32_t pos = 0;
    while (pos < b.times.size() && b.times[pos] < t) ++pos;  // the scan a store without the search would do
    benchmark::DoNotOptimize(pos);
    if (b.ring.readPacket(
            out, static_cast<int32_t>((b.ring.committed().nextSlot + pos) % b.ring.fileLayout().capacity)) != RS_OK)
      state.SkipWithError("read");
  }
}

// The part of both that is not search: reading one packet of the window.
void BM_ReadOnePacket(benchmark::State& state) {
  BigRing& b = bigRing();
  std::mt19937 rng(1);
  std::uniform_int_distribution<uint32_t> pos(500000u - 8192u, 500000u + 8192u);
  uint8_t out[RS_PACKET_SIZE];
  for (auto _ : state)
    if (b.ring.readPacket(out, static_cast<int32_t>((b.ring.committed().nextSlot + pos(rng)) %
                                                    b.ring.fileLayout().capacity)) != RS_OK)
      state.SkipWithError("read");
}

}  // namespace

BENCHMARK(BM_PlainSequentialWrite);
BENCHMARK(BM_RingStoreAppend)->Arg(0)->Arg(16)->Arg(64);
BENCHMARK(BM_PlainWriteAndSync);
BENCHMARK(BM_InPlaceWriteAndSync);
BENCHMARK(BM_RingStoreAddAndFlush)->Arg(0)->Arg(1);
BENCHMARK(BM_RingStoreDurableBatch)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_SqliteDurableBatch)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_InPlaceWriteSyncPer4096)->Arg(0)->Arg(1);
BENCHMARK(BM_RingStoreAddWrapped);
BENCHMARK(BM_ReadIndexOnce);
BENCHMARK(BM_RingStoreOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingStoreOpenHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RingStoreOpenHalfAndAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadPageZero)->Unit(benchmark::kMicrosecond);
#define FIRST_CALL_SIZES \
  ->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})->Args({500000, 0})->Args({1000, 1})->Args({500000, 1})
BENCHMARK_TEMPLATE(BM_RingStoreFirstCall, FirstCall::Open)
    FIRST_CALL_SIZES->UseManualTime()->Iterations(kFirstCallIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RingStoreFirstCall, FirstCall::Add)
    FIRST_CALL_SIZES->UseManualTime()->Iterations(kFirstCallIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RingStoreFirstCall, FirstCall::Find)
    FIRST_CALL_SIZES->UseManualTime()->Iterations(kFirstCallIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RingStoreFirstCall, FirstCall::FindAfterLate)
    FIRST_CALL_SIZES->UseManualTime()->Iterations(kFirstCallIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindByTimeIndex)->Arg(0)->Arg(1);
BENCHMARK(BM_FindByTimeLinearScan);
BENCHMARK(BM_ReadOnePacket);
BENCHMARK_MAIN();
