// How much free memory the kernel holds in blocks of at least a huge page.
//
// A fault in memory advised to use huge pages takes a free block of that
// size when there is one. When there is none, the kernel's default setting
// has the faulting thread wait while it reclaims and compacts memory until
// one is made: on a machine whose page cache has filled its memory, as any
// machine's does after a while, that wait cost a history load seconds where
// its work took under one. The free blocks are listed per zone and size in
// /proc/buddyinfo; the heap's preparation (base/process_memory.hpp) advises
// no more memory than they hold, so that its faults find one waiting.
//
// The answer is a moment's: other processes take and free blocks meanwhile.
// It only bounds advice, which never changes a byte a program reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorl::unix_fs {

// The bytes held free in blocks of at least `block` bytes, by `table` in the
// format of /proc/buddyinfo: one line per zone, "Node N, zone NAME" and then
// the number of free blocks of 1, 2, 4, ... pages of `page` bytes. None when
// a line is not of that form or `page` is 0; a sum past the largest value
// stays at the largest value.
std::optional<std::uint64_t> free_bytes_in_blocks_of(std::string_view table, std::uint64_t page, std::uint64_t block);

// The same for this system's free blocks of a huge page (2 MiB), read from
// /proc/buddyinfo; none when it cannot be read or parsed.
std::optional<std::uint64_t> free_huge_page_room();

}  // namespace quorl::unix_fs
