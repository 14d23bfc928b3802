#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "memory_probe.h"

namespace probe {

// The kernel copies from our own address space into a scratch buffer and
// reports EFAULT, rather than a signal, for memory that is not there.
bool readable(const void* p, size_t n) {
  if (p == nullptr) return false;
  if (reinterpret_cast<uintptr_t>(p) + n < reinterpret_cast<uintptr_t>(p)) return false;
  std::vector<char> scratch(n);
  iovec local{scratch.data(), n};
  iovec remote{const_cast<void*>(p), n};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

}  // namespace probe
