// A progress bar on standard error, drawn only when that is a terminal and
// the work is long enough to wait for.
#pragma once
#include <cstdint>

namespace inspector {

class Progress {
 public:
  Progress(const char* label, uint64_t total);
  ~Progress();  // clears the bar
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void update(uint64_t done);

 private:
  const char* label_;
  uint64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

}  // namespace inspector
