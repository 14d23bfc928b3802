// Any bytes from a SeedLink client, against a session serving a station of
// three real rings (one per component): no crash, every reply is one the
// protocol knows, no reply line once data flow (it would land between the
// packets), the station's sequence numbers rise, and what the session
// queues stays within its limit (plus one packet).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    if (session != nullptr && session->streaming() && (bytes == "OK\r\n" || bytes == "ERROR\r\n")) std::abort();
    if (data) {
      const long sequence = std::strtol(bytes.substr(2, 6).c_str(), nullptr, 16);
      if (sequence <= lastSequence_) std::abort();  // one rising space per station (the rings are not made anew)
      lastSequence_ = sequence;
    }
    const bool endsList = bytes.size() >= 3 && bytes.compare(bytes.size() - 3, 3, "END") == 0;  // CAT, FETCH, TIME
    const bool known = bytes == "OK\r\n" || bytes == "ERROR\r\n" || endsList || bytes.size() == 520 ||
                       bytes.rfind("SeedLink v3.1", 0) == 0;
    if (!known) std::abort();
    queued_ += bytes.size();
  }
  size_t queued() const override { return queued_; }
  void close() override { closed = true; }
  bool closed = false;
  const seedlink::Session* session = nullptr;

 private:
  size_t limit_;
  size_t queued_ = 0;
  long lastSequence_ = -1;
};

seedlink::ServerInfo& server() {
  static seedlink::ServerInfo info;
  static std::vector<std::unique_ptr<seedlink::RingSource>> sources;
  if (sources.empty()) {
    testsupport::SeismogramSpec spec;
    spec.seconds = 120;
    const auto samples = testsupport::makeSeismogram(spec);
    // HHE begins one packet later than the others: the station's order interleaves by time.
    const struct {
      const char *name, *codes;
      size_t packets;
      double start;
    } rings[] = {{"z", "KRUC 00HHZCZ", 4, 1700000000.0},
                 {"n", "KRUC 00HHNCZ", 4, 1700000000.0},
                 {"e", "KRUC 00HHECZ", 3, 1700000010.0}};
    for (const auto& r : rings) {
      const std::string path =
          (std::filesystem::temp_directory_path() / (std::string("fuzz_seedlink_ring_") + r.name + ".rbf")).string();
      RsRing* ring = nullptr;
      if (rsCreateRingBuffer(path.c_str(), 8, 0, 0, 0, &ring, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK)
        std::abort();
      for (const auto& b : testsupport::consecutiveXBlocks(samples, r.packets, r.start, spec.rate, r.codes))
        rsAddPacket(ring, b.bytes.data());
      rsCloseRingBuffer(ring);
      std::string error;
      sources.push_back(seedlink::openSource(path, nullptr, &error));
      if (!sources.back()) std::abort();
      info.sources.push_back(sources.back().get());
    }
    info.organization = "fuzz";
    info.started = seedlink::formatTime(0);
    info.queueLimit = 4096;
  }
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const seedlink::ServerInfo& info = server();
  Recorder out(info.queueLimit);
  seedlink::Session session(info, out, "127.0.0.1:1");
  out.session = &session;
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
