// unix_fs::flush_together: many flushes of files and directories made at
// once, each waiting only for its own entry's writes.
//
// A flush spends its time waiting for the disk, not on a processor, and a
// journalling file system serves the flushes that wait together with one
// commit of its journal. So the flushes are shared out, one at a time from
// a shared counter, among up to kFlushThreads threads (the caller's
// included) whatever the cores: more than the thread pool's bound, which is
// about processors. Where the pool would run on one thread (inside an item
// of a pool, or a test that chose one), the caller makes every flush
// itself, in order. When no thread can be started the caller makes them
// all. Each flush reports its own result into a slot the caller prepared;
// nothing here reads them.
#pragma once

#include <cstddef>
#include <functional>

namespace quorl::unix_fs {

inline constexpr std::size_t kFlushThreads = 32;

// Calls `flush(i)` once for every i in [0, count), at most one thread per
// `min_flushes_per_thread` of them.
void flush_together(std::size_t count, const std::function<void(std::size_t)>& flush,
                    std::size_t min_flushes_per_thread = 4);

}  // namespace quorl::unix_fs
