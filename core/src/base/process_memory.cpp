#include "base/process_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/thread_pool.hpp"

namespace quorl::process_memory {

namespace {

// The heap is grown by this much the first time it grows: a command that
// loads 100,000 Events stays inside it.
constexpr std::size_t kHeapPad = std::size_t{512} << 20;
// Allocations up to this size come from the heap (glibc's largest mmap
// threshold); larger ones are mapped on their own.
constexpr int kMmapThreshold = 32 << 20;
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kProbe = std::size_t{1} << 20;
// A slice of a buffer touched by one thread: one huge page.
constexpr std::size_t kTouchSlice = std::size_t{2} << 20;

bool prepared = false;

}  // namespace

void huge_page_advice(void* bytes, std::size_t length) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + length) & ~(kPage - 1);
  if (end <= begin) return;
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void touch_in_parallel(void* bytes, std::size_t length) {
  auto* const begin = static_cast<volatile char*>(bytes);
  const std::size_t slices = (length + kTouchSlice - 1) / kTouchSlice;
  thread_pool::run(slices, [&](std::size_t slice) {
    const std::size_t end = std::min(length, (slice + 1) * kTouchSlice);
    for (std::size_t at = slice * kTouchSlice; at < end; at += kPage) begin[at] = 0;
  });
}

void prepare_for_short_command() {
  if (prepared) return;
  prepared = true;
  // Worker threads keep their own allocator arenas: sharing the advised heap
  // made them queue on its lock, which cost more than the faults it saved.
  (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  (void)::mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
  // Grow the heap now, by the pad (a request larger than anything the heap
  // holds yet makes it grow), and advise all that it grew by.
  void* const low = ::sbrk(0);
  // Through a volatile pointer: a compiler may drop an unused malloc/free pair.
  void* volatile probe = std::malloc(kProbe);
  void* const high = ::sbrk(0);
  std::free(probe);
  if (low == reinterpret_cast<void*>(-1) || high == reinterpret_cast<void*>(-1) || high <= low) return;
  huge_page_advice(low, static_cast<char*>(high) - static_cast<char*>(low));
}

}  // namespace quorl::process_memory
