// The thread pool of one call: every item once, in any order, the results
// read in item order afterwards.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_pool.hpp"

namespace quorl::thread_pool {
namespace {
namespace thread_pool_test {

TEST(ThreadPool, RunsEveryItemOnce) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    run(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(ThreadPool, SmallCountsStayOnTheCallingThread) {
  std::set<std::thread::id> seen;
  run(10, [&](std::size_t) { seen.insert(std::this_thread::get_id()); }, 32);
  EXPECT_EQ(seen, std::set{std::this_thread::get_id()});
  EXPECT_GE(available_threads(), 1u);
  EXPECT_LE(available_threads(), kMaxThreads);
}

TEST(ThreadPool, UsesAtMostTheThreadsAskedFor) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  run(
      10'000,
      [&](std::size_t) {
        std::lock_guard guard(mutex);
        seen.insert(std::this_thread::get_id());
      },
      1, 3);
  EXPECT_LE(seen.size(), 3u);
}

TEST(ThreadPool, ACallInsideAnItemStaysOnItsThread) {
  const ScopedThreadCount several(4);
  std::mutex mutex;
  std::size_t strays = 0;
  std::size_t nested_threads_seen = 0;
  run(
      64,
      [&](std::size_t) {
        const std::thread::id outer = std::this_thread::get_id();
        const std::size_t nested = available_threads();
        run(16, [&](std::size_t) {
          std::lock_guard guard(mutex);
          if (std::this_thread::get_id() != outer) ++strays;
        });
        std::lock_guard guard(mutex);
        nested_threads_seen = std::max(nested_threads_seen, nested);
      },
      1);
  EXPECT_EQ(strays, 0u);
  EXPECT_EQ(nested_threads_seen, 1u);
  EXPECT_EQ(available_threads(), 4u);  // outside the pool again
}

TEST(ThreadPool, AChosenCountHoldsWhileItLives) {
  {
    const ScopedThreadCount one(1);
    EXPECT_EQ(available_threads(), 1u);
    std::set<std::thread::id> seen;
    run(1000, [&](std::size_t) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set{std::this_thread::get_id()});
  }
  {
    const ScopedThreadCount many(100);
    EXPECT_EQ(available_threads(), kMaxThreads);
  }
}

// Reads of many files, which may wait for the device, get the full width on
// a process held to one core, yet still follow a chosen count and stay
// single inside an item; reads of a few files keep to the cores.
TEST(ThreadPool, ReadingThreadsForManyFilesIgnoreTheCoresButNotAChoiceOrAPool) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t cores = available_threads();
  const std::size_t reading = reading_threads(kFilesAtFullWidth);
  const std::size_t reading_few = reading_threads(kFilesAtFullWidth - 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(cores, 1u);
  EXPECT_EQ(reading, kMaxThreads);
  EXPECT_EQ(reading_few, 1u);
  {
    const ScopedThreadCount chosen(3);
    EXPECT_EQ(reading_threads(kFilesAtFullWidth), 3u);
  }
  std::atomic<std::size_t> nested{0};
  run(64, [&](std::size_t) { nested.store(std::max(nested.load(), reading_threads(kFilesAtFullWidth))); }, 1, 4);
  EXPECT_EQ(nested.load(), 1u);
}

// A crew serves many sets in a row: every item of each set exactly once, and
// all of a set done when its run returns (the next set reads what the last
// one wrote), whatever the set's size and bounds.
TEST(ThreadPoolCrew, EachSetIsDoneWholeBeforeItsRunReturns) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    const ScopedThreadCount pool(threads);
    std::vector<std::size_t> previous;
    with_crew(0, [&](Crew& crew) {
      EXPECT_EQ(crew.size(), threads);
      for (std::size_t round = 0; round < 300; ++round) {
        const std::size_t count = (round * 37) % 101;
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::size_t> sums(count);
        crew.run(
            count,
            [&](std::size_t i) {
              ++runs[i];
              sums[i] = i + (i < previous.size() ? previous[i] : 0);
            },
            round % 3 + 1, round % 5);
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(runs[i].load(), 1) << round << " " << i;
          ASSERT_EQ(sums[i], i + (i < previous.size() ? previous[i] : 0)) << round << " " << i;
        }
        previous = std::move(sums);
      }
    });
  }
}

