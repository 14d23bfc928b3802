// Any bytes from a SeedLink client, against a session serving a real ring:
// no crash, every reply is one the protocol knows, and what the session
// queues stays within its limit (plus one packet).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ring_file.h"
#include "ringstore.h"
#include "seismogram.h"
#include "session.h"

namespace {

class Recorder final : public seedlink::Output {
 public:
  explicit Recorder(size_t limit) : limit_(limit) {}
  void send(std::string bytes) override {
    if (closed) std::abort();  // nothing after a close
    const bool data = bytes.size() == 520 && bytes.compare(0, 2, "SL") == 0 && bytes.compare(0, 6, "SLINFO") != 0;
    if (data && queued_ >= limit_) std::abort();  // data only while the queue has room
    const bool endsList = bytes.size() >= 3 && bytes.compare(bytes.size() - 3, 3, "END") == 0;  // CAT, FETCH, TIME
    const bool known = bytes == "OK\r\n" || bytes == "ERROR\r\n" || endsList || bytes.size() == 520 ||
                       bytes.rfind("SeedLink v3.1", 0) == 0;
    if (!known) std::abort();
    queued_ += bytes.size();
  }
  size_t queued() const override { return queued_; }
  void close() override { closed = true; }
  bool closed = false;

 private:
  size_t limit_;
  size_t queued_ = 0;
};

seedlink::ServerInfo& server() {
  static seedlink::ServerInfo info;
  static std::unique_ptr<seedlink::RingSource> source;
  if (!source) {
    const std::string path = (std::filesystem::temp_directory_path() / "fuzz_seedlink_ring.rbf").string();
    testsupport::SeismogramSpec spec;
    spec.seconds = 120;
    const auto samples = testsupport::makeSeismogram(spec);
    RsRing* ring = nullptr;
    if (rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &ring, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK) std::abort();
    for (const auto& b : testsupport::consecutiveXBlocks(samples, 4, 1700000000.0, spec.rate, "KRUC 00HHZCZ"))
      rsAddPacket(ring, b.bytes.data());
    rsCloseRingBuffer(ring);
    std::string error;
    source = seedlink::openSource(path, nullptr, &error);
    if (!source) std::abort();
    info.organization = "fuzz";
    info.started = seedlink::formatTime(0);
    info.sources.push_back(source.get());
    info.queueLimit = 4096;
  }
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const seedlink::ServerInfo& info = server();
  Recorder out(info.queueLimit);
  seedlink::Session session(info, out);
  // In two pieces, as a network would split it.
  const size_t half = size / 2;
  session.received(reinterpret_cast<const char*>(data), half);
  session.received(reinterpret_cast<const char*>(data) + half, size - half);
  session.pump();
  // The parser alone, line by line, as the fuzz input's lines.
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      seedlink::parseCommand(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  seedlink::parseCommand(line);
  return 0;
}
