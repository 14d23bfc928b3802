// Throughput of rbf-seedlink on localhost: each iteration, C clients FETCH
// the whole ring (about 5000 records of 520 bytes each) at once; the figure
// is packets per second over all clients, with the server's resident and
// peak memory. Reference: the server's work per packet without the network
// (follow, check, decode and pack every packet of the same ring), in-process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ring_file.h"
#include "ringstore.h"
#include "seismogram.h"
#include "source.h"

extern char** environ;

namespace {

constexpr int kPackets = 500;

std::string ringPath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "bench_seedlink.rbf").string();
    testsupport::SeismogramSpec spec;
    spec.seconds = kPackets * 40.0;
    const auto s = testsupport::makeSeismogram(spec);
    RsRing* ring = nullptr;
    if (rsCreateRingBuffer(p.c_str(), kPackets, 0, 0, 0, &ring, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK)
      std::abort();
    for (const auto& b : testsupport::consecutiveXBlocks(s, kPackets, 1700000000.0, spec.rate, "KRUC 00HHZCZ"))
      rsAddPacket(ring, b.bytes.data());
    rsCloseRingBuffer(ring);
    return p;
  }();
  return path;
}

// The server as a child process, stopped by its PID.
struct ServerProcess {
  pid_t pid = 0;
  int port = 0;
  std::string log = (std::filesystem::temp_directory_path() / "bench_seedlink.log").string();

  ServerProcess() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string ring = ringPath();
    std::vector<std::string> args = {SEEDLINK_SERVER, "--port", "0", "--max-clients", "1000", ring};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    const std::regex listening("listening on [0-9.]+:([0-9]+)");
    for (int i = 0; i < 400 && port == 0; ++i) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      std::smatch m;
      const std::string t = text.str();
      if (std::regex_search(t, m, listening))
        port = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port == 0) std::abort();
  }
  ~ServerProcess() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // kB of a /proc/PID/status line ("VmRSS", "VmHWM").
  double memoryKiB(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1));
    return 0;
  }
};

ServerProcess& server() {
  static ServerProcess s;
  return s;
}

struct Client {
  int fd = -1;
  size_t bytes = 0;
  bool done = false;
};

// Every client FETCHes the whole ring; returns the packets received in all.
size_t fetchAll(int clients, int port) {
  static const char request[] = "STATION KRUC CZ\r\nFETCH 000000\r\nEND\r\n";
  std::vector<Client> cs(static_cast<size_t>(clients));
  std::vector<pollfd> fds;
  for (Client& c : cs) {
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    if (write(c.fd, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) std::abort();
    fds.push_back({c.fd, POLLIN, 0});
  }
  static char buf[1 << 16];
  int open = clients;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), 30000) <= 0) std::abort();
    for (size_t i = 0; i < cs.size(); ++i) {
      if (cs[i].done || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(cs[i].fd, buf, sizeof buf);
      if (n <= 0) {
        cs[i].done = true;
        fds[i].events = 0;
        close(cs[i].fd);
        --open;
      } else {
        cs[i].bytes += static_cast<size_t>(n);
      }
    }
  }
  // Two OKs, the packets, END: every client must have had the whole ring.
  const size_t each = (cs[0].bytes - 8 - 3) / 520;
  for (const Client& c : cs)
    if (c.bytes != 8 + 3 + each * 520) {
      std::fprintf(stderr, "a client received %zu bytes, another %zu\n", c.bytes, cs[0].bytes);
      std::abort();
    }
  return each * cs.size();
}

void BM_ServeFetch(benchmark::State& state) {
  ServerProcess& s = server();
  const int clients = static_cast<int>(state.range(0));
  size_t packets = 0;
  for (auto _ : state) packets += fetchAll(clients, s.port);
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["packets_per_client"] =
      static_cast<double>(packets) / static_cast<double>(state.iterations() * clients);
  state.counters["server_rss_MiB"] = s.memoryKiB("VmRSS") / 1024;
  state.counters["server_peak_MiB"] = s.memoryKiB("VmHWM") / 1024;
}
BENCHMARK(BM_ServeFetch)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the per-packet work of the server without the network, for
// one client's worth of packets (a fresh source each time: no cache).
void BM_PackReference(benchmark::State& state) {
  const std::string path = ringPath();
  size_t packets = 0;
  for (auto _ : state) {
    std::string error;
    auto src = seedlink::openSource(path, nullptr, &error);
    for (uint32_t q = src->oldest(); q <= src->newest(); ++q) {
      auto r = src->records(q);
      packets += r ? r->size() : 0;
    }
  }
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
