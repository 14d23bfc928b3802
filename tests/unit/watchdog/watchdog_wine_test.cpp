// The Watchdog JNI functions of acqbridge.dll, called by their decorated
// names through a stand-in JNI table, against the watchdog simulator.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "fakejni.h"
#include "native_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const DWORD kPid = GetCurrentProcessId();

std::string littleEndian(DWORD v) {
  char text[9];
  std::snprintf(text, sizeof text, "%02lx%02lx%02lx%02lx", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                (v >> 24) & 0xFF);
  return text;
}

// watchdog_sim.exe beside this test, serving the objects of one process id.
class Simulator {
 public:
  explicit Simulator(DWORD pid, const std::string& modes = "") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild_, &childOut, &inherit, 0)) return;
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string cmd = "\"" + exeDir() + "watchdog_sim.exe\" " + std::to_string(pid) + " " + modes;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    CloseHandle(childIn);
    CloseHandle(childOut);
    ready_ = next(5000) == "ready";
  }
  ~Simulator() {
    command("quit");
    if (process_ && WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    for (HANDLE h : {process_, toChild_, fromChild_})
      if (h) CloseHandle(h);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool ready() const { return ready_; }

  // The next line reported, or "" after timeoutMs.
  std::string next(int timeoutMs) {
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    for (;;) {
      const size_t eol = buffered_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffered_.substr(0, eol);
        buffered_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      DWORD available = 0;
      if (!fromChild_ || !PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr)) return "";
      if (available > 0) {
        char chunk[256];
        DWORD n = 0;
        if (!ReadFile(fromChild_, chunk, sizeof chunk < available ? sizeof chunk : available, &n, nullptr)) return "";
        buffered_.append(chunk, n);
      } else if (Clock::now() >= deadline) {
        return "";
      } else {
        Sleep(5);
      }
    }
  }

  void command(const std::string& c) {
    const std::string line = c + "\n";
    DWORD n = 0;
    if (toChild_) WriteFile(toChild_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }

 private:
  static std::string exeDir() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
  }

  HANDLE process_ = nullptr, toChild_ = nullptr, fromChild_ = nullptr;
  std::string buffered_;
  bool ready_ = false;
};

class WatchdogJni : public testing::Test {
 protected:
  using Method = void(JNICALL*)(JNIEnv*, jobject);
  using Predicate = jboolean(JNICALL*)(JNIEnv*, jobject);
  using Alarm = jint(JNICALL*)(JNIEnv*, jobject, jint, jint);

  void SetUp() override {
    ASSERT_TRUE(lib_.loaded()) << lib_.error();
    ASSERT_TRUE(open_ && close_ && hit_ && alarm_ && monitor_) << "a Watchdog function is not exported";
  }

  jint hwdg() const { return vm_.field(self_, "hwdg"); }
  std::future<jboolean> monitorOnItsOwnThread() {
    return std::async(std::launch::async, [this] { return monitor_(vm_.env(), self_); });
  }
  // True when fn made no kernel call that failed: the last error stays as set.
  template <class F>
  static bool leavesLastError(F fn) {
    SetLastError(0x5EED);
    fn();
    return GetLastError() == 0x5EED;
  }

  fakejni::Vm vm_;
  jobject self_ = vm_.newObject({"hwdg"});
  testsupport::NativeLibrary lib_{"acqbridge"};
  Method open_ = lib_.jni<Method>("Java_vostrel_acq_Watchdog_open", 8);
  Method close_ = lib_.jni<Method>("Java_vostrel_acq_Watchdog_close", 8);
  Predicate hit_ = lib_.jni<Predicate>("Java_vostrel_acq_Watchdog_hitWatchdog", 8);
  Alarm alarm_ = lib_.jni<Alarm>("Java_vostrel_acq_Watchdog_sendAlarm", 16);
  Predicate monitor_ = lib_.jni<Predicate>("Java_vostrel_acq_Watchdog_monitorKillEvent", 8);
};

TEST_F(WatchdogJni, HeartbeatReachesTheWatchdogOfThisProcess) {
  EXPECT_TRUE(leavesLastError([&] { EXPECT_FALSE(hit_(vm_.env(), self_)); })) << "before open";
  Simulator sim(kPid, "no-pipe");
  ASSERT_TRUE(sim.ready());
  open_(vm_.env(), self_);
  ASSERT_NE(0, hwdg());
  EXPECT_TRUE(hit_(vm_.env(), self_));
  EXPECT_EQ("heartbeat", sim.next(2000));
  EXPECT_TRUE(hit_(vm_.env(), self_));
  EXPECT_EQ("heartbeat", sim.next(2000));

  close_(vm_.env(), self_);
  EXPECT_EQ(0, hwdg());
  EXPECT_TRUE(leavesLastError([&] { EXPECT_FALSE(hit_(vm_.env(), self_)); })) << "after close";
  EXPECT_TRUE(leavesLastError([&] { close_(vm_.env(), self_); })) << "second close";
  EXPECT_EQ(0, hwdg());
  EXPECT_EQ("", sim.next(100));
}

TEST_F(WatchdogJni, OpenFindsOnlyTheEventNamedAfterThisProcess) {
  open_(vm_.env(), self_);
  EXPECT_EQ(0, hwdg()) << "no watchdog";
  Simulator other(kPid + 4, "no-pipe");  // process ids are multiples of 4
  ASSERT_TRUE(other.ready());
  open_(vm_.env(), self_);
  EXPECT_EQ(0, hwdg()) << "the event of another process";
  EXPECT_FALSE(hit_(vm_.env(), self_));
}

