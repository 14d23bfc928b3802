// The kernel objects through which the watchdog client talks to the watchdog
// process: a heartbeat event the client sets, an alarm channel it writes one
// message to, and a kill event it waits for. One implementation per platform;
// the JNI glue is the same on both.
//
// Windows (the watchdog's native platform):
//   heartbeat  event "Wdog.<pid>", created by the watchdog (its reset mode is
//              the watchdog's choice), opened by the client with
//              EVENT_MODIFY_STATE and set on every heartbeat.
//   alarms     named pipe "\\.\pipe\Watchdog_Alarms", served by the watchdog in
//              message mode; one 8-byte message per connection.
//   kill       manual-reset event "KillProcess.<pid>", created or opened by
//              whichever side comes first; the watchdog sets it, nobody resets it.
//
// Linux: the same objects under the same names, as files and a socket in a
// per-user folder where no other user can make it first (whoever makes it
// first could otherwise switch the client off). The contract for the
// watchdog side:
//   place      "$XDG_RUNTIME_DIR/watchdog" when XDG_RUNTIME_DIR is an absolute
//              path to a folder (no symbolic link) owned by the user with no
//              group/other access, as the login manager makes it; else
//              "<home>/.watchdog", with home the user's home folder from the
//              user database (not $HOME), used only when it is owned by the
//              user and nobody else may write to it; else there is no place
//              and every operation fails. Both sides must therefore run with
//              the same XDG_RUNTIME_DIR (set, or unset, for both).
//   folder     mode 0700 and owned by the user both sides run as; either side
//              creates it when missing. A folder that is a symbolic link, is
//              owned by someone else or grants group/other access is refused.
//   objects    regular files of mode 0600 (no group/other bits) owned by that
//              user; others are refused. No symbolic links are followed.
//   event      an event is a file; it is set while its first byte is not 0.
//              An empty file, or one whose first byte is 0, is not set.
//   heartbeat  "Wdog.<pid>": the watchdog creates it (empty or 0); the client
//              writes the byte 1 at offset 0 on every heartbeat. The watchdog
//              polls it and writes 0 back once it has seen a heartbeat (a
//              heartbeat that lands between its read and its reset is missed,
//              so its timeout should span several heartbeat periods). The
//              client keeps the file open from open to close, so a watchdog
//              that restarts opens the existing file instead of replacing it.
//   kill       "KillProcess.<pid>": created empty by whichever side comes
//              first; the watchdog sets it by writing the byte 1 at offset 0.
//              The client polls it once a second and never resets it. Since a
//              file outlives the process, the watchdog removes both files of
//              a process once it has ended, so a later process with the same
//              id does not start with a set kill event.
//   alarms     "Watchdog_Alarms": an AF_UNIX SOCK_SEQPACKET socket the watchdog
//              listens on. Per alarm the client connects (without waiting:
//              a full backlog counts as no server), checks that the peer runs
//              as the same user, sends the one 8-byte message and closes.
//              Results: no folder, no socket, nobody listening, a full backlog
//              or a peer of another user -1; a listener that is not of
//              message type (SOCK_STREAM) -2; a failed send -3; else 0.
#pragma once
#include <cstdint>
#include <string>

#include "watchdog_message.h"

namespace watchdog {

uint32_t currentProcessId();

// The handle of the open heartbeat event, or 0 when it does not exist (or
// may not be used). Never 0 for an open event.
uint32_t openHeartbeatEvent(const std::string& name);
// True when the event was set.
bool setHeartbeatEvent(uint32_t handle);
void closeHeartbeatEvent(uint32_t handle);

// One connection, one message; see AlarmResult.
AlarmResult sendAlarmMessage(const AlarmMessage& message);

// Creates or opens the kill event and polls it once a second until it is
// set: true then; false at once when it can be neither created nor opened.
bool waitForKillEvent(const std::string& name);

#if !defined(_WIN32)
namespace posix {
// Where both sides meet (the place above); "" when there is none.
std::string runtimeDir();
// The place for the given XDG_RUNTIME_DIR and home folder (either may be null).
std::string runtimeDirFrom(const char* xdgRuntimeDir, const char* home);
// The same operations on the objects in another folder (tests use their own).
uint32_t openHeartbeatEventIn(const std::string& dir, const std::string& name);
AlarmResult sendAlarmMessageTo(const std::string& dir, const AlarmMessage& message);
bool waitForKillEventIn(const std::string& dir, const std::string& name);

// Creates dir (0700) when missing; true when it is a real folder of this
// user that no one else may enter ("" never is). The watchdog side uses it too.
bool ensurePrivateDir(const std::string& dir);
bool isPrivateDir(const std::string& dir);
// open(2) of dir/leaf without following links (flags as for open, mode
// 0600 when created), kept only when it is a regular file of this user with
// no group/other bits and never descriptor 0; else -1.
int openPrivateFile(const std::string& dir, const std::string& leaf, int flags);
}  // namespace posix
#endif

}  // namespace watchdog
