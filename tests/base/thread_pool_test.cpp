// The thread pool of one call: every item once, in any order, the results
// read in item order afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"

namespace quorl::thread_pool {
namespace {

TEST(ThreadPool, RunsEveryItemOnce) {
  // A count of 0 must return without calling the item function. The larger counts would show an
  // index that is skipped or handed out twice.
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    // The counters are atomic because items may run on different threads at once.
    run(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(ThreadPool, SmallCountsStayOnTheCallingThread) {
  std::set<std::thread::id> seen;
  // The unguarded set is sound only because 10 items stay below the third argument, 32, so the
  // caller runs them all itself.
  run(10, [&](std::size_t) { seen.insert(std::this_thread::get_id()); }, 32);
  EXPECT_EQ(seen, std::set{std::this_thread::get_id()});
  EXPECT_GE(available_threads(), 1u);
  EXPECT_LE(available_threads(), kMaxThreads);
}

TEST(ThreadPool, UsesAtMostTheThreadsAskedFor) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  run(
      10'000,
      [&](std::size_t) {
        std::lock_guard guard(mutex);
        seen.insert(std::this_thread::get_id());
      },
      1, 3);
  // Only the upper bound is checked, since scheduling decides how many of the three threads ever
  // get an item.
  EXPECT_LE(seen.size(), 3u);
}

TEST(ThreadPool, ACallInsideAnItemStaysOnItsThread) {
  const ScopedThreadCount several(4);
  std::mutex mutex;
  std::size_t strays = 0;
  std::size_t nested_threads_seen = 0;
  run(
      64,
      [&](std::size_t) {
        const std::thread::id outer = std::this_thread::get_id();
        const std::size_t nested = available_threads();
        run(16, [&](std::size_t) {
          std::lock_guard guard(mutex);
          if (std::this_thread::get_id() != outer) ++strays;
        });
        // The lock is taken after the nested run has returned. Its items lock the same
        // non-recursive mutex on this very thread, so holding it earlier would deadlock.
        std::lock_guard guard(mutex);
        nested_threads_seen = std::max(nested_threads_seen, nested);
      },
      1);
  EXPECT_EQ(strays, 0u);
  EXPECT_EQ(nested_threads_seen, 1u);
  EXPECT_EQ(available_threads(), 4u);  // outside the pool again
}

TEST(ThreadPool, AChosenCountHoldsWhileItLives) {
  {
    const ScopedThreadCount one(1);
    EXPECT_EQ(available_threads(), 1u);
    std::set<std::thread::id> seen;
    run(1000, [&](std::size_t) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set{std::this_thread::get_id()});
  }
  {
    // A request above the limit is cut to kMaxThreads, not refused.
    const ScopedThreadCount many(100);
    EXPECT_EQ(available_threads(), kMaxThreads);
  }
}

}  // namespace
}  // namespace quorl::thread_pool