TEST_F(WatchdogJni, AlarmCarriesThisProcessIdAndTheLowByteOfEachArgument) {
  Simulator sim(kPid, "no-heartbeat");
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(0, alarm_(vm_.env(), self_, 0x1234, 0x56));
  EXPECT_EQ("alarm " + littleEndian(kPid) + "56340000", sim.next(2000));
  EXPECT_EQ(0, alarm_(vm_.env(), self_, -1, 256));
  EXPECT_EQ("alarm " + littleEndian(kPid) + "00ff0000", sim.next(2000));
  EXPECT_EQ(0, hwdg()) << "sendAlarm uses no field";
}

TEST_F(WatchdogJni, AlarmFailuresByKindOfServer) {
  const auto start = Clock::now();
  EXPECT_EQ(-1, alarm_(vm_.env(), self_, 1, 2)) << "no watchdog";
  EXPECT_LT(Clock::now() - start, milliseconds(900)) << "fails at once";
  {
    Simulator sim(kPid, "no-pipe");
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(-1, alarm_(vm_.env(), self_, 1, 2)) << "a watchdog that serves no alarms";
  }
  Simulator sim(kPid, "byte-pipe");
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(-2, alarm_(vm_.env(), self_, 1, 2)) << "a pipe of byte type";
}

TEST_F(WatchdogJni, KillEventSetBeforehandReturnsAtOnce) {
  Simulator sim(kPid, "no-pipe no-heartbeat");
  ASSERT_TRUE(sim.ready());
  sim.command("kill");
  ASSERT_EQ("killed", sim.next(2000));
  const auto start = Clock::now();
  auto killed = monitorOnItsOwnThread();
  ASSERT_EQ(std::future_status::ready, killed.wait_for(milliseconds(3000)));
  EXPECT_TRUE(killed.get());
  EXPECT_LT(Clock::now() - start, milliseconds(900)) << "returned without sleeping";
}

TEST_F(WatchdogJni, KillEventMadeByTheClientAndSetLaterIsNoticedWithinASecond) {
  Simulator sim(kPid, "no-pipe no-heartbeat");
  ASSERT_TRUE(sim.ready());
  auto killed = monitorOnItsOwnThread();
  ASSERT_EQ(std::future_status::timeout, killed.wait_for(milliseconds(400)));
  const std::string name = "KillProcess." + std::to_string(kPid);
  HANDLE made = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(nullptr, made) << "the client creates " << name;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(made, 0)) << "not set when made";
  sim.command("kill");
  ASSERT_EQ("killed", sim.next(2000));
  const auto set = Clock::now();
  ASSERT_EQ(std::future_status::ready, killed.wait_for(milliseconds(4000)));
  EXPECT_TRUE(killed.get());
  // One poll is a second; Wine on a loaded machine may add most of another.
  EXPECT_LT(Clock::now() - set, milliseconds(2500));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(made, 0)) << "the client never resets it";
  if (made) CloseHandle(made);
}

// Handles of the process's own, and a heartbeat handle closed already, are
// neither set nor closed: only what open returned and close has not closed.
TEST_F(WatchdogJni, HandlesNotOpenedByTheClientAreNeitherSetNorClosed) {
  HANDLE own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, own);
  // The first look-up makes the library's set of open handles, which may
  // leave a last error of its own; what counts is what follows.
  vm_.setField(self_, "hwdg", 1);
  hit_(vm_.env(), self_);
  for (jint value : {static_cast<jint>(reinterpret_cast<uintptr_t>(own)), jint{1}, jint{0x10000}, jint{-4096}}) {
    vm_.setField(self_, "hwdg", value);
    EXPECT_TRUE(leavesLastError([&] { EXPECT_FALSE(hit_(vm_.env(), self_)); })) << value;
    EXPECT_TRUE(leavesLastError([&] { close_(vm_.env(), self_); })) << value;
    EXPECT_EQ(0, hwdg());
  }
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(own, 0)) << "still open, never set";

  Simulator sim(kPid, "no-pipe");
  ASSERT_TRUE(sim.ready());
  open_(vm_.env(), self_);
  const jint closed = hwdg();
  ASSERT_NE(0, closed);
  close_(vm_.env(), self_);
  vm_.setField(self_, "hwdg", closed);
  EXPECT_FALSE(hit_(vm_.env(), self_)) << "a stale heartbeat handle";
  close_(vm_.env(), self_);
  EXPECT_EQ("", sim.next(100));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(own, 0));
  CloseHandle(own);
}

TEST_F(WatchdogJni, OpenCloseCyclesKeepNoHandle) {
  Simulator sim(kPid, "no-pipe");
  ASSERT_TRUE(sim.ready());
  DWORD before = 0, after = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &before) || before == 0)
    GTEST_SKIP() << "this Wine does not count a process's handles";
  for (int i = 0; i < 200; ++i) {
    open_(vm_.env(), self_);
    ASSERT_TRUE(hit_(vm_.env(), self_));
    close_(vm_.env(), self_);
    close_(vm_.env(), self_);
  }
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(before, after);
}

TEST_F(WatchdogJni, KillEventThatCannotBeCreatedGivesFalse) {
  // The name is taken by an object of another type.
  HANDLE squatter = CreateMutexA(nullptr, FALSE, ("KillProcess." + std::to_string(kPid)).c_str());
  ASSERT_NE(nullptr, squatter);
  auto killed = monitorOnItsOwnThread();
  ASSERT_EQ(std::future_status::ready, killed.wait_for(milliseconds(2000)));
  EXPECT_FALSE(killed.get());
  CloseHandle(squatter);
}

}  // namespace
