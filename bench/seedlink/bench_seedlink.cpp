// Cost of serving on localhost: each iteration, C clients FETCH the whole
// station at once from rbf-seedlink (one ring: 5000 records of 520 bytes
// each; three rings of one station: 15000, numbered in the station's one
// sequence space), then the
// same from the floor: a minimal single-thread poll + writev server, in a
// child process of its own, that sends the same bytes (the same frames,
// packed once before it starts, shared by every client). Figures: the CPU
// time each server spent per packet sent (its threads' schedstat), their
// ratio, packets per second, and rbf-seedlink's resident and peak memory.
// Beside it, the cost of packing the records (what a live ring adds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

// The folder of this run's rings and logs, made at the first use and
// removed when the benchmarks are done (main).
const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "vostrel-bench-seedlink-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return folder;
}

// The rings of station CZ KRUC: HHZ, then HHN and HHE (same times, so the
// station's order interleaves them packet by packet).
constexpr const char* kCodes[] = {"KRUC 00HHZCZ", "KRUC 00HHNCZ", "KRUC 00HHECZ"};

std::string ringPath(int index) {
  static std::map<int, std::string> made;
  if (const auto hit = made.find(index); hit != made.end()) return hit->second;
  const std::string p =
      (scratchFolder() / ("ring_" + std::to_string(index) + ".rbf")).string();
  testsupport::SeismogramSpec spec;
  spec.seconds = kPackets * 40.0;
  const auto s = testsupport::makeSeismogram(spec);
  RsRing* ring = nullptr;
  if (rsCreateRingBuffer(p.c_str(), kPackets, 0, 0, 0, &ring, RS_CREATE_WRAP | RS_CREATE_REPLACE) != RS_OK)
    std::abort();
  for (const auto& b : testsupport::consecutiveXBlocks(s, kPackets, 1700000000.0, spec.rate, kCodes[index]))
    rsAddPacket(ring, b.bytes.data());
  rsCloseRingBuffer(ring);
  return made[index] = p;
}

// Nanoseconds on a CPU of every thread of process `pid` so far.
uint64_t cpuNs(pid_t pid) {
  uint64_t total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(t.path() / "schedstat");
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// kB of a /proc/PID/status line ("VmRSS", "VmHWM").
double memoryKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1));
  return 0;
}

// A server in a child process, stopped by its PID.
struct ChildProcess {
  pid_t pid = 0;
  int port = 0;
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// rbf-seedlink.
struct ServerProcess : ChildProcess {
  std::string log;

  explicit ServerProcess(int rings)
      : log((scratchFolder() / ("server_" + std::to_string(rings) + ".log")).string()) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {SEEDLINK_SERVER, "--port", "0", "--max-clients", "1000", "--max-per-address",
                                     "1000"};
    for (int k = 0; k < rings; ++k) args.push_back(ringPath(k));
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
};

ServerProcess& server(int rings) {
  static std::map<int, std::unique_ptr<ServerProcess>> servers;
  auto& s = servers[rings];
  if (!s) s = std::make_unique<ServerProcess>(rings);
  return *s;
}

// ---- the floor: the least a server can do to send these bytes ---------------

struct FloorClient {
  int fd = -1;
  std::string request;
  bool sending = false;
  size_t piece = 0, offset = 0;  // the next byte: piece index into the pieces, offset in it
};

// Serves every connection the answer to "STATION..FETCH..END": two OKs, the
// frames, END; one writev of up to IOV_MAX pieces whenever the socket has room.
[[noreturn]] void floorServe(int listener, const std::vector<std::string>& frames) {
  static const std::string ok = "OK\r\nOK\r\n", end = "END";
  std::vector<const std::string*> pieces = {&ok};
  for (const std::string& f : frames) pieces.push_back(&f);
  pieces.push_back(&end);
  std::vector<FloorClient> clients;
  std::vector<pollfd> fds;
  std::vector<iovec> iov(IOV_MAX);
  char in[4096];
  for (;;) {
    fds.assign(1, {listener, POLLIN, 0});
    for (const FloorClient& c : clients) fds.push_back({c.fd, static_cast<short>(c.sending ? POLLOUT : POLLIN), 0});
    if (poll(fds.data(), fds.size(), -1) < 0) _exit(1);
    if (fds[0].revents & POLLIN)
      for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients.push_back({fd, {}, false, 0, 0});
      }
    for (size_t i = 1; i < fds.size(); ++i) {
      FloorClient& c = clients[i - 1];
      if (fds[i].revents == 0) continue;
      if (!c.sending) {
        const ssize_t n = read(c.fd, in, sizeof in);
        if (n > 0) c.request.append(in, static_cast<size_t>(n));
        c.sending = c.request.find("END\r\n") != std::string::npos;
        if (n <= 0) c.piece = pieces.size();  // gone: closed below
        continue;
      }
      size_t k = 0;
      for (size_t p = c.piece; p < pieces.size() && k < iov.size(); ++p, ++k) {
        const size_t skip = p == c.piece ? c.offset : 0;
        iov[k] = {const_cast<char*>(pieces[p]->data()) + skip, pieces[p]->size() - skip};
      }
      ssize_t n = writev(c.fd, iov.data(), static_cast<int>(k));
      if (n < 0) n = 0;
      for (size_t left = static_cast<size_t>(n); left > 0;) {
        const size_t rest = pieces[c.piece]->size() - c.offset;
        if (left < rest) {
          c.offset += left;
          break;
        }
        left -= rest;
        ++c.piece;
        c.offset = 0;
      }
    }
    for (size_t i = clients.size(); i-- > 0;)
      if (clients[i].piece >= pieces.size()) {
        close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
  }
}

// The frames rbf-seedlink sends of the station of `rings` rings, in its order.
std::vector<std::string> stationFrames(int rings) {
  std::vector<std::unique_ptr<seedlink::RingSource>> sources;
  std::vector<seedlink::RingSource*> all;
  for (int k = 0; k < rings; ++k) {
    std::string error;
    sources.push_back(seedlink::openSource(ringPath(k), nullptr, &error));
    all.push_back(sources.back().get());
  }
  seedlink::Stations stations;
  stations.update(all);
  seedlink::Station& st = *stations.all().front();
  std::vector<std::pair<uint64_t, std::string>> numbered;
  for (size_t k = 0; k < st.rings().size(); ++k)
    for (uint32_t q = st.rings()[k]->oldest(); q <= st.rings()[k]->newest(); ++q)
      if (const auto r = st.records(k, q))
        for (size_t i = 0; i < r->size(); ++i) numbered.emplace_back(*st.base(k, q) + i, (*r)[i].frame);
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> frames;
  for (auto& n : numbered) frames.push_back(std::move(n.second));
  return frames;
}

struct FloorProcess : ChildProcess {
  explicit FloorProcess(int rings) {
    const std::vector<std::string> frames = stationFrames(rings);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
      floorServe(listener, frames);
    }
    close(listener);
  }
};

