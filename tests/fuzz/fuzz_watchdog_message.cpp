// Any two ints from Java as an alarm: the message is always 8 bytes, the
// sender's id and then the low bytes of the two arguments and two zeros.
#include <cstdlib>
#include <cstring>

#include "watchdog_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  uint32_t pid;
  int32_t first, second;
  std::memcpy(&pid, data, 4);
  std::memcpy(&first, data + 4, 4);
  std::memcpy(&second, data + 8, 4);
  const auto m = watchdog::alarmMessage(pid, first, second);
  const uint8_t expected[8] = {static_cast<uint8_t>(pid),
                               static_cast<uint8_t>(pid >> 8),
                               static_cast<uint8_t>(pid >> 16),
                               static_cast<uint8_t>(pid >> 24),
                               static_cast<uint8_t>(second),
                               static_cast<uint8_t>(first),
                               0,
                               0};
  if (m.size() != 8 || std::memcmp(m.data(), expected, 8) != 0) std::abort();
  return 0;
}
