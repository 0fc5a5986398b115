// The option sets shared by list commands, each a table inserted unchanged
// into every command that uses it (after the command's own options, the
// pagination set before the projection set) and a record with its reader.
//
//   constexpr grammar::ArgSet kTagListSets[] = {{"TagList", {}}, kPaginationSet};
//
// The parser holds the grammar's ranges: a --limit of 0 or above 100 is a
// usage error. What the values mean for a list (when paging is active, the
// default page size, which expansions a list offers) is decided by the
// records' own functions below, once for every list command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "pagination/pagination.hpp"

namespace quorl::cli {

inline constexpr grammar::ArgSpec kPaginationArgs[] = {
    grammar::flag("count", "count").with_help("Include the exact filtered match count in this response"),
    grammar::option("limit", "limit", "LIMIT", grammar::unsigned_value(1, 100))
        .with_help("Return at most this many records (defaults to 100 when paging is active)"),
    grammar::option("offset", "offset", "OFFSET", grammar::u64_value())
        .with_help("Skip this many records in the command's deterministic order"),
};
inline constexpr grammar::ArgSet kPaginationSet{"PaginationArguments", kPaginationArgs};

inline constexpr grammar::ArgSpec kListProjectionArgs[] = {
    grammar::option("detail", "detail", "DETAIL", grammar::enum_value(kEnum<ListDetailArgument>))
        .with_help("Preserve the exact historical list shape, or request the bounded projection v1 summary"),
    grammar::repeated("expand", "expand", "EXPAND", grammar::enum_value(kEnum<ListExpansionArgument>))
        .comma_separated()
        .with_help("Expand a summary field; repeat or provide comma-delimited values"),
};
inline constexpr grammar::ArgSet kListProjectionSet{"ListProjectionArguments", kListProjectionArgs};

struct PaginationArguments {
  bool count = false;
  std::optional<std::uint16_t> limit;  // 1 to 100 when given
  std::optional<std::uint64_t> offset;

  // `count`, then `limit`, then `offset`; a missing flag fails with "the
  // following required argument was not provided: count".
  static grammar::Read<PaginationArguments> read(const grammar::Matches& matches);

  // Paging is active when any of --count, --limit and --offset is given; the
  // request then carries the offset (0 when absent), the limit
  // (pagination::kDefaultLimit when absent) and the count flag. Absent when
  // paging is inactive: the command runs its unpaged query and its document
  // has no "page".
  std::optional<pagination::PageRequest> page_request() const;

  // The same rule for a list the command builds whole in memory: the window
  // of its `total` items to print, or absent when paging is inactive.
  std::optional<pagination::PageWindow> local_bounds(std::uint64_t total) const;
};

struct ListProjectionArguments {
  std::optional<ListDetailArgument> detail;
  // In command-line order, occurrence by occurrence and left to right within
  // one; duplicates kept.
  std::vector<ListExpansionArgument> expand;

  static grammar::Read<ListProjectionArguments> read(const grammar::Matches& matches);

  // The summary projection a list command asked for, checked against the
  // expansions that list offers:
  //   - full detail (also when --detail is absent): absent, the list renders
  //     full views; any --expand is InvalidArgument
  //     "--expand requires --detail summary";
  //   - summary: the projection names of the --expand values, deduplicated
  //     and sorted by byte order (empty without --expand, which still selects
  //     the summary rendering). The first value the list does not offer is
  //     InvalidArgument "unsupported expansion `{value}` for this list
  //     command; allowed expansions: {list}", the list being the offered
  //     command-line names in backticks, sorted by byte order, joined by ", ".
  Result<std::optional<std::vector<std::string_view>>> summary(
      std::span<const ListExpansionArgument> allowed) const;
};

}  // namespace quorl::cli
