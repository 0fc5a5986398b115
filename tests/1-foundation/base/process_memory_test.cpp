#include "base/process_memory.hpp"

#include "base/thread_pool.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorl::process_memory {
namespace {
namespace process_memory_test {

// Advice never changes what memory holds, whatever the range's alignment
// and length, and allocation goes on working after the heap was prepared.
TEST(ProcessMemory, AdviceKeepsContentForAnyRange) {
  prepare_for_short_command();
  prepare_for_short_command();  // a second call changes nothing
  constexpr std::size_t kLength = std::size_t{6} << 20;
  std::unique_ptr<char[]> buffer(new char[kLength]);
  for (std::size_t i = 0; i < kLength; ++i) buffer[i] = static_cast<char>(i * 131 + 7);
  struct Range {
    std::size_t offset;
    std::size_t length;
  };
  for (const Range range : {Range{0, kLength}, Range{1, 4094}, Range{4095, 2}, Range{17, (std::size_t{2} << 20) + 3},
                            Range{kLength - 1, 1}, Range{0, 0}}) {
    huge_page_advice(buffer.get() + range.offset, range.length);
  }
  for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(buffer[i], static_cast<char>(i * 131 + 7)) << i;

  std::vector<std::string> many;
  for (int i = 0; i < 20000; ++i) many.push_back(std::string(300, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(many[i][299], static_cast<char>('a' + i % 26));
  void* large = std::malloc(std::size_t{40} << 20);  // beyond the heap's threshold
  ASSERT_NE(large, nullptr);
  std::memset(large, 0x5a, std::size_t{40} << 20);
  EXPECT_EQ(static_cast<unsigned char*>(large)[(std::size_t{40} << 20) - 1], 0x5a);
  std::free(large);
}

// A parallel touch writes inside its range only, whatever its alignment and
// length and however many threads share it.
TEST(ProcessMemory, TouchStaysInsideItsRange) {
  constexpr std::size_t kLength = std::size_t{9} << 20;
  std::unique_ptr<char[]> buffer(new char[kLength]);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const auto& [offset, length] : {std::pair<std::size_t, std::size_t>{4096, (std::size_t{4} << 20) + 3},
                                         {8192, std::size_t{2} << 20}, {1, 1}, {4095, 2}, {17, (std::size_t{2} << 20) - 17}, {100, 0}}) {
      std::memset(buffer.get(), 0x77, kLength);
      touch_in_parallel(buffer.get() + offset, length);
      for (std::size_t i = 0; i < kLength; ++i) {
        if (i < offset || i >= offset + length) {
          ASSERT_EQ(buffer[i], 0x77) << threads << " threads, byte " << i;
        }
      }
    }
  }
}

// Calls visit(header, line) for each field line of /proc/self/smaps, with
// the header line of the mapping it describes ("begin-end perms ... name").
template <class Visit>
void walk_smaps(Visit visit) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::string header;
  while (std::getline(smaps, line)) {
    const auto space = line.find(' ');
    if (line.find('-') < space && line.find(':') > space)
      header = line;
    else
      visit(header, line);
  }
}

// The flags the kernel shows for the mapping that holds `address` ("" when
// none does).
std::string mapping_flags(std::uintptr_t address) {
  std::string flags;
  walk_smaps([&](const std::string& header, const std::string& line) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(header);
    if (line.starts_with("VmFlags:") && range >> std::hex >> begin >> dash >> end && address >= begin &&
        address < end)
      flags = line;
  });
  return flags;
}

bool huge_pages_offered() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(enabled, modes) && modes.find("[never]") == std::string::npos;
}

// Once the process is prepared, what a worker thread allocates lies in
// memory advised for huge pages: the threads of the pool take arenas of
// their own, which the preparation of the main heap never reaches.
TEST(ProcessMemory, WorkerThreadsAllocateInAdvisedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator lays memory out by size, not by thread";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "this kernel offers no huge pages";
  prepare_for_short_command();
  constexpr std::size_t kItems = 4;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::uintptr_t> addresses(kItems);
  std::vector<bool> on_worker(kItems);
  std::vector<std::unique_ptr<char[]>> kept(kItems);
  std::atomic<std::size_t> arrived{0};
  thread_pool::ScopedThreadCount pool(kItems);
  thread_pool::run(kItems, [&](std::size_t i) {
    // Every item waits for a second thread, so that a worker runs one.
    arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    kept[i] = std::make_unique<char[]>(100'000);
    kept[i][0] = 1;
    addresses[i] = reinterpret_cast<std::uintptr_t>(kept[i].get());
    on_worker[i] = std::this_thread::get_id() != caller;
  });
  bool worker_seen = false;
  for (std::size_t i = 0; i < kItems; ++i) {
    if (!on_worker[i]) continue;
    worker_seen = true;
    const std::string flags = mapping_flags(addresses[i]);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << "item " << i << ": " << flags;
  }
  if (!worker_seen) GTEST_SKIP() << "no worker thread could be started";
}

// The part of the main heap the preparation advised (its largest advised
// mapping: the pad, hundreds of MiB) begins at a huge page boundary. Begun
// anywhere else, the pages below the first boundary, where the command's
// first allocations land, could only be small ones.
TEST(ProcessMemory, AdvisedMainHeapBeginsAtAHugePageBoundary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not grow the main heap";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "this kernel offers no huge pages";
  prepare_for_short_command();
  std::uintptr_t largest_begin = 0, largest_length = 0;
  walk_smaps([&](const std::string& header, const std::string& line) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(header);
    if (header.ends_with("[heap]") && line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos &&
        range >> std::hex >> begin >> dash >> end && end - begin > largest_length) {
      largest_begin = begin;
      largest_length = end - begin;
    }
  });
  ASSERT_NE(largest_length, 0u) << "no part of the main heap is advised";
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  EXPECT_EQ(largest_begin % kHugePage, 0u) << std::hex << largest_begin;
}

