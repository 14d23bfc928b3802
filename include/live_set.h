// The native objects a library has handed to Java and not yet freed. Java
// holds them as plain ints that any code can overwrite, copy after a free or
// invent; looking an address up here before following it means a stale or
// made-up handle gets the method's failure value instead of a crash, and a
// second free frees nothing. Objects that are no address (a Windows HANDLE,
// a file descriptor) go in as their 32-bit value; 0 is never live.
//
// Java threads may share one object, and one of them may free it while
// another is using it. So the lookup and the use are one step: use() hands
// out a guard that counts as a use until it goes away, and remove() makes
// the object dead at once (no new use is granted) but returns only once the
// uses already granted have ended, so the caller frees nothing in use. The
// set's lock is held only for the lookup, never across the use itself; a
// thread must not remove an object while it holds a use of it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

class LiveSet {
  // Per object: the number of uses held, with kDead once it was removed.
  using State = std::atomic<uint32_t>;
  static constexpr uint32_t kDead = 0x80000000u;

 public:
  // One use of a live object, or none (then false).
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : state_(std::exchange(other.state_, nullptr)), key_(other.key_) {}
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (state_) endUse(*state_);
    }
    explicit operator bool() const { return state_ != nullptr; }
    uint32_t value() const { return static_cast<uint32_t>(key_); }

   protected:
    friend class LiveSet;
    Use(State* state, uintptr_t key) : state_(state), key_(key) {}
    State* state_ = nullptr;
    uintptr_t key_ = 0;
  };
  // A use of a live object at an address, with the object's type.
  template <class T>
  class Held : public Use {
   public:
    explicit Held(Use&& use) : Use(std::move(use)) {}
    T* get() const { return state_ ? reinterpret_cast<T*>(key_) : nullptr; }
    T* operator->() const { return get(); }
  };

  void add(const void* p) { addKey(key(p)); }
  void add(uint32_t v) { addKey(v); }
  // As add, for an object that nothing but the set would keep: when the set
  // cannot take it (std::bad_alloc), free(k) runs before the exception goes on.
  template <class K, class Free>
  void adopt(K k, Free free) {
    try {
      add(k);
    } catch (...) {
      free(k);
      throw;
    }
  }

  // True when p was live; it is not any more, and no use of it is held.
  bool remove(const void* p) { return removeKey(key(p)); }
  bool remove(uint32_t v) { return removeKey(v); }

  // A use of p while it is live; none for anything else.
  template <class T>
  Held<T> use(T* p) const {
    return Held<T>(useKey(key(p)));
  }
  Use use(uint32_t v) const { return useKey(v); }

  // Whether p is live, for the caller that follows nothing behind it.
  bool contains(const void* p) const { return static_cast<bool>(useKey(key(p))); }
  bool contains(uint32_t v) const { return static_cast<bool>(useKey(v)); }

 private:
  static uintptr_t key(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  void addKey(uintptr_t k) {
    if (k == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.emplace(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(0u));
  }

  Use useKey(uintptr_t k) const {
    if (k == 0) return Use();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = live_.find(k);
    if (it == live_.end() || (it->second.load(std::memory_order_relaxed) & kDead) != 0) return Use();
    it->second.fetch_add(1, std::memory_order_acquire);
    return Use(&it->second, k);
  }

  // Lock-free: a remover waiting for the last use sees the count reach 0.
  static void endUse(State& state) { state.fetch_sub(1, std::memory_order_release); }

  bool removeKey(uintptr_t k) {
    if (k == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = live_.find(k);
    if (it == live_.end() || (it->second.fetch_or(kDead, std::memory_order_acq_rel) & kDead) != 0) return false;
    // A use lasts one native call; polling (the lock released meanwhile)
    // keeps that path free of anything but one atomic decrement.
    const State& state = it->second;  // elements stay put while others are added
    while ((state.load(std::memory_order_acquire) & ~kDead) != 0) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      lock.lock();
    }
    live_.erase(k);
    return true;
  }

  mutable std::mutex mutex_;
  // Node-based, so a held use's state stays where it is while others come and go.
  mutable std::unordered_map<uintptr_t, State> live_;
};