// The crew's threads share a set (several are seen when items wait for each
// other), never more than it asks for, and a call made inside an item stays
// on that item's thread.
TEST(ThreadPoolCrew, SharesASetWithinItsBounds) {
  const ScopedThreadCount pool(4);
  with_crew(0, [&](Crew& crew) {
    for (const std::size_t asked : {std::size_t{4}, std::size_t{2}, std::size_t{1}}) {
      std::mutex mutex;
      std::set<std::thread::id> seen;
      std::size_t strays = 0;
      std::atomic<std::size_t> started{0};
      crew.run(
          64,
          [&](std::size_t) {
            // Each of the first items waits briefly for another to start, so
            // that a crew that shares nothing is seen.
            const std::size_t me = started.fetch_add(1) + 1;
            for (int spin = 0; spin < 2000 && started.load() <= me && me < asked; ++spin)
              std::this_thread::sleep_for(std::chrono::microseconds(50));
            const std::thread::id outer = std::this_thread::get_id();
            run(8, [&](std::size_t) {
              std::lock_guard guard(mutex);
              if (std::this_thread::get_id() != outer) ++strays;
            });
            std::lock_guard guard(mutex);
            seen.insert(outer);
          },
          1, asked);
      EXPECT_LE(seen.size(), asked);
      if (asked > 1) {
        EXPECT_GT(seen.size(), 1u) << asked;
      }
      EXPECT_EQ(strays, 0u);
    }
  });
  // A crew made inside an item of a pool is its caller alone.
  run(
      4,
      [](std::size_t) {
        with_crew(0, [](Crew& crew) {
          EXPECT_EQ(crew.size(), 1u);
          const std::thread::id caller = std::this_thread::get_id();
          crew.run(100, [&](std::size_t) { EXPECT_EQ(std::this_thread::get_id(), caller); });
        });
      },
      1, 4);
}

// run_waiting: items that wait on a device (flushes) run on more threads than
// the pool's bound when there are many, and in order on the caller's thread
// alone where the pool would run on one.
TEST(ThreadPoolWaiting, RunsEveryItemOnceOnMoreThreadsThanThePoolOrInOrderOnOne) {
  struct Case {
    std::size_t pool_threads;  // 0: the machine's
    std::size_t count;
  } cases[] = {{0, 0}, {0, 1}, {0, 3}, {0, 500}, {4, 500}, {1, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, pool of " << c.pool_threads);
    std::optional<ScopedThreadCount> pool;
    if (c.pool_threads != 0) pool.emplace(c.pool_threads);
    std::vector<std::atomic<int>> made(c.count);
    std::mutex lock;
    std::vector<std::size_t> order;
    std::set<std::thread::id> threads;
    run_waiting(c.count, [&](std::size_t i) {
      made[i].fetch_add(1);
      // Long enough that several threads take part.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const std::lock_guard guard(lock);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(made[i].load(), 1) << i;
    if (c.pool_threads == 1) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
      for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i);
    } else if (c.count >= 500 && available_threads() > 1) {
      // More items wait at once than the pool has threads.
      EXPECT_GT(threads.size(), kMaxThreads);
      EXPECT_LE(threads.size(), kMaxWaitingThreads);
    }
  }
}

// While a ProcessThreads lives, calls made from several threads at once
// (as a load's namespace walk runs beside its reads) each have every item
// done exactly once before they return, within their bound, with calls
// nested in items kept on the item's thread; the helpers are kept, not
// started anew for each call; and once it is gone, and when another is
// made, calls run as before.
TEST(ThreadPoolKept, CallsFromSeveralThreadsShareTheKeptThreads) {
  const ScopedThreadCount several(4);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::mutex mutex;
    std::set<std::thread::id> helpers;
    std::atomic<std::size_t> wrong{0};
    {
      const ProcessThreads kept;
      constexpr std::size_t kCallers = 3;
      constexpr std::size_t kCalls = 40;
      std::vector<std::thread> callers;
      for (std::size_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
          for (std::size_t call = 0; call < kCalls; ++call) {
            const std::size_t count = 50 + call * 7 % 300;
            std::vector<std::atomic<int>> runs(count);
            std::set<std::thread::id> seen;
            run(count, [&](std::size_t i) {
              const std::thread::id self = std::this_thread::get_id();
              if (i % 50 == 0) {
                // A call nested in an item of a call that started threads
                // stays on the item's thread.
                run(8, [&](std::size_t) {
                  if (std::this_thread::get_id() != self) ++wrong;
                });
              }
              ++runs[i];
              const std::lock_guard guard(mutex);
              seen.insert(self);
              helpers.insert(self);
            });
            for (std::size_t i = 0; i < count; ++i)
              if (runs[i].load() != 1) ++wrong;
            if (seen.size() > 4) ++wrong;
          }
        });
      for (std::thread& caller : callers) caller.join();
      EXPECT_EQ(wrong.load(), 0u);
      // 120 calls of up to 300 items, yet no more threads than the kept ones
      // and the callers.
      EXPECT_LE(helpers.size(), kMaxKeptThreads + kCallers);
    }
    std::vector<std::atomic<int>> after(500);
    run(after.size(), [&](std::size_t i) { ++after[i]; });
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].load(), 1) << i;
  }
}