// The bytes of this process's main heap in mappings advised for huge pages.
std::uintptr_t advised_heap_bytes() {
  std::uintptr_t advised = 0;
  walk_smaps([&](const std::string& header, const std::string& line) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(header);
    if (header.ends_with("[heap]") && line.starts_with("VmFlags:") && line.find(" hg") != std::string::npos &&
        range >> std::hex >> begin >> dash >> end)
      advised += end - begin;
  });
  return advised;
}

// Where the kernel has few huge pages free, the advice covers at most half
// of them: advised memory faulting with none free waits for the kernel to
// reclaim and compact one, which cost a load seconds. Each case prepares a
// process of its own (a child), since a process is prepared once.
TEST(ProcessMemory, TheAdviceCoversAtMostHalfOfTheFreeHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not grow the main heap";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "this kernel offers no huge pages";
  if (releases_in_background()) GTEST_SKIP() << "an earlier test of this process prepared it";
  constexpr std::uintptr_t kMiB = std::uintptr_t{1} << 20;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> room;
    std::uintptr_t least;  // advised heap bytes, at least
    std::uintptr_t most;   // and at most
  };
  for (const Case& c : {Case{"no room", 0, 0, 0}, Case{"less than two huge pages", 3 * kMiB, 0, 0},
                        Case{"64 MiB", 64 * kMiB, 2 * kMiB, 32 * kMiB},
                        Case{"unknown", std::nullopt, 33 * kMiB, ~std::uintptr_t{0}}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prepare_for_short_command(c.room);
      // A worker thread's arena is advised only from what the heap left.
      bool arena_advised = false;
      std::thread worker([&] {
        prepare_worker_thread();
        auto kept = std::make_unique<char[]>(100'000);
        kept[0] = 1;
        arena_advised = mapping_flags(reinterpret_cast<std::uintptr_t>(kept.get())).find(" hg") != std::string::npos;
      });
      worker.join();
      const std::uintptr_t advised = advised_heap_bytes();
      if (advised < c.least || advised > c.most) ::_exit(1);
      if (c.room && *c.room < 2 * (std::uint64_t{64} << 20) && arena_advised) ::_exit(2);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": 1: the heap's advice out of bounds, 2: an arena advised";
  }
}

// Advice over memory the preparation advised already takes no room again: a
// buffer of the advised heap advised over and over (more than the room
// left) still leaves the room for a mapping of its own advised afterwards.
TEST(ProcessMemory, AdviceAgainOverTheAdvisedHeapTakesNoRoom) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not grow the main heap";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "this kernel offers no huge pages";
  if (releases_in_background()) GTEST_SKIP() << "an earlier test of this process prepared it";
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Advice over 1.5 GiB: the heap's pad, and about 1 GiB left.
    prepare_for_short_command(std::uint64_t{3} << 30);
    void* const buffer = std::malloc(8 * kMiB);
    if (buffer == nullptr || mapping_flags(reinterpret_cast<std::uintptr_t>(buffer)).find(" hg") == std::string::npos)
      ::_exit(2);
    for (int i = 0; i < 256; ++i) huge_page_advice(buffer, 8 * kMiB);
    void* const region = ::mmap(nullptr, 16 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) ::_exit(3);
    huge_page_advice(region, 16 * kMiB);
    const bool advised = mapping_flags(reinterpret_cast<std::uintptr_t>(region)).find(" hg") != std::string::npos;
    ::_exit(advised ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the room was spent on advised memory, 2: the buffer not in the advised "
                                       "heap, 3: no mapping";
}

// The memory of this process in mappings of its main heap, in KiB.
std::size_t heap_resident_kib() {
  std::size_t kib = 0;
  walk_smaps([&](const std::string& header, const std::string& line) {
    if (header.ends_with("[heap]") && line.starts_with("Rss:")) kib += std::stoul(line.substr(4));
  });
  return kib;
}

bool kernel_populates() {
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  const bool populated = ::madvise(page, 4096, MADV_POPULATE_WRITE) == 0;
  ::munmap(page, 4096);
  return populated;
}

// The heap populated ahead keeps every byte the command writes meanwhile,
// and the pages asked for become present.
TEST(ProcessMemory, PopulatingTheHeapAheadKeepsItsContentAndMakesItPresent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not grow the main heap";
#endif
  prepare_for_short_command();
  constexpr std::size_t kBlocks = 48;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks;
  auto fill = [&](int round) {
    for (std::size_t b = 0; b < kBlocks; ++b) std::memset(blocks[b].get(), static_cast<int>(b * 7 + round), kBlock);
  };
  auto holds = [&](int round) {
    for (std::size_t b = 0; b < kBlocks; ++b)
      for (std::size_t at = 0; at < kBlock; at += 977)
        if (blocks[b][at] != static_cast<char>(b * 7 + round)) return false;
    return true;
  };
  for (std::size_t b = 0; b < kBlocks; ++b) blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
  fill(0);
  constexpr std::size_t kAhead = std::size_t{128} << 20;
  populate_heap_ahead(kAhead);
  for (int round = 1; round < 40; ++round) {
    ASSERT_TRUE(holds(round - 1)) << round;
    fill(round);
  }
  if (kernel_populates()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heap_resident_kib() < (kAhead >> 10) - 4096 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(heap_resident_kib(), (kAhead >> 10) - 4096);
  }
  EXPECT_TRUE(holds(39));
}

// What one release saw of the thread it ran on.
struct ReleaseSeen {
  std::thread::id thread;
  bool background_inside = true;
  std::thread::id nested_thread;
  bool nested_done_first = false;
};

// Hands a release to release_in_background, which itself hands over a
// nested one (as a snapshot freed there frees its own parts), and reports
// what both saw once the outer one ran.
ReleaseSeen release_and_wait() {
  auto seen = std::make_shared<std::promise<ReleaseSeen>>();
  release_in_background([seen]() {
    ReleaseSeen r;
    r.thread = std::this_thread::get_id();
    r.background_inside = releases_in_background();
    bool nested_done = false;
    release_in_background([&] {
      r.nested_thread = std::this_thread::get_id();
      nested_done = true;
    });
    r.nested_done_first = nested_done;
    seen->set_value(r);
  });
  std::future<ReleaseSeen> result = seen->get_future();
  EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return result.get();
}

// Until the process is prepared (a library caller, a test), a release runs
// on its caller before release_in_background returns.
TEST(ProcessMemory, ReleasesRunInPlaceUntilTheProcessIsPrepared) {
  if (releases_in_background()) GTEST_SKIP() << "an earlier test of this process prepared it";
  const ReleaseSeen seen = release_and_wait();
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_FALSE(seen.background_inside);
  EXPECT_EQ(seen.nested_thread, std::this_thread::get_id());
  EXPECT_TRUE(seen.nested_done_first);
  EXPECT_FALSE(releases_in_background());
}

// Once it is prepared, a release runs on a thread of its own; what that
// thread hands over in turn is freed in place there, never handed on again.
TEST(ProcessMemory, PreparedProcessReleasesOnAThreadOfItsOwn) {
  prepare_for_short_command();
  ASSERT_TRUE(releases_in_background());
  const ReleaseSeen seen = release_and_wait();
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_FALSE(seen.background_inside);
  EXPECT_EQ(seen.nested_thread, seen.thread);
  EXPECT_TRUE(seen.nested_done_first);
  EXPECT_TRUE(releases_in_background());
}

// The refresh at the end of a command waits for the releases its process
// handed out; a child forked while one ran (a crash sweep's, say) must not
// wait for it, since the thread running it is not in the child. The parent
// still waits for its own.
TEST(ProcessMemory, AChildForkedWhileAReleaseRunsAwaitsNone) {
  prepare_for_short_command();
  ASSERT_TRUE(releases_in_background());
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = go->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  release_in_background([started, gate, finished] {
    started->set_value();
    gate.wait();
    finished->store(true);
  });
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    await_releases();
    ::_exit(0);
  }
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 200 && !exited; ++i) {
    exited = ::waitpid(child, &status, WNOHANG) == child;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!exited) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(exited) << "the child waited for a release it does not run";
  EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  go->set_value();
  await_releases();
  EXPECT_TRUE(finished->load());
}

}  // namespace process_memory_test
}  // namespace
}  // namespace quorl::process_memory