FloorProcess& floorServer(int rings) {
  static std::map<int, std::unique_ptr<FloorProcess>> floors;
  auto& f = floors[rings];
  if (!f) f = std::make_unique<FloorProcess>(rings);
  return *f;
}

// ---- the clients -----------------------------------------------------------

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
    if (c.bytes != 8 + 3 + each * 520 || each < 4000) {
      std::fprintf(stderr, "a client received %zu bytes, another %zu\n", c.bytes, cs[0].bytes);
      std::abort();
    }
  return each * cs.size();
}

// Each iteration: the same fetch from rbf-seedlink, then from the floor.
// Arguments: clients, rings of the station.
void BM_ServeFetch(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0)), rings = static_cast<int>(state.range(1));
  ServerProcess& s = server(rings);
  FloorProcess& f = floorServer(rings);
  fetchAll(clients, s.port);  // the record cache filled, as for a live ring
  size_t packets = 0, floorPackets = 0;
  uint64_t serverNs = 0, floorNs = 0;
  double serverSeconds = 0;
  for (auto _ : state) {
    const uint64_t s0 = cpuNs(s.pid);
    const auto t0 = std::chrono::steady_clock::now();
    packets += fetchAll(clients, s.port);
    serverSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t s1 = cpuNs(s.pid), f0 = cpuNs(f.pid);
    floorPackets += fetchAll(clients, f.port);
    floorNs += cpuNs(f.pid) - f0;
    serverNs += s1 - s0;
  }
  const double perPacket = static_cast<double>(serverNs) / static_cast<double>(packets);
  const double floorPerPacket = static_cast<double>(floorNs) / static_cast<double>(floorPackets);
  state.counters["server_ns_per_packet"] = perPacket;
  state.counters["floor_ns_per_packet"] = floorPerPacket;
  state.counters["vs_floor"] = perPacket / floorPerPacket;
  state.counters["server_packets_per_s"] = static_cast<double>(packets) / serverSeconds;
  state.counters["server_rss_MiB"] = memoryKiB(s.pid, "VmRSS") / 1024;
  state.counters["server_peak_MiB"] = memoryKiB(s.pid, "VmHWM") / 1024;
}
BENCHMARK(BM_ServeFetch)
    ->ArgNames({"clients", "rings"})
    ->ArgsProduct({{1, 10, 100}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The server's work per packet without the network, for one client's worth
// of packets (a fresh source each time: no cache): what a live ring costs.
void BM_PackReference(benchmark::State& state) {
  const std::string path = ringPath(0);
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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratchFolder(), ignored);  // the servers still running read nothing more
  return 0;
}