// While a ProcessThreads lives, every kind of call reuses the kept threads:
// many calls of each, with items long enough that all their threads take
// part, see no more threads than are kept and the caller (a kernel thread
// identity is not reused soon, unlike a thread::id, so a thread started per
// call shows as a new one).
TEST(ThreadPoolKept, EveryKindOfCallReusesTheKeptThreads) {
  const ScopedThreadCount several(4);
  const ProcessThreads kept;
  std::mutex mutex;
  std::set<pid_t> seen;
  const auto note = [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const std::lock_guard guard(mutex);
    seen.insert(::gettid());
  };
  const std::function<void()> kinds[] = {
      [&] { run(64, [&](std::size_t) { note(); }); },
      [&] { run_waiting(256, [&](std::size_t) { note(); }); },
      [&] {
        with_crew(0, [&](Crew& crew) {
          for (int set = 0; set < 3; ++set) crew.run(32, [&](std::size_t) { note(); });
        });
      },
      [&] {
        std::atomic<int> ran{0};
        {
          std::vector<Helper> helpers = try_start_helpers(3, [&] {
            note();
            ++ran;
          });
          for (Helper& helper : helpers) helper.join();
          EXPECT_EQ(ran.load(), static_cast<int>(helpers.size()));
        }
      },
  };
  for (int call = 0; call < 20; ++call)
    for (const auto& kind : kinds) kind();
  EXPECT_GT(seen.size(), kMaxThreads);  // the flushes' threads were there
  EXPECT_LE(seen.size(), kMaxKeptThreads + 1);
}

// An exception thrown by an item reaches the thread that made the call, once
// every other item has run, whichever thread met it and whether threads
// are kept or not; the pool then serves the next call as before.
TEST(ThreadPool, AnItemsExceptionReachesTheCallerOnceEveryItemRan) {
  struct Thrown {
    std::size_t item;
  };
  for (const bool keeping : {false, true}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(std::string(keeping ? "kept" : "started") + " threads, " + std::to_string(threads));
      const ScopedThreadCount count(threads);
      std::optional<ProcessThreads> kept;
      if (keeping) kept.emplace();
      const std::function<void(const std::function<void(std::size_t)>&)> kinds[] = {
          [](const auto& item) { run(64, item); },
          [](const auto& item) { run_waiting(64, item); },
          [](const auto& item) { with_crew(0, [&](Crew& crew) { crew.run(64, item); }); },
          [](const auto& item) {
            with_crew(0, [&](Crew&) {
              for (std::size_t i = 0; i < 64; ++i) item(i);
            });
          },
      };
      for (const auto& kind : kinds) {
        std::vector<std::atomic<int>> runs(64);
        const auto item = [&](std::size_t i) {
          ++runs[i];
          if (i == 40) throw Thrown{i};
        };
        bool caught = false;
        try {
          kind(item);
        } catch (const Thrown& thrown) {
          caught = thrown.item == 40;
        }
        EXPECT_TRUE(caught);
        // Every item of a pool call ran; the crew's body stopped at the throw.
        for (std::size_t i = 0; i <= 40; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        std::atomic<int> after{0};
        run(16, [&](std::size_t) { ++after; });
        EXPECT_EQ(after.load(), 16);
      }
    }
  }
}

// A Helper's join returns once its body has returned, with or without kept
// threads, and more Helpers at once than are kept each get a thread: the
// bodies here wait for each other, so one left without a thread would hang.
TEST(ThreadPoolKept, HelpersBeyondTheKeptOnesStillRunAndJoinWaitsForTheirBodies) {
  for (const bool keeping : {false, true}) {
    SCOPED_TRACE(keeping);
    std::optional<ProcessThreads> kept;
    if (keeping) kept.emplace();
    constexpr std::size_t kHelpers = kMaxKeptThreads + 5;
    std::atomic<std::size_t> arrived{0};
    std::atomic<std::size_t> finished{0};
    std::vector<Helper> helpers = try_start_helpers(kHelpers, [&] {
      ++arrived;
      while (arrived.load() < kHelpers) std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++finished;
    });
    ASSERT_EQ(helpers.size(), kHelpers);
    for (Helper& helper : helpers) {
      EXPECT_TRUE(helper.joinable());
      helper.join();
      EXPECT_FALSE(helper.joinable());
    }
    EXPECT_EQ(finished.load(), kHelpers);
  }
}

}  // namespace thread_pool_test
}  // namespace
}  // namespace quorl::thread_pool
