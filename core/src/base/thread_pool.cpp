#include "base/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// The threads a set of `count` items gets: `threads` at most (0 means
// `most`), never more than `most`, and no more than one per
// `min_items_per_thread` items.
std::size_t threads_for(std::size_t count, std::size_t min_items_per_thread, std::size_t threads, std::size_t most) {
  if (threads == 0) threads = most;
  return std::min({threads, most, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_items_per_thread))});
}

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

std::vector<std::thread> try_start_each(std::size_t count, const std::function<void()>& body) {
  std::vector<std::thread> started;
  started.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    std::thread thread = try_start(body);
    if (!thread.joinable()) break;
    started.push_back(std::move(thread));
  }
  return started;
}

namespace {

// Items [0, count) shared out from a counter among `threads` threads, the
// caller's included.
void run_on(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads) {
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
  std::vector<std::thread> helpers = try_start_each(threads - 1, work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread,
         std::size_t threads) {
  if (count == 0) return;
  if (inside_pool) threads = 1;
  run_on(count, item,
         threads_for(count, min_items_per_thread, threads, threads == 0 ? available_threads() : kMaxThreads));
}

void run_waiting(std::size_t count, const std::function<void(std::size_t)>& item,
                 std::size_t min_items_per_thread) {
  if (count == 0) return;
  run_on(count, item,
         available_threads() == 1
             ? 1
             : threads_for(count, min_items_per_thread, kMaxWaitingThreads, kMaxWaitingThreads));
}

// One set of items handed to a crew. A helper that wakes late for a set
// already done finds `next` past `count` and never calls `item`, which may
// be gone by then: the set itself is shared, so it is not.
struct CrewSet {
  std::size_t count = 0;
  std::size_t threads = 1;  // the caller included
  const std::function<void(std::size_t)>* item = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> joined{1};  // the caller
  std::atomic<std::size_t> finished{0};
};


struct Crew::Shared {
  std::mutex mutex;
  std::condition_variable posted;    // a new set, or the end
  std::condition_variable finished;  // a set's last item done
  std::shared_ptr<CrewSet> set;      // under `mutex`
  std::size_t generation = 0;        // under `mutex`
  bool closing = false;              // under `mutex`
  std::size_t helpers = 0;

  // Runs items of `set` until none is left.
  void work(CrewSet& work_set) {
    const bool outer = inside_pool;
    inside_pool = true;
    for (std::size_t i = work_set.next.fetch_add(1, std::memory_order_relaxed); i < work_set.count;
         i = work_set.next.fetch_add(1, std::memory_order_relaxed)) {
      (*work_set.item)(i);
      if (work_set.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == work_set.count) {
        const std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
    inside_pool = outer;
  }

  void helper_loop() {
    std::size_t seen = 0;
    for (;;) {
      std::shared_ptr<CrewSet> current;
      {
        std::unique_lock lock(mutex);
        posted.wait(lock, [&] { return closing || generation != seen; });
        if (closing) return;
        seen = generation;
        current = set;
      }
      // A set asks for fewer threads than the crew has: the others sit it out.
      if (current->joined.fetch_add(1, std::memory_order_relaxed) < current->threads) work(*current);
    }
  }
};

std::size_t Crew::size() const { return shared_.helpers + 1; }

void Crew::run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread,
               std::size_t threads) {
  if (count == 0) return;
  threads = threads_for(count, min_items_per_thread, threads, size());
  auto posted_set = std::make_shared<CrewSet>();
  posted_set->count = count;
  posted_set->threads = threads;
  posted_set->item = &item;
  if (threads > 1) {
    const std::lock_guard lock(shared_.mutex);
    shared_.set = posted_set;
    ++shared_.generation;
    shared_.posted.notify_all();
  }
  shared_.work(*posted_set);
  std::unique_lock lock(shared_.mutex);
  shared_.finished.wait(lock, [&] { return posted_set->finished.load(std::memory_order_acquire) == count; });
}

void with_crew(std::size_t threads, const std::function<void(Crew&)>& body) {
  Crew::Shared shared;
  Crew crew(shared);
  if (inside_pool) threads = 1;
  if (threads == 0) threads = available_threads();
  threads = std::min(threads, kMaxThreads);
  std::vector<std::thread> helpers =
      try_start_each(threads > 0 ? threads - 1 : 0, [&shared] { shared.helper_loop(); });
  shared.helpers = helpers.size();
  body(crew);
  {
    const std::lock_guard lock(shared.mutex);
    shared.closing = true;
    shared.posted.notify_all();
  }
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quorl::thread_pool
