#include "base/thread_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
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

std::size_t reading_threads(std::size_t files) {
  if (inside_pool) return 1;
  if (const std::size_t chosen = chosen_threads.load(std::memory_order_relaxed); chosen != 0) return chosen;
  return files < kFilesAtFullWidth ? available_threads() : kMaxThreads;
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

// The first exception thrown by the items of one call, kept to be thrown
// again on the caller's thread once every item is done: the items stay
// independent, the others still run, and an item that throws counts as done.
class CarriedFailure {
 public:
  template <class F>
  void run(F&& f) {
    try {
      f();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!first_) first_ = std::current_exception();
    }
  }
  // Throws the first exception caught, if any; called once every item is done.
  void rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Items [0, count) shared from a counter among the threads that take them
// up. A thread that takes them up late, once every item is done, finds
// `next` past `count` and never calls `item`, which may be gone by then:
// the items are shared, so they are not.
struct SharedPoolItems {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* item = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  // The first exception an item threw (CarriedFailure).
  CarriedFailure failure;

  std::size_t finished_count() const { return finished.load(std::memory_order_acquire); }

  // Runs items until none is left; the thread that finishes the last one
  // wakes `done` under `mutex`.
  void work(std::mutex& mutex, std::condition_variable& done) {
    const bool outer = inside_pool;
    inside_pool = true;
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      failure.run([&] { (*item)(i); });
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        const std::lock_guard lock(mutex);
        done.notify_all();
      }
    }
    inside_pool = outer;
  }
};

namespace {

// One kept thread: it waits for `task`, runs it, and waits again.
struct KeptThread {
  std::condition_variable given;
  std::function<void()> task;  // under the keeper's mutex
};

// One call's items handed to kept threads. A thread given it late, once
// every item is taken, finds none and leaves at once: the call holds no
// thread it does not use, and waits for its items alone.
struct KeptCall : SharedPoolItems {
  std::mutex mutex;
  std::condition_variable finished;

  void work() { SharedPoolItems::work(mutex, finished); }
};

struct Keeper {
  std::mutex mutex;
  std::vector<KeptThread*> idle;  // the most recently idle last: its memory is the warmest
  std::size_t threads = 0;        // kept threads, those being started included
  bool open = false;

  // Hands `task` to a kept thread, an idle one or else one started now, and
  // true; false, with `task` left to the caller, when none is kept (no
  // ProcessThreads, or kMaxKeptThreads busy) or none can be started.
  bool give(std::function<void()>& task) {
    KeptThread* fresh = nullptr;
    {
      const std::lock_guard lock(mutex);
      if (!open) return false;
      if (!idle.empty()) {
        KeptThread* slot = idle.back();
        idle.pop_back();
        slot->task = std::move(task);
        slot->given.notify_one();
        return true;
      }
      if (threads >= kMaxKeptThreads) return false;
      ++threads;
      // Never freed: a kept thread waits on it until the process ends.
      fresh = new KeptThread();
      fresh->task = std::move(task);
    }
    std::thread thread = try_start([this, fresh] { serve(*fresh); });
    if (thread.joinable()) {
      thread.detach();
      return true;
    }
    const std::lock_guard lock(mutex);
    --threads;
    task = std::move(fresh->task);
    delete fresh;
    return false;
  }

  void serve(KeptThread& self) {
    std::unique_lock lock(mutex);
    for (;;) {
      self.given.wait(lock, [&] { return self.task != nullptr; });
      std::function<void()> task = std::move(self.task);
      self.task = nullptr;
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the thread counts as idle
      lock.lock();
      idle.push_back(&self);
    }
  }

  void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads_wanted) {
    auto call = std::make_shared<KeptCall>();
    call->count = count;
    call->item = &item;
    for (std::size_t t = 1; t < threads_wanted; ++t) {
      std::function<void()> task = [call] { call->work(); };
      if (!give(task)) break;
    }
    call->work();
    {
      std::unique_lock lock(call->mutex);
      call->finished.wait(lock, [&] { return call->finished_count() == count; });
    }
    call->failure.rethrow();
  }

