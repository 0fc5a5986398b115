#include "base/process_memory.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/thread_pool.hpp"

namespace quorl::process_memory {

namespace {

// The heap is grown by this much the first time it grows: a command that
// loads 100,000 Events stays inside it.
constexpr std::size_t kHeapPad = std::size_t{512} << 20;
// Allocations up to this size come from the heap (glibc's largest mmap
// threshold); larger ones are mapped on their own.
constexpr int kMmapThreshold = 32 << 20;
// The most allocator arenas, the main heap's included.
constexpr int kArenaMax = 8;
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kProbe = std::size_t{1} << 20;
// The threads that make the heap present ahead of a load.
constexpr std::size_t kPopulatingThreads = 4;
// A slice of a buffer touched by one thread: one huge page.
constexpr std::size_t kTouchSlice = std::size_t{2} << 20;

// The C library's allocator places each heap of a thread's arena at an
// address aligned to its largest heap size (64 MiB on 64-bit systems), and
// makes an arena's first heap whole at once (the top pad exceeds it), so the
// aligned range around any allocation of the arena is that heap. Where an
// allocator lays its memory out otherwise, the advice falls on other private
// memory of this process: it is still advice, and changes no byte.
constexpr std::uintptr_t kArenaHeapSize = std::uintptr_t{64} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Room left for the allocator's own headers between the thread's first
// allocation and the allocation that fills its huge page.
constexpr std::uintptr_t kFillerSlack = 256;

bool prepared = false;
// What advice may still cover, in bytes: unbounded until a preparation that
// knows the kernel's free huge pages sets it.
std::atomic<std::uint64_t> advice_room{std::numeric_limits<std::uint64_t>::max()};

// Takes room for advice over up to `wanted` bytes: that much while the room
// is unbounded; else at most what is left, in whole huge pages, or, when
// `whole`, `wanted` itself or nothing. Returns the bytes taken.
std::size_t take_advice_room(std::size_t wanted, bool whole) {
  std::uint64_t left = advice_room.load(std::memory_order_relaxed);
  for (;;) {
    if (left == std::numeric_limits<std::uint64_t>::max()) return wanted;
    std::uint64_t taken = std::min<std::uint64_t>(wanted, left);
    if (whole) {
      if (taken < wanted) return 0;
    } else {
      taken &= ~std::uint64_t{kHugePage - 1};
      if (taken == 0) return 0;
    }
    if (advice_room.compare_exchange_weak(left, left - taken, std::memory_order_relaxed)) return taken;
  }
}
// Set once the preparation is done, for the threads started afterwards.
std::atomic<bool> workers_advised{false};
// Where the main heap began (0: unknown) and where it ended once grown by
// the pad, and where the preparation's advice of it ended (at `low` when
// none was given).
std::atomic<std::uintptr_t> main_heap_low{0};
std::atomic<std::uintptr_t> main_heap_high{0};
std::atomic<std::uintptr_t> main_heap_advised_end{0};

// Set on a thread while it runs a release.
thread_local bool running_release = false;

// Runs `release` with running_release set (and then as it was: a release
// may run another in place).
void run_release(std::move_only_function<void()>& release) {
  const bool outer = std::exchange(running_release, true);
  release();
  running_release = outer;
}

// The releases handed to a thread of their own and not yet done, in this
// process: a child forked meanwhile has none of those threads, so it starts
// from none (the memory they were freeing is the child's to keep).
std::atomic<std::size_t> releases_running{0};
const int releases_forget_at_fork = ::pthread_atfork(nullptr, nullptr, [] { releases_running.store(0); });

void release_done() {
  if (releases_running.fetch_sub(1) == 1) releases_running.notify_all();
}

// The arena heaps already advised, and the allocation that fills the first
// huge page of each (held here so that it stays reachable): a process has a
// few arenas (one per thread running at once, at most eight per core), each
// met by many threads.
constexpr std::size_t kArenaSlots = 64;
std::array<std::atomic<std::uintptr_t>, kArenaSlots> seen_heaps{};
std::array<std::atomic<void*>, kArenaSlots> fillers{};
// Whether the heap of each slot was advised whole.
std::array<std::atomic<bool>, kArenaSlots> advised_heaps{};

// The slot `heap` takes the first time it is met; none when it was met
// before, or when the table is full.
std::optional<std::size_t> first_sight_of(std::uintptr_t heap) {
  for (std::size_t slot = 0; slot < kArenaSlots; ++slot) {
    std::uintptr_t held = seen_heaps[slot].load(std::memory_order_relaxed);
    if (held == 0 && seen_heaps[slot].compare_exchange_strong(held, heap, std::memory_order_relaxed)) return slot;
    if (held == heap) return std::nullopt;
  }
  return std::nullopt;
}

// Whether the whole pages [begin, end) lie in memory the preparation advised
// already: the advised part of the main heap, or an arena heap advised
// whole. Advice there again would change nothing and take room for nothing,
// and the request takes the lock of the process's mappings for writing,
// which waits on every fault and population under way on other threads
// (several milliseconds where they outnumber the processors).
bool advised_already(std::uintptr_t begin, std::uintptr_t end) {
  const std::uintptr_t low = main_heap_low.load(std::memory_order_relaxed);
  if (low != 0 && begin >= low && end <= main_heap_advised_end.load(std::memory_order_relaxed)) return true;
  const std::uintptr_t heap = begin & ~(kArenaHeapSize - 1);
  if (end - heap > kArenaHeapSize) return false;
  for (std::size_t slot = 0; slot < kArenaSlots; ++slot) {
    const std::uintptr_t held = seen_heaps[slot].load(std::memory_order_relaxed);
    if (held == 0) return false;
    if (held == heap) return advised_heaps[slot].load(std::memory_order_relaxed);
  }
  return false;
}

// Advises the whole pages of [bytes, bytes + length), or their first part
// that the room covers; returns where the advice ended (0: none given).
std::uintptr_t advise(void* bytes, std::size_t length) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + length) & ~(kPage - 1);
  if (end <= begin || advised_already(begin, end)) return 0;
  const std::size_t advised = take_advice_room(end - begin, false);
  if (advised == 0) return 0;
  (void)::madvise(reinterpret_cast<void*>(begin), advised, MADV_HUGEPAGE);
  return begin + advised;
}

}  // namespace

