// OrderedJobs: a few threads that run one walk's independent jobs while the
// walking thread goes on, and hand the results back in the order the jobs
// were queued.
//
// The walking thread queues jobs (submit) and later takes them back oldest
// first (take_oldest): whichever thread ran a job, the caller reads the
// results in queue order, so everything it derives from them (documents,
// counts, the order of its own writes, the first failure) is what a
// sequential loop gives. Side jobs (submit_side) are outside that order:
// short reads the caller needs before it can queue more, run first and
// awaited one by one (wait_side); the caller, which every other thread waits
// for, runs the one it awaits before any older one nobody has started. A job only fills its own result and must
// not throw. It may write to the file system only files of its own whose
// set does not depend on timing (a capture's staging files, which its
// batch stages or removes in queue order): the fault seam's counts of
// write steps, and the crash tests built on them, are then the same on one
// thread as on several, though steps of different jobs may interleave.
//
// With one thread nothing is started: submit runs the job at once, on the
// caller. Otherwise `threads - 1` helpers are started once two jobs are
// queued (fewer when the system refuses more), and a caller waiting for a
// job runs queued jobs itself meanwhile. The one lock is taken several
// times per job by every thread, each time briefly: a thread that finds it
// taken tries again for a moment before it sleeps on it. A thread left with
// nothing to do sleeps at once (a thread watching for work takes a
// processor from the walk and from the rest of the command at every gap
// between jobs), and a sleeping helper is woken only for a backlog of jobs:
// a wake-up costs more than a small job. The caller wakes one only when no helper is awake; an awake
// helper that finds a backlog wakes the next, so the thread that queues
// jobs, which is what the others wait for, seldom pays for a wake-up
// itself. The helpers (thread_pool::Helper: threads the command keeps, when
// it keeps them) are joined by the destructor, after every queued job has
// finished, so nothing outlives the walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread_pool.hpp"

namespace quorl::checkpoint {

class OrderedJobs {
 public:
  // `threads` counts the caller; 0 means thread_pool::available_threads().
  explicit OrderedJobs(std::size_t threads);
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // The threads that may work, the caller included.
  std::size_t threads() const { return threads_; }
  // Queues `job`, or runs it at once with one thread.
  void submit(std::function<void()> job);
  // Jobs queued and not yet taken back.
  std::size_t pending() const { return jobs_.size(); }
  // Waits until the oldest job has finished, running queued jobs meanwhile,
  // and forgets it: its results are the caller's to read.
  void take_oldest();

  // Queues `job` outside the order: a side job fills state its caller
  // keeps, is run before any queued ordered job, and sets `done` once it
  // has run. With one thread it runs at once. `done` must outlive it.
  void submit_side(std::function<void()> job, std::atomic<bool>& done);
  // Waits until the side job of `done` has run: the caller runs it itself
  // when no thread has started it yet, whatever side jobs were queued
  // before it, and otherwise runs queued jobs meanwhile.
  void wait_side(const std::atomic<bool>& done);

 private:
  struct Job {
    std::function<void()> run;
    bool started = false;
    bool finished = false;
  };

  struct SideJob {
    std::function<void()> run;
    std::atomic<bool>* done = nullptr;
  };

  void start_helpers();
  void help();
  // Runs the oldest side job, else the first queued job not yet started,
  // with `lock` held on entry and exit; false when there is none.
  bool run_one(std::unique_lock<std::mutex>& lock);
  // Queued jobs of either kind not yet started.
  std::size_t unstarted() const { return side_.size() + (jobs_.size() - first_unstarted_); }
  // Helpers working, or signalled and about to.
  std::size_t awake() const { return helpers_.size() - idle_helpers_ + wakes_; }
  // Waits, running queued jobs meanwhile, until `ready` holds (checked
  // under `lock`, held on entry and exit).
  template <typename Ready>
  void wait_until(std::unique_lock<std::mutex>& lock, Ready ready);

  std::mutex mutex_;
  // Two conditions, each signalled only when someone waits on it: a job
  // finishing wakes the caller alone (never the idle helpers, who wait for
  // work), and a backlog of queued jobs wakes one idle helper.
  std::condition_variable work_queued_;   // helpers: a backlog queued, or stopping
  std::condition_variable job_finished_;  // the caller: the oldest job may be done
  // Queued jobs not yet started, per thread awake or signalled, that
  // justify waking one more idle helper; fewer are left to the threads
  // awake and to the caller.
  static constexpr std::size_t kWakeBacklog = 4;
  std::size_t idle_helpers_ = 0;
  std::size_t wakes_ = 0;  // helpers signalled and not yet awake
  bool caller_waiting_ = false;
  std::deque<Job> jobs_;
  std::deque<SideJob> side_;  // not yet started
  std::size_t first_unstarted_ = 0;  // index into jobs_
  bool stopping_ = false;
  std::size_t threads_;
  bool started_ = false;
  std::vector<thread_pool::Helper> helpers_;
};

}  // namespace quorl::checkpoint