  void set_open(bool now) {
    const std::lock_guard lock(mutex);
    open = now;
  }
};

// The kept threads. Never destroyed: they wait on it until the process
// ends, and a thread that outlives the ProcessThreads (a release left
// running at exit) may still call run, and then starts its own threads.
Keeper& the_keeper() {
  static Keeper* const kept = new Keeper();
  return *kept;
}
std::atomic<bool> keeping{false};

// Items [0, count) shared out from a counter among `threads` threads, the
// caller's included.
void run_on(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads) {
  if (threads > 1 && keeping.load(std::memory_order_acquire)) {
    the_keeper().run(count, item, threads);
    return;
  }
  std::atomic<std::size_t> next{0};
  CarriedFailure failure;
  auto items = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      failure.run([&] { item(i); });
  };
  auto work = [&] {
    const bool outer = inside_pool;
    inside_pool = true;
    items();
    inside_pool = outer;
  };
  if (threads == 1) {
    items();
    failure.rethrow();
    return;
  }
  std::vector<std::thread> helpers = try_start_each(threads - 1, work);
  work();
  for (std::thread& helper : helpers) helper.join();
  failure.rethrow();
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
  the_keeper().set_open(true);
  keeping.store(true, std::memory_order_release);
}

ProcessThreads::~ProcessThreads() {
  keeping.store(false, std::memory_order_release);
  the_keeper().set_open(false);
}

struct Helper::Lent {
  std::atomic<bool> done{false};
};

Helper& Helper::operator=(Helper&& other) noexcept {
  if (this != &other) {
    join();
    own_ = std::move(other.own_);
    lent_ = std::move(other.lent_);
  }
  return *this;
}

void Helper::join() {
  if (own_.joinable()) own_.join();
  if (lent_ != nullptr) {
    lent_->done.wait(false, std::memory_order_acquire);
    lent_.reset();
  }
}

Helper try_start_helper(std::function<void()> body) {
  if (keeping.load(std::memory_order_acquire)) {
    auto lent = std::make_shared<Helper::Lent>();
    std::function<void()> task = [lent, body]() mutable {
      body();
      body = nullptr;  // nothing of the caller's is held once join returns
      lent->done.store(true, std::memory_order_release);
      lent->done.notify_all();
    };
    if (the_keeper().give(task)) return Helper(std::move(lent));
  }
  return Helper(try_start(std::move(body)));
}

std::vector<Helper> try_start_helpers(std::size_t count, const std::function<void()>& body) {
  std::vector<Helper> started;
  started.reserve(count);
  for (std::size_t t = 0; t < count; ++t) {
    Helper helper = try_start_helper(body);
    if (!helper.joinable()) break;
    started.push_back(std::move(helper));
  }
  return started;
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
  {
    std::unique_lock lock(shared_.mutex);
    shared_.finished.wait(lock, [&] { return posted_set->finished.load(std::memory_order_acquire) == count; });
  }
  posted_set->failure.rethrow();
}

void with_crew(std::size_t threads, const std::function<void(Crew&)>& body) {
  Crew::Shared shared;
  Crew crew(shared);
  if (inside_pool) threads = 1;
  if (threads == 0) threads = available_threads();
  threads = std::min(threads, kMaxThreads);
  std::vector<Helper> helpers = try_start_helpers(threads > 0 ? threads - 1 : 0, [&shared] { shared.helper_loop(); });
  shared.helpers = helpers.size();
  CarriedFailure failure;
  failure.run([&] { body(crew); });
  {
    const std::lock_guard lock(shared.mutex);
    shared.closing = true;
    shared.posted.notify_all();
  }
  for (Helper& helper : helpers) helper.join();
  failure.rethrow();
}

}  // namespace quorl::thread_pool
