/*
 * Hands out indices from one atomic counter to the caller and its helper threads, and joins the
 * helpers before returning because they use this call's locals by reference.
 */
#include "unix_fs/flush_together.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"

namespace quorl::unix_fs {

void flush_together(std::size_t count, const std::function<void(std::size_t)>& flush,
                    std::size_t min_flushes_per_thread) {
  if (count == 0) return;
  // With 4 per thread, 10 flushes get 2 threads and 3 get 1; 200 would get 50, cut to
  // kFlushThreads.
  const std::size_t by_count = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_flushes_per_thread));
  const std::size_t threads = thread_pool::available_threads() == 1 ? 1 : std::min(kFlushThreads, by_count);
  std::atomic<std::size_t> next{0};
  auto flushes = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      flush(i);
  };
  if (threads == 1) {
    flushes();
    return;
  }
  std::vector<std::thread> helpers = thread_pool::try_start_each(threads - 1, flushes);
  flushes();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quorl::unix_fs
