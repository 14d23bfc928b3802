#include <sys/uio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "memory_probe.h"

namespace probe {

namespace {
bool wraps(const void* p, size_t n) { return reinterpret_cast<uintptr_t>(p) + n < reinterpret_cast<uintptr_t>(p); }

class Stream {
 public:
  explicit Stream(std::FILE* f) : f_(f) {}
  ~Stream() {
    if (f_) std::fclose(f_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};
}  // namespace

// The kernel copies from our own address space into a scratch buffer and
// reports EFAULT, rather than a signal, for memory that is not there.
bool readable(const void* p, size_t n) {
  if (p == nullptr || wraps(p, n)) return false;
  std::vector<char> scratch(n);
  iovec local{scratch.data(), n};
  iovec remote{const_cast<void*>(p), n};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

namespace {
// The stretches of this process's address space that may be written, from
// the kernel's list of its mappings (ascending, adjacent ones joined).
std::vector<Span> writableStretches() {
  std::vector<Span> out;
  Stream maps(std::fopen("/proc/self/maps", "re"));
  if (maps.get() == nullptr) return out;
  uint64_t start = 0, stop = 0;
  char perms[5] = {};
  while (std::fscanf(maps.get(), "%" SCNx64 "-%" SCNx64 " %4s%*[^\n]", &start, &stop, perms) == 3) {
    if (perms[1] != 'w') continue;
    const auto* p = reinterpret_cast<const char*>(static_cast<uintptr_t>(start));
    if (!out.empty() && static_cast<const char*>(out.back().p) + out.back().n == p) {
      out.back().n += static_cast<size_t>(stop - start);
    } else {
      out.push_back({p, static_cast<size_t>(stop - start)});
    }
  }
  return out;
}

bool inside(const Span& s, const std::vector<Span>& stretches) {
  const auto at = reinterpret_cast<uintptr_t>(s.p);
  for (const Span& w : stretches) {
    const auto from = reinterpret_cast<uintptr_t>(w.p);
    if (at >= from && at - from <= w.n && s.n <= w.n - (at - from)) return true;
  }
  return false;
}
}  // namespace

// Reading the list of mappings costs tens of microseconds: once for all spans.
bool writable(const Span* spans, size_t count) {
  if (count == 0) return true;
  for (size_t i = 0; i < count; ++i)
    if (spans[i].p == nullptr || wraps(spans[i].p, spans[i].n)) return false;
  const std::vector<Span> stretches = writableStretches();
  for (size_t i = 0; i < count; ++i)
    if (!inside(spans[i], stretches)) return false;
  return true;
}

}  // namespace probe