void huge_page_advice(void* bytes, std::size_t length) { (void)advise(bytes, length); }

void touch_in_parallel(void* bytes, std::size_t length) {
  auto* const begin = static_cast<volatile char*>(bytes);
  const std::size_t slices = (length + kTouchSlice - 1) / kTouchSlice;
  thread_pool::run(slices, [&](std::size_t slice) {
    const std::size_t end = std::min(length, (slice + 1) * kTouchSlice);
    for (std::size_t at = slice * kTouchSlice; at < end; at += kPage) begin[at] = 0;
  });
}

void prepare_worker_thread() {
  if (!workers_advised.load(std::memory_order_acquire)) return;
  // The first allocation of a thread is what gives it its arena.
  void* volatile probe = std::malloc(1);
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  const auto heap_top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t low = main_heap_low.load(std::memory_order_relaxed);
  if (at == 0 || (low != 0 && at >= low && at < heap_top)) return;
  const std::uintptr_t heap = at & ~(kArenaHeapSize - 1);
  const std::optional<std::size_t> slot = first_sight_of(heap);
  if (!slot || take_advice_room(kArenaHeapSize, true) == 0) return;
  (void)::madvise(reinterpret_cast<void*>(heap), kArenaHeapSize, MADV_HUGEPAGE);
  advised_heaps[*slot].store(true, std::memory_order_relaxed);
  // The arena's first allocations were made before the advice, in small
  // pages, so the rest of their huge page would fault in small pages too.
  // That rest is taken by one allocation that is never touched nor freed
  // (its pages are never made), so that the arena's work starts at the next
  // huge page boundary.
  const std::uintptr_t boundary = (at | (kHugePage - 1)) + 1;
  if (boundary - at > kFillerSlack)
    fillers[*slot].store(std::malloc(boundary - at - kFillerSlack), std::memory_order_relaxed);
}

