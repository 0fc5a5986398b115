// The kernel's table of free memory blocks as /proc/buddyinfo gives it, read
// to bound the program's huge-page advice: the kernel writes it, but a
// parser of text from outside the program is held to the same properties.
//
// Input: the table's bytes.
//
// Properties: never a crash nor a read past the input; an answer for no
// table is an answer for every block size, and the free bytes in blocks of
// at least twice a size are never more than in blocks of at least that size.
#include <string_view>

#include "fuzz/target.hpp"
#include "unix_fs/memory_room.hpp"

QUORL_FUZZ_TARGET(buddy_table) {
  using namespace quorl;
  const std::string_view table = fuzz::as_text(data, size);
  const auto small = unix_fs::free_bytes_in_blocks_of(table, 4096, std::uint64_t{2} << 20);
  const auto large = unix_fs::free_bytes_in_blocks_of(table, 4096, std::uint64_t{4} << 20);
  QUORL_FUZZ_REQUIRE("buddy_table", small.has_value() == large.has_value(), "one size read, the other not");
  if (!small) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("buddy_table", *large <= *small, "more free in larger blocks than in smaller");
  return 0;
}
