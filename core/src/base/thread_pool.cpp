#include "base/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace quorl::thread_pool {

std::size_t available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cores = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, kMaxThreads);
}

void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread,
         std::size_t threads) {
  if (count == 0) return;
  if (threads == 0) threads = available_threads();
  threads = std::min({threads, kMaxThreads, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_items_per_thread))});

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      item(i);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already started, and the caller, do the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quorl::thread_pool
