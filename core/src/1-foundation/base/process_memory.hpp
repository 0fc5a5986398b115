// The memory of one short-lived command process, arranged so that touching
// it costs few page faults.
//
// A command that loads history touches tens to hundreds of MiB once and
// then exits. On a virtual machine a first touch of a 4 KiB page can cost
// tens of microseconds, so the faults, not the work, set the price. Two
// things keep them few, neither of which changes a result:
//   - the main heap is grown once, ahead, by a generous pad, and that
//     region is advised to use transparent huge pages (one fault per 2 MiB);
//     freed memory is kept rather than returned, since the process ends
//     soon. Worker threads allocate from arenas of their own (sharing the
//     main heap made them queue on its lock), at most 8 arenas in all (each
//     costs at least a huge page once touched); each thread the program
//     starts advises its arena the same way as it starts
//     (prepare_worker_thread);
//   - large buffers (index images) are advised the same way where they are
//     made (huge_page_advice), and touched first by several threads at once
//     (touch_in_parallel): the faults of one thread are taken one after
//     another, those of several side by side.
// A history load fills the main heap as it goes, on the thread that runs
// it; once it knows how much it will fill, a thread of its own makes those
// pages present ahead of it (populate_heap_ahead), so that the faults are
// taken beside its work rather than in it.
// A short command also need not wait for the frees of what it is done with:
// freeing the millions of small allocations of a long history's state costs
// tens of milliseconds, which its exit would make moot. Their owner hands
// them to release_in_background, which frees them on a thread of its own.
// Where the kernel does not offer huge pages, or refuses the advice, memory
// behaves as it did before: every step here is advice, never a condition.
// Advice is worth it only where the kernel has free huge pages to give: a
// fault in advised memory with none free waits while the kernel reclaims
// and compacts memory for one (its default setting), which on a machine
// whose page cache fills its memory made a history load several times
// slower than small pages. So, when the caller knows how much memory the
// kernel holds free in huge-page blocks (unix_fs/memory_room.hpp), all the
// advice of the process together (the main heap's, the arenas', large
// buffers') covers at most half of it, a heap or buffer advised for its
// first part only and an arena not at all once it is spent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorl::process_memory {

// Prepares the heap of this process as above. Call once, first thing in
// main, before threads start. Idempotent. `huge_page_room`: the bytes the
// kernel holds free in blocks of at least a huge page, when known (the
// advice is then bounded by half of it, as above); unknown, it is unbounded.
void prepare_for_short_command(std::optional<std::uint64_t> huge_page_room = std::nullopt);

// Advises the allocator arena of the calling thread to use huge pages, once
// this process was prepared (nothing otherwise). Call first thing on a thread
// the program starts; thread_pool::try_start does.
void prepare_worker_thread();

// Advises the whole pages inside [bytes, bytes + length) to use huge pages,
// or the whole huge pages of its first part that the room left for advice
// covers (above). No effect on content; ignored where unsupported. Pages
// the preparation advised already (the main heap's, an arena's) are left
// as they are, taking no room again.
void huge_page_advice(void* bytes, std::size_t length);

// Writes one byte of every page of [bytes, bytes + length), a slice per
// thread of the pool, so that the pages are in place before the caller
// fills them. For memory whose content does not matter yet: the bytes
// written are unspecified.
void touch_in_parallel(void* bytes, std::size_t length);

// Has the first `bytes` of the heap the preparation advised (at most its
// pad) made present by a few detached threads of its own, in ascending
// order, without writing a byte
// (MADV_POPULATE_WRITE; pages already present are left as they are), for a
// caller about to allocate about that much. Nothing for less than one huge
// page, in a process that was not prepared, nor where the kernel does not
// offer the request. Memory it makes present that the command never uses
// stays resident until it ends: callers ask for no more than they will
// likely fill.
void populate_heap_ahead(std::size_t bytes);

// Whether memory handed to release_in_background now would be freed on
// another thread: this process was prepared, and the calling thread is not
// itself running a release. An owner that frees in place when this is false
// never hands its memory over twice.
bool releases_in_background();

// Runs `release`, which frees memory its caller is done with: on a detached
// thread of its own when releases_in_background() (the process may end
// before it does, which frees everything at once), here otherwise or when
// no thread can be started. releases_in_background() is false while it runs.
// `release` must free what it holds when it is called, not when it is
// destroyed afterwards.
void release_in_background(std::move_only_function<void()> release);

// Waits until every release this process handed to a thread of its own so
// far is done: for a caller that is about to allocate about as much as they
// free, and would rather reuse that memory than grow the heap beside them.
// A child forked while releases ran waits for none of them: their threads
// are not in it.
void await_releases();

// While one lives, what this thread hands to release_in_background is freed
// here and now: for a caller about to allocate about as much again, which
// would otherwise grow the heap beside a release still running rather than
// reuse what it frees.
class ReleaseHere {
 public:
  ReleaseHere();
  ~ReleaseHere();
  ReleaseHere(const ReleaseHere&) = delete;
  ReleaseHere& operator=(const ReleaseHere&) = delete;

 private:
  bool was_;
};

// Frees `held`, taken over, as release_in_background frees.
template <class T>
void release_in_background(std::unique_ptr<T> held) {
  release_in_background([held = std::move(held)]() mutable { held.reset(); });
}

// Moves what `value` holds out, leaving it as a move leaves it, and frees
// that on a thread of its own, when releases_in_background(); leaves `value`
// to its owner otherwise. For a value about to be destroyed or dropped.
template <class T>
void release_moved_in_background(T& value) {
  if (!releases_in_background()) return;
  release_in_background(std::make_unique<T>(std::move(value)));
}

}  // namespace quorl::process_memory
