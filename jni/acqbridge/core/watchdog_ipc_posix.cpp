// The watchdog objects on Linux: files and a message socket in a private
// per-user folder (the contract is in watchdog_ipc.h).
#include "watchdog_ipc.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace watchdog {

namespace posix {

namespace {

bool onlyOwnerMayUse(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

std::string pathOf(const std::string& dir, const std::string& leaf) { return dir + "/" + leaf; }

// Descriptor 0 would read as "no handle"; move it elsewhere.
int neverZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved;
}

// An event is set while its first byte is not 0.
bool eventIsSet(int fd) {
  unsigned char state = 0;
  return pread(fd, &state, 1, 0) == 1 && state != 0;
}

void sleepOneSecond() {
  struct timespec second = {1, 0};
  nanosleep(&second, nullptr);  // woken early by a signal: just test again
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool peerIsThisUser(int fd) {
  struct ucred peer {};
  socklen_t len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid();
}

}  // namespace

namespace {
// A folder in which nobody but this user (and root) can make entries.
bool onlyOwnerMayAddTo(const char* dir) {
  struct stat st {};
  return dir != nullptr && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 022) == 0;
}

// This user's home folder from the user database (not $HOME), or null.
const char* homeOfThisUser(std::string* storage) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return nullptr;
  *storage = found->pw_dir;
  return storage->c_str();
}
}  // namespace

std::string runtimeDirFrom(const char* xdgRuntimeDir, const char* home) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/' && isPrivateDir(xdgRuntimeDir))
    return std::string(xdgRuntimeDir) + "/watchdog";
  if (onlyOwnerMayAddTo(home)) return std::string(home) + "/.watchdog";
  return std::string();
}

std::string runtimeDir() {
  std::string home;
  return runtimeDirFrom(std::getenv("XDG_RUNTIME_DIR"), homeOfThisUser(&home));
}

bool isPrivateDir(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && onlyOwnerMayUse(st);
}

bool ensurePrivateDir(const std::string& dir) {
  if (dir.empty()) return false;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return isPrivateDir(dir);
}

int openPrivateFile(const std::string& dir, const std::string& leaf, int flags) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
  const int fd = open(pathOf(dir, leaf).c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !onlyOwnerMayUse(st)) {
    close(fd);
    return -1;
  }
  return neverZero(fd);
}

uint32_t openHeartbeatEventIn(const std::string& dir, const std::string& name) {
  if (!isPrivateDir(dir)) return 0;
  const int fd = openPrivateFile(dir, name, O_WRONLY);
  return fd > 0 ? static_cast<uint32_t>(fd) : 0;
}

AlarmResult sendAlarmMessageTo(const std::string& dir, const AlarmMessage& message) {
  if (!isPrivateDir(dir)) return kAlarmNoPipe;
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string path = pathOf(dir, kAlarmPipeLeaf);
  if (path.size() >= sizeof address.sun_path) return kAlarmNoPipe;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // Non-blocking: a watchdog whose backlog is full counts as busy, at once.
  Socket s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd() < 0) return kAlarmNoPipe;
  if (connect(s.fd(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
    return errno == EPROTOTYPE ? kAlarmNotMessage : kAlarmNoPipe;
  if (!peerIsThisUser(s.fd())) return kAlarmNoPipe;
  // One datagram: written whole or not at all. MSG_NOSIGNAL keeps SIGPIPE
  // away from the Java VM.
  if (send(s.fd(), message.data(), message.size(), MSG_NOSIGNAL) < 0) return kAlarmWriteFailed;
  return kAlarmSent;
}

bool waitForKillEventIn(const std::string& dir, const std::string& name) {
  if (!ensurePrivateDir(dir)) return false;
  const int fd = openPrivateFile(dir, name, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  while (!eventIsSet(fd)) sleepOneSecond();
  close(fd);
  return true;
}

}  // namespace posix

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t openHeartbeatEvent(const std::string& name) { return posix::openHeartbeatEventIn(posix::runtimeDir(), name); }

bool setHeartbeatEvent(uint32_t handle) {
  static const unsigned char kSet = 1;
  return pwrite(static_cast<int>(handle), &kSet, 1, 0) == 1;
}

void closeHeartbeatEvent(uint32_t handle) { close(static_cast<int>(handle)); }

AlarmResult sendAlarmMessage(const AlarmMessage& message) {
  return posix::sendAlarmMessageTo(posix::runtimeDir(), message);
}

bool waitForKillEvent(const std::string& name) { return posix::waitForKillEventIn(posix::runtimeDir(), name); }

}  // namespace watchdog
