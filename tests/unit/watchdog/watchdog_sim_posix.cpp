// The watchdog's side of the Linux objects (contract in watchdog_ipc.h).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "watchdog_ipc.h"
#include "watchdog_sim.h"

namespace sim {

namespace {
Options served;
std::string dir;
int heartbeatFd = -1;
int alarmServer = -1;
std::atomic<bool> alarmSocketBound{false};

std::string pathOf(const std::string& leaf) { return dir + "/" + leaf; }

void pause20ms() {
  struct timespec t = {0, 20 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

bool listenForAlarms(AlarmServer kind) {
  alarmServer = socket(AF_UNIX, (kind == AlarmServer::Message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string path = pathOf(watchdog::kAlarmPipeLeaf);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  unlink(path.c_str());  // a socket left by a simulator that was killed
  if (alarmServer < 0 || bind(alarmServer, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    std::perror("watchdog_sim: alarm socket");
    return false;
  }
  alarmSocketBound = true;
  return listen(alarmServer, 16) == 0;
}
}  // namespace

bool createObjects(const Options& opts) {
  served = opts;
  umask(077);
  dir = watchdog::posix::runtimeDir();
  if (!watchdog::posix::ensurePrivateDir(dir)) {
    if (dir.empty())
      std::fprintf(stderr, "watchdog_sim: neither XDG_RUNTIME_DIR nor the home folder is private\n");
    else
      std::fprintf(stderr, "watchdog_sim: %s is not a private folder\n", dir.c_str());
    return false;
  }
  if (opts.heartbeat) {
    heartbeatFd =
        watchdog::posix::openPrivateFile(dir, watchdog::heartbeatEventName(opts.pid), O_RDWR | O_CREAT | O_TRUNC);
    if (heartbeatFd < 0) {
      std::perror("watchdog_sim: heartbeat event");
      return false;
    }
  }
  return opts.alarms == AlarmServer::None || listenForAlarms(opts.alarms);
}

void watchHeartbeats(const std::function<void()>& seen) {
  static const unsigned char kReset = 0;
  for (;;) {
    unsigned char state = 0;
    if (pread(heartbeatFd, &state, 1, 0) == 1 && state != 0 && pwrite(heartbeatFd, &kReset, 1, 0) == 1) seen();
    pause20ms();
  }
}

void serveAlarms(const std::function<void(const uint8_t*, size_t)>& received) {
  for (;;) {
    const int client = accept(alarmServer, nullptr, nullptr);
    if (client < 0) continue;
    uint8_t message[64];
    const ssize_t n = recv(client, message, sizeof message, 0);
    close(client);
    if (n > 0) received(message, static_cast<size_t>(n));
  }
}

bool setKillEvent() {
  static const unsigned char kSet = 1;
  const int fd = watchdog::posix::openPrivateFile(dir, watchdog::killEventName(served.pid), O_RDWR | O_CREAT);
  if (fd < 0) return false;
  const bool set = pwrite(fd, &kSet, 1, 0) == 1;
  close(fd);
  return set;
}

void removeObjects() {
  if (dir.empty()) return;
  if (served.heartbeat) unlink(pathOf(watchdog::heartbeatEventName(served.pid)).c_str());
  // The client may have made it; a process's kill event goes with its watchdog.
  unlink(pathOf(watchdog::killEventName(served.pid)).c_str());
  if (alarmSocketBound) unlink(pathOf(watchdog::kAlarmPipeLeaf).c_str());
}

void removeObjectsOnStopSignal() {
  static sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  // Blocked here, before any other thread exists, so only the waiter below takes them.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([] {
    int sig = 0;
    sigwait(&stops, &sig);
    removeObjects();
    _exit(0);
  }).detach();
}

}  // namespace sim
