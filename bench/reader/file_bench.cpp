// Every block of a 10 000-block ring buffer file, from the page cache: the
// reader's extraction plus decoding, against pread of the same 4096-byte
// blocks plus the same decoding. pread alone and decoding alone show where
// the time goes; libmseed's msr_unpack of the same blocks is the reference of
// the Java loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mseed_records.h"
#include "rbf_reader.h"
#include "realistic_blocks.h"
#include "steim1.h"

namespace {

constexpr uint32_t kBlocks = 10000;

// The file: VOSTREL_BENCH_RING names one made elsewhere (the Java benchmark's,
// so both measure the same bytes); otherwise one is written to a temporary
// folder and removed at exit.
struct BenchRing {
  std::string path;
  uint32_t dataOffset = 0;
  bool owned = false;

  BenchRing() {
    if (const char* given = std::getenv("VOSTREL_BENCH_RING")) {
      path = given;
      rbf::ReaderState* s = nullptr;
      if (rbf::openReader(path.c_str(), &s) != rbf::OpenResult::Ok) throw std::runtime_error("bad ring " + path);
      dataOffset = s->ulDataOffset;
      rbf::closeReader(s);
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "vostrel-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = dir + "/ring.rbf";
    dataOffset = benchdata::writeRingFile(path, kBlocks);
    owned = true;
  }
  ~BenchRing() {
    if (!owned) return;
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

const BenchRing& ring() {
  static const BenchRing r;
  return r;
}

// A file descriptor that closes itself.
struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path);
  }
  ~Fd() { close(fd); }
};

void preadBlock(int fd, uint32_t i, uint8_t* block) {
  const off_t at = static_cast<off_t>(ring().dataOffset) + static_cast<off_t>(i) * rbf::XBLOCK_SIZE;
  if (pread(fd, block, rbf::XBLOCK_SIZE, at) != static_cast<ssize_t>(rbf::XBLOCK_SIZE))
    throw std::runtime_error("short pread");
}

void reportBlocks(benchmark::State& state) {
  const int64_t blocks = static_cast<int64_t>(state.iterations()) * kBlocks;
  state.SetItemsProcessed(blocks);
  state.SetBytesProcessed(blocks * rbf::XBLOCK_SIZE);
}

void BM_ReaderExtractDecode(benchmark::State& state) {
  rbf::ReaderState* s = nullptr;
  if (rbf::openReader(ring().path.c_str(), &s) != rbf::OpenResult::Ok) {
    state.SkipWithError("cannot open the ring");
    return;
  }
  uint8_t block[rbf::XBLOCK_SIZE];
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      if (rbf::readXBlock(s, i, block) != 0) {
        state.SkipWithError("readXBlock failed");
        break;
      }
      benchmark::DoNotOptimize(rbf::decodeXBlock(out, block));
      benchmark::ClobberMemory();
    }
  }
  rbf::closeReader(s);
  reportBlocks(state);
}
BENCHMARK(BM_ReaderExtractDecode);

void BM_PreadDecode(benchmark::State& state) {
  const Fd f(ring().path);
  uint8_t block[rbf::XBLOCK_SIZE];
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      preadBlock(f.fd, i, block);
      benchmark::DoNotOptimize(rbf::decodeXBlock(out, block));
      benchmark::ClobberMemory();
    }
  }
  reportBlocks(state);
}
BENCHMARK(BM_PreadDecode);

void BM_Pread(benchmark::State& state) {
  const Fd f(ring().path);
  uint8_t block[rbf::XBLOCK_SIZE];
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      preadBlock(f.fd, i, block);
      benchmark::DoNotOptimize(block);
      benchmark::ClobberMemory();
    }
  }
  reportBlocks(state);
}
BENCHMARK(BM_Pread);

// The file's blocks, read once.
std::vector<uint8_t> allBlocks() {
  const Fd f(ring().path);
  std::vector<uint8_t> all(static_cast<size_t>(kBlocks) * rbf::XBLOCK_SIZE);
  for (uint32_t i = 0; i < kBlocks; ++i) preadBlock(f.fd, i, all.data() + static_cast<size_t>(i) * rbf::XBLOCK_SIZE);
  return all;
}

// The file's blocks decoded from memory (read once, outside the timing).
void BM_DecodeFileBlocks(benchmark::State& state) {
  const std::vector<uint8_t> all = allBlocks();
  int32_t out[rbf::kSampleCapacity];
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      benchmark::DoNotOptimize(rbf::decodeXBlock(out, all.data() + static_cast<size_t>(i) * rbf::XBLOCK_SIZE));
      benchmark::ClobberMemory();
    }
  }
  reportBlocks(state);
}
BENCHMARK(BM_DecodeFileBlocks);

// libmseed's msr_unpack of every block of the file, each packed beforehand as
// the record libmseed would read: the same frames as the Java loop decodes.
void BM_LibmseedUnpackFile(benchmark::State& state) {
  static_assert(benchdata::kRecordLength == rbf::XBLOCK_SIZE, "one record per block, at the same stride");
  const std::vector<uint8_t> blocks = allBlocks();
  std::vector<uint8_t> records(blocks.size());
  for (uint32_t i = 0; i < kBlocks; ++i) {
    const size_t at = static_cast<size_t>(i) * rbf::XBLOCK_SIZE;
    benchdata::packRecord(blocks.data() + at, records.data() + at);
  }
  MSRecord* msr = nullptr;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      if (benchdata::unpackRecord(records.data() + static_cast<size_t>(i) * rbf::XBLOCK_SIZE, &msr) < 0) {
        state.SkipWithError("libmseed refuses a record");
        break;
      }
      benchmark::ClobberMemory();
    }
  }
  msr_free(&msr);
  reportBlocks(state);
}
BENCHMARK(BM_LibmseedUnpackFile);

}  // namespace
