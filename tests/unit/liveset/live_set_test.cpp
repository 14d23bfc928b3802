// The live set: what is live, and uses racing the removal on other threads.
#include "live_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(LiveSet, OnlyWhatWasAddedAndNotRemovedIsLive) {
  LiveSet set;
  int a = 0, b = 0;
  set.add(&a);
  set.add(uint32_t{7});
  EXPECT_TRUE(set.contains(&a));
  EXPECT_FALSE(set.contains(&b));
  EXPECT_FALSE(set.contains(static_cast<const void*>(nullptr)));
  EXPECT_TRUE(set.contains(uint32_t{7}));
  EXPECT_FALSE(set.contains(uint32_t{0}));
  EXPECT_EQ(&a, set.use(&a).get());
  EXPECT_EQ(nullptr, set.use(&b).get());
  EXPECT_EQ(7u, set.use(uint32_t{7}).value());
  EXPECT_TRUE(set.remove(&a));
  EXPECT_FALSE(set.remove(&a)) << "a second removal";
  EXPECT_FALSE(set.use(&a));
  EXPECT_TRUE(set.remove(uint32_t{7}));
  EXPECT_FALSE(set.remove(uint32_t{7}));
}

// A removal returns only after the uses it found have ended; meanwhile the
// object is dead to every new use.
TEST(LiveSet, RemovalWaitsForTheUsesItFoundAndGrantsNoNewOne) {
  LiveSet set;
  int object = 0;
  set.add(&object);
  std::atomic<bool> useEnded{false};
  std::atomic<bool> removed{false};
  auto held = std::make_unique<LiveSet::Held<int>>(set.use(&object));
  ASSERT_TRUE(*held);
  std::thread remover([&] {
    EXPECT_TRUE(set.remove(&object));
    EXPECT_TRUE(useEnded.load()) << "returned while a use was held";
    removed = true;
  });
  // The remover marks the object dead first: wait until no new use is granted.
  while (set.use(&object)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed.load());
  useEnded = true;
  held.reset();
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_FALSE(set.contains(&object));
}

// Threads write through their uses while another replaces and frees the
// object: with the lookup and the use one step nothing freed is touched.
TEST(LiveSet, UsesRacingRemovalNeverReachAFreedObject) {
  LiveSet set;
  std::atomic<int*> current{new int(0)};
  set.add(current.load());
  std::atomic<bool> stop{false};
  std::atomic<long> used{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop) {
        const auto use = set.use(current.load());
        if (!use) continue;
        *use.get() += 1;
        ++used;
      }
    });
  }
  // Replacing starts once the users run, and goes on until they have made
  // uses meanwhile (a loaded machine may start them late).
  while (used.load() == 0) std::this_thread::yield();
  const long before = used.load();
  for (int i = 0; i < 2000000 && (i < 20000 || used.load() < before + 1000); ++i) {
    int* old = current.load();
    int* next = new int(0);
    set.add(next);
    current = next;
    ASSERT_TRUE(set.remove(old));
    delete old;
  }
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_GT(used.load(), before);
  ASSERT_TRUE(set.remove(current.load()));
  delete current.load();
}

}  // namespace
