// The watchdog objects on Windows: named events and the watchdog's
// message-mode pipe.
#include "watchdog_ipc.h"

#include <windows.h>

#include "address32.h"

namespace watchdog {

namespace {
HANDLE toHandle(uint32_t h) { return address32::as<HANDLE>(h); }
uint32_t fromHandle(HANDLE h) { return address32::of(h); }
}  // namespace

uint32_t currentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

uint32_t openHeartbeatEvent(const std::string& name) {
  return fromHandle(OpenEventA(EVENT_MODIFY_STATE, TRUE, name.c_str()));
}

bool setHeartbeatEvent(uint32_t handle) { return SetEvent(toHandle(handle)) != FALSE; }

void closeHeartbeatEvent(uint32_t handle) { CloseHandle(toHandle(handle)); }

AlarmResult sendAlarmMessage(const AlarmMessage& message) {
  // No waiting for a free instance, no retry.
  HANDLE pipe = CreateFileA(kAlarmPipeName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return kAlarmNoPipe;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    CloseHandle(pipe);
    return kAlarmNotMessage;
  }
  DWORD written = 0;  // a reported success is a whole message
  const BOOL ok = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  CloseHandle(pipe);
  return ok ? kAlarmSent : kAlarmWriteFailed;
}

bool waitForKillEvent(const std::string& name) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (event == nullptr) return false;
  while (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) Sleep(1000);
  CloseHandle(event);
  return true;
}

}  // namespace watchdog
