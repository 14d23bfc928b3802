// The watchdog's side of the Windows objects: the heartbeat event, the alarm
// pipe server (message or byte type) and the kill event.
#include <windows.h>

#include <cstdio>
#include <string>

#include "watchdog_message.h"
#include "watchdog_sim.h"

namespace sim {

namespace {
Options served;
HANDLE heartbeat = nullptr;
HANDLE killEvent = nullptr;
HANDLE listening = INVALID_HANDLE_VALUE;

HANDLE newPipeInstance() {
  const DWORD type = served.alarms == AlarmServer::Message ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                                           : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
  return CreateNamedPipeA(watchdog::kAlarmPipeName, PIPE_ACCESS_INBOUND, type | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 64,
                          64, 0, nullptr);
}
}  // namespace

bool createObjects(const Options& opts) {
  served = opts;
  if (opts.heartbeat) {
    // Auto-reset: each wait that sees it set takes one heartbeat.
    heartbeat = CreateEventA(nullptr, FALSE, FALSE, watchdog::heartbeatEventName(opts.pid).c_str());
    if (heartbeat == nullptr) {
      std::fprintf(stderr, "watchdog_sim: CreateEventA failed (%lu)\n", GetLastError());
      return false;
    }
  }
  if (opts.alarms == AlarmServer::None) return true;
  listening = newPipeInstance();
  if (listening == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "watchdog_sim: CreateNamedPipeA failed (%lu)\n", GetLastError());
    return false;
  }
  return true;
}

void watchHeartbeats(const std::function<void()>& seen) {
  for (;;)
    if (WaitForSingleObject(heartbeat, INFINITE) == WAIT_OBJECT_0) seen();
}

void serveAlarms(const std::function<void(const uint8_t*, size_t)>& received) {
  for (;;) {
    HANDLE current = listening;
    // A client may connect, write and close before this call: then the call
    // says so (connected, or already closing) and its message is still there.
    if (!ConnectNamedPipe(current, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
        GetLastError() != ERROR_NO_DATA) {
      CloseHandle(current);
      listening = newPipeInstance();
      continue;
    }
    // The next instance listens before this alarm is reported, so a client
    // that sends right after the report finds one.
    listening = newPipeInstance();
    uint8_t message[64];
    DWORD n = 0;
    const BOOL ok = ReadFile(current, message, sizeof message, &n, nullptr);
    DisconnectNamedPipe(current);
    CloseHandle(current);
    if (ok && n > 0) received(message, n);
  }
}

bool setKillEvent() {
  if (killEvent == nullptr)  // kept open, so the event lives as long as the simulator
    killEvent = CreateEventA(nullptr, TRUE, FALSE, watchdog::killEventName(served.pid).c_str());
  return killEvent != nullptr && SetEvent(killEvent);
}

// Kernel objects go with the process.
void removeObjects() {}
void removeObjectsOnStopSignal() {}

}  // namespace sim
