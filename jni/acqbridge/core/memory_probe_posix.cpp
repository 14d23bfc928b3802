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

// The kernel's list of this process's mappings, in ascending address order:
// the bytes must lie in consecutive mappings that all grant writing.
bool writable(const void* p, size_t n) {
  if (p == nullptr || wraps(p, n)) return false;
  uint64_t at = reinterpret_cast<uintptr_t>(p);
  const uint64_t end = at + n;
  Stream maps(std::fopen("/proc/self/maps", "re"));
  if (maps.get() == nullptr) return false;
  uint64_t start = 0, stop = 0;
  char perms[5] = {};
  while (std::fscanf(maps.get(), "%" SCNx64 "-%" SCNx64 " %4s%*[^\n]", &start, &stop, perms) == 3) {
    if (stop <= at) continue;
    if (start > at || perms[1] != 'w') return false;
    at = stop;
    if (at >= end) return true;
  }
  return false;
}

}  // namespace probe
