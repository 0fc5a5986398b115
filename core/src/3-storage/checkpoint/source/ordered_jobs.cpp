#include "checkpoint/source/ordered_jobs.hpp"

#include <algorithm>
#include <utility>

namespace quorl::checkpoint {

namespace {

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
  helpers_ = thread_pool::try_start_helpers(threads_ - 1, [this] { help(); });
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
  for (thread_pool::Helper& helper : helpers_) helper.join();
}

bool OrderedJobs::run_one(std::unique_lock<std::mutex>& lock) {
  if (!side_.empty()) {
    SideJob side = std::move(side_.front());
    side_.pop_front();
    lock.unlock();
    side.run();
    side.done->store(true, std::memory_order_release);
    acquire(lock);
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
    // Nothing to do: sleep until woken. Watching for more instead costs a
    // processor for every gap in the walk's jobs, taken from the walk and
    // from every other thread of the command.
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
  // The job waited for, when no thread has started it yet, is run first:
  // the older side jobs queued before it are reads ahead that the helpers
  // are there for, and the caller, which everything else waits for, would
  // otherwise run them in their order before reaching its own.
  const auto waited =
      std::find_if(side_.begin(), side_.end(), [&done](const SideJob& side) { return side.done == &done; });
  if (waited != side_.end()) {
    SideJob side = std::move(*waited);
    side_.erase(waited);
    lock.unlock();
    side.run();
    side.done->store(true, std::memory_order_release);
    return;
  }
  wait_until(lock, [&done] { return done.load(std::memory_order_acquire); });
}

}  // namespace quorl::checkpoint
