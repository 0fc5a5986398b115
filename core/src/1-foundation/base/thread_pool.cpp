#include "base/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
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

// Items [0, count) shared from a counter among the threads that take them
// up. A thread that takes them up late, once every item is done, finds
// `next` past `count` and never calls `item`, which may be gone by then:
// the items are shared, so they are not.
struct SharedPoolItems {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* item = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};

  // Runs items until none is left; the thread that finishes the last one
  // wakes `done` under `mutex`.
  void work(std::mutex& mutex, std::condition_variable& done) {
    const bool outer = inside_pool;
    inside_pool = true;
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*item)(i);
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        const std::lock_guard lock(mutex);
        done.notify_all();
      }
    }
    inside_pool = outer;
  }
};

namespace {

// One call's items handed to the kept threads.
struct KeptCall : SharedPoolItems {
  std::size_t helpers = 0;  // the most kept threads that may join it
  std::size_t joined = 0;   // under the keeper's mutex
};

// The most threads kept: enough for two calls at full width at once (a
// load walks the Event namespace on a thread of its own beside the reads of
// the thread that started it).
constexpr std::size_t kMaxKeptThreads = 2 * (kMaxThreads - 1);

struct Keeper {
  std::mutex mutex;
  std::condition_variable posted;    // a call waits for helpers, or the end
  std::condition_variable finished;  // a call's last item done
  std::deque<std::shared_ptr<KeptCall>> waiting;  // calls short of helpers
  std::vector<std::thread> kept;
  std::size_t idle = 0;
  bool closing = false;

  void work(KeptCall& call) { call.work(mutex, finished); }

  void helper_loop() {
    for (;;) {
      std::shared_ptr<KeptCall> call;
      {
        std::unique_lock lock(mutex);
        ++idle;
        posted.wait(lock, [&] { return closing || !waiting.empty(); });
        --idle;
        if (waiting.empty()) return;  // closing
        call = waiting.front();
        if (++call->joined >= call->helpers) waiting.pop_front();
      }
      work(*call);
    }
  }

  void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads) {
    auto call = std::make_shared<KeptCall>();
    call->count = count;
    call->helpers = threads - 1;
    call->item = &item;
    std::size_t to_start = 0;
    bool alone = false;
    {
      const std::lock_guard lock(mutex);
      // Past the end of the kept threads (a thread that outlived them), the
      // caller works alone.
      alone = closing;
      if (!alone) {
        waiting.push_back(call);
        const std::size_t woken = std::min(idle, call->helpers);
        for (std::size_t k = 0; k < woken; ++k) posted.notify_one();
        const std::size_t short_of = call->helpers - woken;
        to_start = std::min(short_of, kMaxKeptThreads - std::min(kMaxKeptThreads, threads_started));
        threads_started += to_start;
      }
    }
    if (alone) {
      work(*call);
      return;
    }
    for (std::size_t t = 0; t < to_start; ++t) {
      std::thread thread = try_start([this] { helper_loop(); });
      const std::lock_guard lock(mutex);
      if (!thread.joinable()) {
        threads_started -= to_start - t;
        break;
      }
      kept.push_back(std::move(thread));
    }
    work(*call);
    std::unique_lock lock(mutex);
    // A call whose items are all taken needs no more helpers.
    if (auto at = std::find(waiting.begin(), waiting.end(), call); at != waiting.end()) waiting.erase(at);
    finished.wait(lock, [&] { return call->finished.load(std::memory_order_acquire) == count; });
  }

  void open() {
    const std::lock_guard lock(mutex);
    closing = false;
  }

  // Lets the kept threads go without waking them: each is idle (every call
  // has returned), waiting, holding nothing and owning nothing, and the
  // process's exit ends them with it. Waking and joining them would make
  // the command wait for a dozen thread exits it has no use for. A later
  // ProcessThreads (tests make several) finds them waiting still, and they
  // serve it as threads it started would.
  void close() {
    const std::lock_guard lock(mutex);
    closing = true;
    for (std::thread& thread : kept) thread.detach();
    kept.clear();
    threads_started = 0;
  }

  std::size_t threads_started = 0;  // under `mutex`, those being started included
};

// The kept threads, while a ProcessThreads lives. Never destroyed: a
// thread that outlives the ProcessThreads (a release left running at exit)
// may still call run, and then works alone.
Keeper& the_keeper() {
  static Keeper* const kept = new Keeper();
  return *kept;
}
std::atomic<bool> keeping{false};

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
  if (threads <= kMaxThreads && keeping.load(std::memory_order_acquire)) {
    the_keeper().run(count, item, threads);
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

ProcessThreads::ProcessThreads() {
  the_keeper().open();
  keeping.store(true, std::memory_order_release);
}

ProcessThreads::~ProcessThreads() {
  keeping.store(false, std::memory_order_release);
  the_keeper().close();
}

// One set of items handed to a crew.
struct CrewSet : SharedPoolItems {
  std::size_t threads = 1;  // the caller included
  std::atomic<std::size_t> joined{1};  // the caller
};

struct Crew::Shared {
  std::mutex mutex;
  std::condition_variable posted;    // a new set, or the end
  std::condition_variable finished;  // a set's last item done
  std::shared_ptr<CrewSet> set;      // under `mutex`
  std::size_t generation = 0;        // under `mutex`
  bool closing = false;              // under `mutex`
  std::size_t helpers = 0;

  void work(CrewSet& work_set) { work_set.work(mutex, finished); }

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
