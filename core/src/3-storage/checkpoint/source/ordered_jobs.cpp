#include "checkpoint/source/ordered_jobs.hpp"

#include <algorithm>
#include <utility>

#include "base/thread_pool.hpp"

namespace quorl::checkpoint {

namespace {

// Waking a sleeping thread costs a system call and a trip through the
// scheduler, often more than a small job; a thread that runs out of work
// first watches for more for about this many pauses (tens of microseconds).
constexpr int kSpinPauses = 2000;

// Watches `count` (read without the lock) until it differs from `seen`, for
// a short while; true when it changed.
bool spin_for_change(const std::atomic<std::uint64_t>& count, std::uint64_t seen) {
  for (int i = 0; i < kSpinPauses; ++i) {
    if (count.load(std::memory_order_acquire) != seen) return true;
    __builtin_ia32_pause();
  }
  return false;
}

// The lock is held for a few instructions at a time, but every thread takes
// it several times per job. A thread that finds it taken tries again for a
// moment before it sleeps: sleeping and being woken cost a system call each,
// more than the wait.
constexpr int kLockTries = 64;

void acquire(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockTries; ++i) {
    if (lock.try_lock()) return;
    __builtin_ia32_pause();
  }
  lock.lock();
}

std::unique_lock<std::mutex> acquired(std::mutex& mutex) {
  std::unique_lock lock(mutex, std::defer_lock);
  acquire(lock);
  return lock;
}

}  // namespace

OrderedJobs::OrderedJobs(std::size_t threads)
    : threads_(std::min(threads == 0 ? thread_pool::available_threads() : threads, thread_pool::kMaxThreads)) {}

void OrderedJobs::start_helpers() {
  started_ = true;
  helpers_ = thread_pool::try_start_each(threads_ - 1, [this] { help(); });
}

OrderedJobs::~OrderedJobs() {
  {
    auto lock = acquired(mutex_);
    // Jobs still queued (the walk stopped early) are run, not abandoned:
    // each refers to state that lives until this destructor returns.
    while (run_one(lock)) {
    }
    stopping_ = true;
  }
  work_queued_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

bool OrderedJobs::run_one(std::unique_lock<std::mutex>& lock) {
  if (!side_.empty()) {
    SideJob side = std::move(side_.front());
    side_.pop_front();
    lock.unlock();
    side.run();
    side.done->store(true, std::memory_order_release);
    acquire(lock);
    finished_count_.fetch_add(1, std::memory_order_release);
    if (caller_waiting_) job_finished_.notify_one();
    return true;
  }
  if (first_unstarted_ >= jobs_.size()) return false;
  Job& job = jobs_[first_unstarted_++];
  job.started = true;
  lock.unlock();
  job.run();
  acquire(lock);
  job.finished = true;
  finished_count_.fetch_add(1, std::memory_order_release);
  if (caller_waiting_) job_finished_.notify_one();
  return true;
}

void OrderedJobs::help() {
  auto lock = acquired(mutex_);
  for (;;) {
    // A backlog for this helper and the ones already signalled, and more:
    // one more is woken, by this helper rather than by the caller.
    if (idle_helpers_ > wakes_ && unstarted() >= kWakeBacklog * (wakes_ + 2)) {
      ++wakes_;
      lock.unlock();
      work_queued_.notify_one();
      acquire(lock);
    }
    if (run_one(lock)) continue;
    if (stopping_) return;
    const std::uint64_t seen = queued_count_.load(std::memory_order_relaxed);
    lock.unlock();
    const bool queued = spin_for_change(queued_count_, seen);
    acquire(lock);
    if (queued || unstarted() != 0 || stopping_) continue;
    ++idle_helpers_;
    work_queued_.wait(lock, [this] { return wakes_ != 0 || stopping_; });
    --idle_helpers_;
    if (wakes_ != 0) --wakes_;
  }
}

void OrderedJobs::submit(std::function<void()> job) {
  if (threads_ <= 1) {
    job();
    const auto guard = acquired(mutex_);
    jobs_.push_back(Job{{}, true, true});
    ++first_unstarted_;
    return;
  }
  bool wake = false;
  {
    const auto guard = acquired(mutex_);
    jobs_.push_back(Job{std::move(job), false, false});
    queued_count_.fetch_add(1, std::memory_order_release);
    // Waking a thread costs more than a small job: an idle helper is woken
    // only once a few jobs wait for it, and by the caller only when no
    // helper is awake to wake it (help() does).
    if (awake() == 0 && idle_helpers_ > 0 && unstarted() >= kWakeBacklog) {
      ++wakes_;
      wake = true;
    }
  }
  // Helpers start once a second job waits: a walk of one file, or of
  // directories alone, starts none.
  if (!started_ && jobs_.size() > 1) start_helpers();
  if (wake) work_queued_.notify_one();
}

template <typename Ready>
void OrderedJobs::wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready()) {
    if (run_one(lock)) continue;
    const std::uint64_t seen = finished_count_.load(std::memory_order_relaxed);
    lock.unlock();
    spin_for_change(finished_count_, seen);
    acquire(lock);
    if (ready() || unstarted() != 0) continue;
    caller_waiting_ = true;
    job_finished_.wait(lock);
    caller_waiting_ = false;
  }
}

void OrderedJobs::take_oldest() {
  auto lock = acquired(mutex_);
  wait_until(lock, [this] { return jobs_.front().finished; });
  jobs_.pop_front();
  --first_unstarted_;
}

void OrderedJobs::submit_side(std::function<void()> job, std::atomic<bool>& done) {
  if (threads_ <= 1) {
    job();
    done.store(true, std::memory_order_release);
    return;
  }
  bool wake = false;
  {
    const auto guard = acquired(mutex_);
    side_.push_back(SideJob{std::move(job), &done});
    queued_count_.fetch_add(1, std::memory_order_release);
    if (awake() == 0 && idle_helpers_ > 0) {
      ++wakes_;
      wake = true;
    }
  }
  if (!started_) start_helpers();
  if (wake) work_queued_.notify_one();
}

void OrderedJobs::wait_side(const std::atomic<bool>& done) {
  if (done.load(std::memory_order_acquire)) return;
  auto lock = acquired(mutex_);
  wait_until(lock, [&done] { return done.load(std::memory_order_acquire); });
}

}  // namespace quorl::checkpoint