void populate_heap_ahead(std::size_t bytes) {
  if (!workers_advised.load(std::memory_order_acquire)) return;
  const std::uintptr_t low = main_heap_low.load(std::memory_order_relaxed);
  const std::uintptr_t high = main_heap_high.load(std::memory_order_relaxed);
  // Less than a huge page is mostly present already, and faults in sooner
  // than a thread starts.
  if (low == 0 || high <= low || bytes < kHugePage) return;
  const std::uintptr_t end = low + std::min<std::uintptr_t>(bytes, high - low);
  // A few threads take the range's huge pages in ascending order, one at a
  // time, so that the mapping's lock is never held long against the faults
  // and growth of the threads at work, and the present pages climb ahead of
  // the allocations that climb through them several at once: on a virtual
  // machine clearing a huge page is most of what a fault costs. The first
  // refusal (a kernel without the request) ends them all.
  struct Front {
    std::atomic<std::uintptr_t> next;
    std::uintptr_t begin;
    std::uintptr_t end;
  };
  const std::uintptr_t begin = low & ~(kPage - 1);
  auto front = std::make_shared<Front>(begin & ~(kHugePage - 1), begin, end);
  const std::size_t threads = std::min<std::size_t>(kPopulatingThreads, (end - begin) / kHugePage + 1);
  for (std::size_t t = 0; t < threads; ++t) {
    std::thread thread = thread_pool::try_start([front] {
      for (;;) {
        const std::uintptr_t at = front->next.fetch_add(kHugePage, std::memory_order_relaxed);
        if (at >= front->end) return;
        const std::uintptr_t from = std::max(at, front->begin);
        const std::uintptr_t to = std::min(front->end, at + kHugePage);
        if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
          front->next.store(front->end, std::memory_order_relaxed);
          return;
        }
      }
    });
    if (!thread.joinable()) break;
    thread.detach();
  }
}

ReleaseHere::ReleaseHere() : was_(running_release) { running_release = true; }

ReleaseHere::~ReleaseHere() { running_release = was_; }

bool releases_in_background() { return workers_advised.load(std::memory_order_acquire) && !running_release; }

void release_in_background(std::move_only_function<void()> release) {
  // Shared, so that the release outlives a thread that could not be started
  // and is then run here, not dropped unrun.
  auto job = std::make_shared<std::move_only_function<void()>>(std::move(release));
  if (releases_in_background()) {
    releases_running.fetch_add(1);
    std::thread thread = thread_pool::try_start([job] {
      run_release(*job);
      release_done();
    });
    if (thread.joinable()) {
      thread.detach();
      return;
    }
    release_done();
  }
  run_release(*job);
}

void await_releases() {
  (void)releases_forget_at_fork;
  for (std::size_t running = releases_running.load(); running != 0; running = releases_running.load())
    releases_running.wait(running);
}

void prepare_for_short_command(std::optional<std::uint64_t> huge_page_room) {
  if (prepared) return;
  prepared = true;
  if (huge_page_room) advice_room.store(*huge_page_room / 2, std::memory_order_relaxed);
  // Worker threads keep their own allocator arenas: sharing the advised heap
  // made them queue on its lock, which cost more than the faults it saved.
  // But no more than kArenaMax of them: each arena is advised for huge
  // pages, so each one a thread touches costs at least a whole huge page,
  // and a command's dozen or more threads then held far more memory than
  // they filled, while threads sharing 8 arenas were no slower.
  (void)::mallopt(M_ARENA_MAX, kArenaMax);
  (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  (void)::mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
  // Grow the heap now, by the pad, and advise all that it grew by. Only a
  // request larger than every free block of the heap makes it grow: whatever
  // ran before may have freed large blocks. (A request past the mmap
  // threshold is mapped on its own and grows nothing; the heap is then left
  // unadvised.)
  const std::size_t free_bytes = ::mallinfo2().fordblks;
  // The growth starts at a huge page boundary: the pages between the break
  // and the next boundary could only ever be small ones, and the command's
  // first allocations land there. What is skipped is address space that
  // nothing touches; the allocator takes a break it did not move as a gap.
  if (void* const brk = ::sbrk(0); brk != reinterpret_cast<void*>(-1)) {
    const auto at = reinterpret_cast<std::uintptr_t>(brk);
    const std::uintptr_t gap = ((at + kHugePage - 1) & ~(kHugePage - 1)) - at;
    if (gap != 0) (void)::sbrk(static_cast<std::intptr_t>(gap));
  }
  void* const low = ::sbrk(0);
  // Through a volatile pointer: a compiler may drop an unused malloc/free pair.
  void* volatile probe = std::malloc(free_bytes + kProbe);
  void* const high = ::sbrk(0);
  std::free(probe);
  if (low != reinterpret_cast<void*>(-1) && high != reinterpret_cast<void*>(-1) && high > low) {
    const std::uintptr_t advised_end = advise(low, static_cast<char*>(high) - static_cast<char*>(low));
    main_heap_advised_end.store(advised_end != 0 ? advised_end : reinterpret_cast<std::uintptr_t>(low),
                                std::memory_order_relaxed);
    main_heap_high.store(reinterpret_cast<std::uintptr_t>(high), std::memory_order_relaxed);
    main_heap_low.store(reinterpret_cast<std::uintptr_t>(low), std::memory_order_relaxed);
  }
  workers_advised.store(true, std::memory_order_release);
}

}  // namespace quorl::process_memory
