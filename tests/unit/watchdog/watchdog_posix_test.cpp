// The Linux watchdog objects in a folder of the test's own: who may reach
// them, and how each failure maps to a result.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "native_library.h"
#include "watchdog_ipc.h"

namespace {

namespace fs = std::filesystem;
using namespace watchdog;
using Clock = std::chrono::steady_clock;

class WatchdogPosix : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::tempDir("watchdog");
    chmod(dir_.c_str(), 0700);
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& leaf) const { return dir_ + "/" + leaf; }
  void makeFile(const std::string& leaf, mode_t mode, const std::string& content = "") const {
    const int fd = open(path(leaf).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    fchmod(fd, mode);
    close(fd);
  }
  std::string content(const std::string& leaf) const {
    char buf[16] = {};
    const int fd = open(path(leaf).c_str(), O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
    if (fd >= 0) close(fd);
    return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
  }
  // A listening alarm socket of the given type in the test's folder.
  int listenOn(int type, int backlog = 8) const {
    const int s = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path(kAlarmPipeLeaf).c_str());
    EXPECT_EQ(0, bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(s, backlog));
    return s;
  }

  std::string dir_;
};

TEST_F(WatchdogPosix, FolderIsOnlyTakenWhenPrivate) {
  EXPECT_TRUE(posix::isPrivateDir(dir_));
  const std::string made = path("made");
  EXPECT_TRUE(posix::ensurePrivateDir(made));
  struct stat st {};
  ASSERT_EQ(0, stat(made.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  fs::create_directory_symlink(made, path("link"));
  EXPECT_FALSE(posix::ensurePrivateDir(path("link")));
  chmod(made.c_str(), 0750);
  EXPECT_FALSE(posix::ensurePrivateDir(made));
  if (geteuid() == 0) {  // only root can give a folder away
    chmod(made.c_str(), 0700);
    ASSERT_EQ(0, chown(made.c_str(), 65534, 65534));
    EXPECT_FALSE(posix::isPrivateDir(made));
  }
}

// The place where both sides meet, for each kind of XDG_RUNTIME_DIR and home
// folder: a private runtime folder is used, anything else falls back to the
// home folder, and a home folder others may write to gives no place at all.
TEST_F(WatchdogPosix, PlaceIsTheRuntimeFolderWhenPrivateElseTheHomeFolder) {
  const uid_t nobody = 65534;
  const auto folder = [&](const std::string& leaf, mode_t mode, uid_t owner) {
    fs::create_directory(path(leaf));
    chmod(path(leaf).c_str(), mode);
    EXPECT_EQ(0, chown(path(leaf).c_str(), owner, static_cast<gid_t>(-1)));
    return path(leaf);
  };
  const std::string xdg = folder("xdg", 0700, geteuid());
  const std::string open = folder("xdg-open", 0755, geteuid());
  const std::string others = folder("xdg-others", 0700, nobody);
  const std::string link = path("xdg-link");
  fs::create_directory_symlink(xdg, link);
  const std::string home = folder("home", 0755, geteuid());
  const std::string sharedHome = folder("home-shared", 0777, geteuid());
  const std::string othersHome = folder("home-others", 0755, nobody);
  const struct {
    const char* what;
    const char* xdg;
    std::string home;
    std::string place;
  } cases[] = {
      {"private runtime folder", xdg.c_str(), home, xdg + "/watchdog"},
      {"runtime folder open to others", open.c_str(), home, home + "/.watchdog"},
      {"runtime folder of another user", others.c_str(), home, home + "/.watchdog"},
      {"runtime folder through a link", link.c_str(), home, home + "/.watchdog"},
      {"relative runtime folder", "xdg", home, home + "/.watchdog"},
      {"no runtime folder", nullptr, home, home + "/.watchdog"},
      {"home others may write to", nullptr, sharedHome, ""},
      {"home of another user", nullptr, othersHome, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.place, posix::runtimeDirFrom(c.xdg, c.home.c_str())) << c.what;
  }
  EXPECT_EQ("", posix::runtimeDirFrom(nullptr, nullptr)) << "no home";
  EXPECT_FALSE(posix::ensurePrivateDir("")) << "no place is no folder";
}

// Another user who makes the client's folder first, or makes it theirs,
// switches the client off: the folder's parent must let nobody else add to it.
TEST_F(WatchdogPosix, NoOtherUserCanMakeTheFolderFirst) {
  const std::string place = posix::runtimeDir();
  ASSERT_FALSE(place.empty());
  const std::string parent = fs::path(place).parent_path().string();
  const std::string asNobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'test -w \"$0\" && test -x \"$0\"' '" + parent + "'";
  EXPECT_NE(0, std::system(asNobody.c_str())) << parent << " lets another user make " << place;
}

TEST_F(WatchdogPosix, HeartbeatOpensOnlyAPrivateRegularFile) {
  const std::string name = heartbeatEventName(1234);
  EXPECT_EQ(0u, posix::openHeartbeatEventIn(dir_, name)) << "missing";

  makeFile(name, 0644);
  EXPECT_EQ(0u, posix::openHeartbeatEventIn(dir_, name)) << "readable by others";
  fs::remove(path(name));
  makeFile("target", 0600);
  fs::create_symlink(path("target"), path(name));
  EXPECT_EQ(0u, posix::openHeartbeatEventIn(dir_, name)) << "symbolic link";
  fs::remove(path(name));
  ASSERT_EQ(0, mkfifo(path(name).c_str(), 0600));
  EXPECT_EQ(0u, posix::openHeartbeatEventIn(dir_, name)) << "FIFO (and no hang)";
  fs::remove(path(name));

  makeFile(name, 0600, std::string(1, '\0'));
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(0u, posix::openHeartbeatEventIn(dir_, name)) << "folder open to others";
  chmod(dir_.c_str(), 0700);

  const uint32_t h = posix::openHeartbeatEventIn(dir_, name);
  ASSERT_NE(0u, h);
  EXPECT_TRUE(setHeartbeatEvent(h));
  EXPECT_EQ(std::string(1, '\1'), content(name));
  closeHeartbeatEvent(h);
}

TEST_F(WatchdogPosix, AlarmResultsPerKindOfServer) {
  const AlarmMessage m = alarmMessage(77, 0x1234, 0x56);
  EXPECT_EQ(kAlarmNoPipe, posix::sendAlarmMessageTo(dir_, m)) << "no socket";
  {
    const int stream = listenOn(SOCK_STREAM);
    EXPECT_EQ(kAlarmNotMessage, posix::sendAlarmMessageTo(dir_, m)) << "byte stream server";
    close(stream);
    EXPECT_EQ(kAlarmNoPipe, posix::sendAlarmMessageTo(dir_, m)) << "socket left, nobody listening";
    fs::remove(path(kAlarmPipeLeaf));
  }
  const int server = listenOn(SOCK_SEQPACKET);
  ASSERT_EQ(kAlarmSent, posix::sendAlarmMessageTo(dir_, m));
  const int client = accept(server, nullptr, nullptr);
  uint8_t got[64];
  ASSERT_EQ(8, recv(client, got, sizeof got, 0));
  EXPECT_EQ(0, std::memcmp(got, m.data(), 8));
  EXPECT_EQ(0, recv(client, got, sizeof got, 0)) << "one message per connection";
  close(client);

  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(kAlarmNoPipe, posix::sendAlarmMessageTo(dir_, m)) << "folder open to others";
  close(server);
}

TEST_F(WatchdogPosix, FullBacklogIsBusyAtOnce) {
  const int server = listenOn(SOCK_SEQPACKET, 0);  // never accepts
  const AlarmMessage m = alarmMessage(77, 1, 2);
  int sent = 0;
  AlarmResult last = kAlarmSent;
  for (int i = 0; i < 64 && last == kAlarmSent; ++i)
    if ((last = posix::sendAlarmMessageTo(dir_, m)) == kAlarmSent) ++sent;
  EXPECT_EQ(kAlarmNoPipe, last);
  EXPECT_LE(sent, 4);
  close(server);
}

TEST_F(WatchdogPosix, KillEventRefusedUnlessPrivate) {
  const std::string name = killEventName(1234);
  makeFile(name, 0644, "\1");
  EXPECT_FALSE(posix::waitForKillEventIn(dir_, name));
  fs::remove(path(name));
  chmod(dir_.c_str(), 0755);
  EXPECT_FALSE(posix::waitForKillEventIn(dir_, name));
  EXPECT_FALSE(fs::exists(path(name))) << "nothing made in a folder open to others";
}

TEST_F(WatchdogPosix, KillEventMadeByTheClientIsNoticedWhenSetLater) {
  const std::string name = killEventName(4321);
  auto waiting = std::async(std::launch::async, [&] { return posix::waitForKillEventIn(dir_, name); });
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!fs::exists(path(name)) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(path(name)));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path(name)).permissions());
  ASSERT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(300)));

  const int fd = open(path(name).c_str(), O_WRONLY);
  ASSERT_EQ(1, write(fd, "\1", 1));
  close(fd);
  const auto set = Clock::now();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(1500)));
  EXPECT_TRUE(waiting.get());
  EXPECT_LT(Clock::now() - set, std::chrono::milliseconds(1800));
}

}  // namespace
