/*
 * Checks the reading of the kernel's table of free memory blocks, first on tables written by hand
 * and then on the running system's own. In each line, the number in column n, counted from 0, is
 * how many free blocks of page size times 2^n the zone holds. A malformed line voids the whole
 * answer, while a sum too large for 64 bits is held at the largest number.
 */
#include "unix_fs/memory_room.hpp"

#include "unix_fs/whole_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quorl::unix_fs {
namespace {
namespace memory_room_test {

constexpr std::uint64_t kPage = 4096;
// 2 MiB is 4096 shifted left by 9, so with these pages a huge block is order 9, the tenth count on
// a line.
constexpr std::uint64_t kHuge = std::uint64_t{2} << 20;

// The table as the kernel writes it: only blocks of at least the size asked
// count, each by its own size, summed over every zone and node.
TEST(MemoryRoom, CountsTheFreeBlocksOfAtLeastTheSizeAsked) {
  const std::string table =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32  27105  17564   8765   4792   2780   1789   1118    598    251      3      0 \n"
      "Node 1, zone   Normal  16646  12352   4223   3462   1057   4052   4254   1895    569    101      1 \n";
  // Order 9 (2 MiB): 1 + 3 + 101; order 10 (4 MiB): 3 + 0 + 1.
  EXPECT_EQ(free_bytes_in_blocks_of(table, kPage, kHuge), (1 + 3 + 101) * kHuge + (3 + 0 + 1) * 2 * kHuge);
  // Order 10 alone.
  EXPECT_EQ(free_bytes_in_blocks_of(table, kPage, 2 * kHuge), 4 * 2 * kHuge);
  // Every block: a size between two orders counts the larger ones only.
  EXPECT_EQ(free_bytes_in_blocks_of("Node 0, zone N 5 7 1\n", kPage, 1), 5 * kPage + 7 * 2 * kPage + 4 * kPage);
  // One byte over a page rules out the five order 0 blocks, leaving 7 * 8192 + 16384 = 73728
  // bytes.
  EXPECT_EQ(free_bytes_in_blocks_of("Node 0, zone N 5 7 1\n", kPage, kPage + 1), 7 * 2 * kPage + 4 * kPage);
}

TEST(MemoryRoom, AnythingButTheTableIsNoAnswer) {
  struct Case {
    const char* name;
    std::string table;
    std::uint64_t page;
    // Zero means the table was read and no block was large enough; nullopt means the text was not
    // such a table.
    std::optional<std::uint64_t> expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // With 4096-byte pages, the block size itself no longer fits in 64 bits from order 52 on, so
  // seventy columns overflow the doubling even though each count is only 1.
  std::string seventy_ones = "Node 0, zone N";
  for (int i = 0; i < 70; ++i) seventy_ones += " 1";
  for (const Case& c : {
           Case{"empty", "", kPage, 0},
           Case{"blank lines", "\n  \n", kPage, 0},
           Case{"no last newline", "Node 0, zone N 0 0 0 0 0 0 0 0 0 2", kPage, 2 * kHuge},
           Case{"a zone with no sizes", "Node 0, zone N\n", kPage, 0},
           Case{"not a node", "Nodes 0, zone N 1\n", kPage, std::nullopt},
           Case{"a node without its comma", "Node 0 zone N 1\n", kPage, std::nullopt},
           Case{"a node that is no number", "Node x, zone N 1\n", kPage, std::nullopt},
           Case{"no zone", "Node 0, area N 1\n", kPage, std::nullopt},
           Case{"a zone without a name", "Node 0, zone\n", kPage, std::nullopt},
           Case{"a count that is no number", "Node 0, zone N 1 -2 3\n", kPage, std::nullopt},
           Case{"a good line, then a bad one", "Node 0, zone N 0 0 0 0 0 0 0 0 0 1\nNode 0, zone\n", kPage,
                std::nullopt},
           Case{"no page size", "Node 0, zone N 1\n", 0, std::nullopt},
           Case{"a count past the largest number", "Node 0, zone N 0 0 0 0 0 0 0 0 0 99999999999999999999999\n",
                kPage, max},
           Case{"sizes doubled past the largest number", seventy_ones, kPage, max},
       }) {
    EXPECT_EQ(free_bytes_in_blocks_of(c.table, c.page, kHuge), c.expected) << c.name;
  }
}

// This system's table reads, where it has one.
TEST(MemoryRoom, ThisSystemsTableReads) {
  // Only the presence of an answer is checked below, since the amount of free memory changes from
  // moment to moment.
  if (!open_file_for_reading("/proc/buddyinfo")) GTEST_SKIP() << "no /proc/buddyinfo here";
  EXPECT_TRUE(free_huge_page_room().has_value());
}

}  // namespace memory_room_test
}  // namespace
}  // namespace quorl::unix_fs
