// The watchdog's side of the watchdog objects, for the simulator that the
// client's tests talk to. One backend per platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

enum class AlarmServer { Message, Byte, None };

struct Options {
  uint32_t pid = 0;       // the client process whose objects are served
  bool heartbeat = true;  // create the heartbeat event
  AlarmServer alarms = AlarmServer::Message;
};

// Creates the heartbeat event and the alarm server that opts asks for.
bool createObjects(const Options& opts);
// Each runs for ever on a thread of its own, calling back per event seen.
void watchHeartbeats(const std::function<void()>& seen);
void serveAlarms(const std::function<void(const uint8_t* bytes, size_t size)>& received);
// Creates (or opens) the kill event of opts.pid and sets it.
bool setKillEvent();
// Removes what outlives the process; then the simulator exits.
void removeObjects();
// Makes a stop request by signal remove the objects too.
void removeObjectsOnStopSignal();

}  // namespace sim
