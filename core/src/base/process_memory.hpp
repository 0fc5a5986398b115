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
//     main heap made them queue on its lock); each thread the program starts
//     advises its arena the same way as it starts (prepare_worker_thread);
//   - large buffers (index images) are advised the same way where they are
//     made (huge_page_advice), and touched first by several threads at once
//     (touch_in_parallel): the faults of one thread are taken one after
//     another, those of several side by side.
// Where the kernel does not offer huge pages, or refuses the advice, memory
// behaves as it did before: every step here is advice, never a condition.
#pragma once

#include <cstddef>

namespace quorl::process_memory {

// Prepares the heap of this process as above. Call once, first thing in
// main, before threads start. Idempotent.
void prepare_for_short_command();

// Advises the allocator arena of the calling thread to use huge pages, once
// this process was prepared (nothing otherwise). Call first thing on a thread
// the program starts; thread_pool::try_start does.
void prepare_worker_thread();

// Advises the whole pages inside [bytes, bytes + length) to use huge pages.
// No effect on content; ignored where unsupported.
void huge_page_advice(void* bytes, std::size_t length);

// Writes one byte of every page of [bytes, bytes + length), a slice per
// thread of the pool, so that the pages are in place before the caller
// fills them. For memory whose content does not matter yet: the bytes
// written are unspecified.
void touch_in_parallel(void* bytes, std::size_t length);

}  // namespace quorl::process_memory
