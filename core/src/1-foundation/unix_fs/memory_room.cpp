/*
 * Adds up the free memory a buddyinfo table lists in blocks of a given size or larger. The system
 * query reads the page size and the table, then hands both to the parser, which works on text
 * alone. One malformed line voids the whole answer, while arithmetic that would overflow sticks at
 * the largest value.
 */
#include "unix_fs/memory_room.hpp"

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <string>

#include "unix_fs/whole_path.hpp"

namespace quorl::unix_fs {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
// The table lists about a dozen sizes for each of a few zones per node.
constexpr std::size_t kTableBytes = 64 << 10;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The next field of `line` from `at` on, or empty at its end.
std::string_view next_field(std::string_view line, std::size_t& at) {
  while (at < line.size() && is_space(line[at])) ++at;
  const std::size_t begin = at;
  while (at < line.size() && !is_space(line[at])) ++at;
  return line.substr(begin, at - begin);
}

std::optional<std::uint64_t> decimal(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char digit : field) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // Tests before multiplying, so nothing wraps: at 1844674407370955161 a next digit of 5 gives
    // exactly kMax, while 6 saturates. Once at kMax the value stays there, but later characters
    // are still checked.
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  // The test for zero also guards the division.
  return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace

std::optional<std::uint64_t> free_bytes_in_blocks_of(std::string_view table, std::uint64_t page, std::uint64_t block) {
  // A zero page would leave every block size at zero. An empty table, by contrast, is valid and
  // sums to 0.
  if (page == 0) return std::nullopt;
  std::uint64_t sum = 0;
  while (!table.empty()) {
    const std::size_t newline = table.find('\n');
    const std::string_view line = table.substr(0, newline);
    table = newline == std::string_view::npos ? std::string_view{} : table.substr(newline + 1);
    std::size_t at = 0;
    const std::string_view first = next_field(line, at);
    if (first.empty()) continue;  // a blank line
    // "Node", "N,", "zone", the zone's name.
    if (first != "Node") return std::nullopt;
    const std::string_view node = next_field(line, at);
    if (node.size() < 2 || node.back() != ',' || !decimal(node.substr(0, node.size() - 1))) return std::nullopt;
    if (next_field(line, at) != "zone" || next_field(line, at).empty()) return std::nullopt;
    std::uint64_t size = page;
    for (std::string_view field = next_field(line, at); !field.empty(); field = next_field(line, at)) {
      const std::optional<std::uint64_t> count = decimal(field);
      if (!count) return std::nullopt;
      // With 4096-byte pages and 2 MiB blocks the first nine counts are parsed but not added; 3 in
      // the tenth column and 1 in the eleventh add 6 MiB and 4 MiB.
      if (size >= block) sum = saturating_add(sum, saturating_multiply(*count, size));
      size = saturating_multiply(size, 2);
    }
  }
  return sum;
}

std::optional<std::uint64_t> free_huge_page_room() {
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, which the unsigned cast below would turn into a huge page size.
  if (page <= 0) return std::nullopt;
  auto file = open_file_for_reading("/proc/buddyinfo");
  if (!file) return std::nullopt;
  auto table = file->read_up_to(kTableBytes);
  // A table that fills the buffer may have been cut: its sum would be short.
  if (!table || table->size() >= kTableBytes) return std::nullopt;
  return free_bytes_in_blocks_of(*table, static_cast<std::uint64_t>(page), kHugePage);
}

}  // namespace quorl::unix_fs
