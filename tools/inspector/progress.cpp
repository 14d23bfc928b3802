#include "progress.h"

#include <cstdio>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace inspector {
namespace {
// Below this many blocks (about 1 MB) a file reads in a blink.
constexpr uint64_t kWorthShowing = 256;
constexpr int kWidth = 40;
}  // namespace

Progress::Progress(const char* label, uint64_t total)
    : label_(label), total_(total), shown_(total >= kWorthShowing && isatty(fileno(stderr))) {}

Progress::~Progress() {
  if (shown_ && lastPercent_ >= 0) std::fprintf(stderr, "\r%*s\r", kWidth + 32, "");
}

void Progress::update(uint64_t done) {
  if (!shown_) return;
  const int percent = static_cast<int>(done >= total_ ? 100 : done * 100 / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  char bar[kWidth + 1];
  const int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%-10.10s [%s] %3d%%", label_, bar, percent);
  std::fflush(stderr);
}

}  // namespace inspector
