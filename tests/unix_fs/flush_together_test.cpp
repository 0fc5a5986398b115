// unix_fs::flush_together: every flush made exactly once, on many threads
// when there are many, and in order on the caller's thread alone where the
// pool would run on one.
#include "unix_fs/flush_together.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"

namespace quorl::unix_fs {
namespace {

TEST(FlushTogether, MakesEveryFlushOnceOnManyThreadsOrInOrderOnOne) {
  struct Case {
    std::size_t pool_threads;  // 0: the machine's
    std::size_t count;
  } cases[] = {{0, 0}, {0, 1}, {0, 3}, {0, 500}, {4, 500}, {1, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " flushes, pool of " << c.pool_threads);
    std::optional<thread_pool::ScopedThreadCount> pool;
    if (c.pool_threads != 0) pool.emplace(c.pool_threads);
    std::vector<std::atomic<int>> made(c.count);
    std::mutex lock;
    std::vector<std::size_t> order;
    std::set<std::thread::id> threads;
    flush_together(c.count, [&](std::size_t i) {
      made[i].fetch_add(1);
      // Long enough that several threads take part.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const std::lock_guard guard(lock);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(made[i].load(), 1) << i;
    if (c.pool_threads == 1) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
      for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i);
    } else if (c.count >= 500 && thread_pool::available_threads() > 1) {
      // More flushes wait at once than the pool has threads.
      EXPECT_GT(threads.size(), thread_pool::kMaxThreads);
      EXPECT_LE(threads.size(), kFlushThreads);
    }
  }
}

}  // namespace
}  // namespace quorl::unix_fs
