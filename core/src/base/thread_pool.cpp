#include "base/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/process_memory.hpp"

namespace quorl::thread_pool {

namespace {

// The count a ScopedThreadCount set, or 0.
std::atomic<std::size_t> chosen_threads{0};

// True on a thread while it runs items of a call that started threads.
thread_local bool inside_pool = false;

}  // namespace

ScopedThreadCount::ScopedThreadCount(std::size_t threads) {
  chosen_threads.store(std::clamp<std::size_t>(threads, 1, kMaxThreads), std::memory_order_relaxed);
}

ScopedThreadCount::~ScopedThreadCount() { chosen_threads.store(0, std::memory_order_relaxed); }

std::size_t available_threads() {
  if (inside_pool) return 1;
  if (const std::size_t chosen = chosen_threads.load(std::memory_order_relaxed); chosen != 0) return chosen;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cores = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, kMaxThreads);
}

std::thread try_start(std::function<void()> body) {
  try {
    return std::thread([body = std::move(body)] {
      process_memory::prepare_worker_thread();
      body();
    });
  } catch (const std::system_error&) {
    return std::thread();
  }
}

void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread,
         std::size_t threads) {
  if (count == 0) return;
  if (inside_pool) threads = 1;
  if (threads == 0) threads = available_threads();
  threads = std::min({threads, kMaxThreads, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_items_per_thread))});

  std::atomic<std::size_t> next{0};
  auto items = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      item(i);
  };
  auto work = [&] {
    const bool outer = inside_pool;
    inside_pool = true;
    items();
    inside_pool = outer;
  };
  if (threads == 1) {
    items();
    return;
  }
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    std::thread helper = try_start(work);
    if (!helper.joinable()) break;  // the threads already started, and the caller, do the rest
    helpers.push_back(std::move(helper));
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quorl::thread_pool
