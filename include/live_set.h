// The native objects a library has handed to Java and not yet freed. Java
// holds them as plain ints that any code can overwrite, copy after a free or
// invent; looking an address up here before following it means a stale or
// made-up handle gets the method's failure value instead of a crash, and a
// second free frees nothing. Objects that are no address (a Windows HANDLE,
// a file descriptor) go in as their 32-bit value; 0 is never live.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_set>

class LiveSet {
 public:
  void add(const void* p) {
    if (p == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(key(p));
  }
  // True when p was live; it is not any more.
  bool remove(const void* p) {
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.erase(key(p)) != 0;
  }
  bool contains(const void* p) const {
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(key(p)) != 0;
  }
  void add(uint32_t v) {
    if (v == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(v);
  }
  bool remove(uint32_t v) {
    if (v == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.erase(v) != 0;
  }
  bool contains(uint32_t v) const {
    if (v == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(v) != 0;
  }
  // p when it is live, else null.
  template <class T>
  T* check(T* p) const {
    return contains(p) ? p : nullptr;
  }

 private:
  static uintptr_t key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  mutable std::mutex mutex_;
  std::unordered_set<uintptr_t> live_;
};
