// The ordered job queue on its own: every job runs exactly once and has
// finished when the caller takes it back, in queue order, whatever the
// number of threads; jobs queued in bursts, with pauses long enough for the
// helpers to fall asleep, are still shared out to them; and jobs left queued
// when the queue is destroyed are run, not abandoned; side jobs, outside
// the order, likewise.
#include "checkpoint/source/ordered_jobs.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace quorl::checkpoint {
namespace {
namespace ordered_jobs_test {

// A little work, so that threads overlap.
std::uint64_t spin(std::size_t i) {
  std::uint64_t x = i;
  for (int k = 0; k < 2000; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

struct Record {
  std::vector<std::atomic<int>> runs;
  std::vector<std::uint64_t> results;
  std::vector<std::thread::id> ran_on;

  explicit Record(std::size_t n) : runs(n), results(n), ran_on(n) {}

  std::function<void()> job(std::size_t i) {
    return [this, i] {
      results[i] = spin(i);
      ran_on[i] = std::this_thread::get_id();
      runs[i].fetch_add(1);
    };
  }

  // The threads that ran jobs `from` onwards.
  std::set<std::thread::id> threads(std::size_t from = 0) const {
    return std::set<std::thread::id>(ran_on.begin() + static_cast<std::ptrdiff_t>(from), ran_on.end());
  }
};

// Queues `n` jobs in bursts of `burst`, pausing `pause` after each, and takes
// every job back in order once `window` are pending, as the capture walk
// does; checks each as it is taken back.
void run_in_order(OrderedJobs& jobs, Record& record, std::size_t n, std::size_t burst, std::size_t window,
                  std::chrono::microseconds pause) {
  std::size_t taken = 0;
  auto take_oldest = [&] {
    jobs.take_oldest();
    EXPECT_EQ(record.runs[taken].load(), 1) << taken;
    EXPECT_EQ(record.results[taken], spin(taken)) << taken;
    ++taken;
  };
  for (std::size_t i = 0; i < n; ++i) {
    while (jobs.pending() >= window) take_oldest();
    jobs.submit(record.job(i));
    if ((i + 1) % burst == 0) {
      while (jobs.pending() > 0) take_oldest();
      std::this_thread::sleep_for(pause);
    }
  }
  while (jobs.pending() > 0) take_oldest();
  EXPECT_EQ(taken, n);
}

TEST(OrderedJobs, EveryJobRunsOnceAndIsTakenBackInOrder) {
  for (std::size_t threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kJobs = 20'000;
    Record record(kJobs);
    {
      OrderedJobs jobs(threads);
      run_in_order(jobs, record, kJobs, kJobs, 8 * threads, std::chrono::microseconds(0));
    }
    for (std::size_t i = 0; i < kJobs; ++i) {
      ASSERT_EQ(record.runs[i].load(), 1) << i;
    }
    if (threads == 1) {
      EXPECT_EQ(record.threads(), std::set{std::this_thread::get_id()});
    }
  }
}

// Between bursts every helper has gone to sleep; the bursts after the first
// must wake them again, not leave their jobs to the caller alone.
TEST(OrderedJobs, HelpersAsleepAreWokenByTheNextBurst) {
  constexpr std::size_t kBurst = 200;
  constexpr std::size_t kJobs = 30 * kBurst;
  Record record(kJobs);
  {
    OrderedJobs jobs(4);
    run_in_order(jobs, record, kJobs, kBurst, 32, std::chrono::milliseconds(2));
  }
  for (std::size_t i = 0; i < kJobs; ++i) {
    ASSERT_EQ(record.runs[i].load(), 1) << i;
  }
  EXPECT_GT(record.threads(kBurst).size(), 1u);
}

// A walk that stops early leaves jobs queued; each refers to state that
// lives until the queue is destroyed, which runs them first.
TEST(OrderedJobs, JobsLeftQueuedRunBeforeTheQueueIsGone) {
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kJobs = 500;
    Record record(kJobs);
    {
      OrderedJobs jobs(threads);
      for (std::size_t i = 0; i < kJobs; ++i) jobs.submit(record.job(i));
    }
    for (std::size_t i = 0; i < kJobs; ++i) {
      ASSERT_EQ(record.runs[i].load(), 1) << i;
    }
  }
}

// Side jobs sit outside the order: each runs once and has run when
// wait_side returns, while the ordered jobs around them are still taken
// back in order. Side jobs still queued when the queue goes are run first,
// as ordered ones are.
TEST(OrderedJobs, SideJobsRunOnceAndAreAwaitedOutsideTheOrder) {
  for (std::size_t threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kJobs = 4'000;
    Record record(kJobs);
    std::vector<std::atomic<int>> side_runs(kJobs);
    std::vector<std::atomic<bool>> side_done(kJobs);
    {
      OrderedJobs jobs(threads);
      std::size_t taken = 0;
      for (std::size_t i = 0; i < kJobs; ++i) {
        jobs.submit(record.job(i));
        jobs.submit_side([&side_runs, i] { side_runs[i].fetch_add(1); }, side_done[i]);
        // Every other side job is awaited at once, behind up to 32 ordered
        // jobs; the rest are left to run whenever a thread comes to them.
        if (i % 2 == 0) {
          jobs.wait_side(side_done[i]);
          ASSERT_EQ(side_runs[i].load(), 1) << i;
        }
        while (jobs.pending() >= 32) {
          jobs.take_oldest();
          ASSERT_EQ(record.runs[taken].load(), 1) << taken;
          ASSERT_EQ(record.results[taken], spin(taken)) << taken;
          ++taken;
        }
      }
    }
    for (std::size_t i = 0; i < kJobs; ++i) {
      ASSERT_EQ(side_runs[i].load(), 1) << i;
      ASSERT_TRUE(side_done[i].load()) << i;
      ASSERT_EQ(record.runs[i].load(), 1) << i;
    }
  }
}

// The caller runs the side job it waits for before older ones nobody has
// started, taking it from the middle of the queue: awaited newest first,
// each still runs exactly once and none is lost or run twice.
TEST(OrderedJobs, SideJobsAwaitedNewestFirstRunOnce) {
  for (std::size_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kJobs = 256;
    std::vector<std::atomic<int>> side_runs(kJobs);
    std::vector<std::atomic<bool>> side_done(kJobs);
    {
      OrderedJobs jobs(threads);
      for (std::size_t round = 0; round < kJobs; round += 16) {
        for (std::size_t i = round; i < round + 16; ++i)
          jobs.submit_side([&side_runs, i] { side_runs[i].fetch_add(1); }, side_done[i]);
        for (std::size_t i = round + 16; i-- > round;) {
          jobs.wait_side(side_done[i]);
          ASSERT_EQ(side_runs[i].load(), 1) << i;
        }
      }
    }
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(side_runs[i].load(), 1) << i;
  }
}

double process_processor_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}


// A thread with nothing to do sleeps: each round, one job waits on
// something slow (a read of a cold file) while a burst of small jobs behind
// it wakes every helper and is soon done; neither the idle helpers nor the
// caller waiting for the slow job may use a processor meanwhile. Watching for
// work instead costs tens of microseconds per thread at every such gap:
// here more than a third of a processor against a sixth.
TEST(OrderedJobs, ThreadsWaitingForASlowJobSleep) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's checks of every lock and atomic multiply what a burst of
  // small jobs costs, so there the share no longer tells sleeping threads
  // from watching ones: a third of a processor was seen there on a loaded
  // machine, where the regular build stays near a sixth.
  GTEST_SKIP() << "the sanitizer's instrumentation outweighs the cost this measures";
#endif
  constexpr int kRounds = 150;
  OrderedJobs jobs(8);
  const double processor_before = process_processor_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    jobs.submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    for (int k = 0; k < 63; ++k) jobs.submit([] {});
    while (jobs.pending() > 0) jobs.take_oldest();
  }
  const double processor = process_processor_seconds() - processor_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
}

}  // namespace ordered_jobs_test
}  // namespace
}  // namespace quorl::checkpoint
