/*
 * Turns stored list options into a page request, a page window or a set of summary fields. The
 * `read` functions copy values without judging them; the other methods decide what a combination
 * means. `local_bounds` builds on `page_request`, so both agree on when paging is active.
 */
#include "grammar/option_sets.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::cli {

grammar::Read<PaginationArguments> PaginationArguments::read(const grammar::Matches& matches) {
  PaginationArguments out;
  // Returns early when no value is held; limit and offset may simply be absent.
  out.count = QUORL_TRY(matches.flag("count"));
  out.limit = matches.optional<std::uint16_t>("limit");
  out.offset = matches.optional<std::uint64_t>("offset");
  return out;
}

std::optional<pagination::PageRequest> PaginationArguments::page_request() const {
  // Presence counts, not value: `--offset 0` alone turns paging on.
  if (!count && !limit && !offset) return std::nullopt;
  return pagination::PageRequest{
      .offset = offset.value_or(0),
      .limit = limit.value_or(pagination::kDefaultLimit),
      .count = count,
  };
}

std::optional<pagination::PageWindow> PaginationArguments::local_bounds(std::uint64_t total) const {
  const auto request = page_request();
  if (!request) return std::nullopt;
  return pagination::cut_page(*request, total);
}

grammar::Read<ListProjectionArguments> ListProjectionArguments::read(const grammar::Matches& matches) {
  ListProjectionArguments out;
  out.detail = matches.optional<ListDetailArgument>("detail");
  out.expand = matches.list<ListExpansionArgument>("expand");
  return out;
}

namespace {

// "`a`, `b`, ..." of the offered command-line names, in byte order.
std::string allowed_list(std::span<const ListExpansionArgument> allowed) {
  // The set both sorts the names and drops duplicates.
  std::set<std::string_view> names;
  for (ListExpansionArgument value : allowed) names.insert(token(value));
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += '`';
    out += name;
    out += '`';
  }
  return out;
}

}  // namespace

Result<std::optional<std::vector<std::string_view>>> ListProjectionArguments::summary(
    std::span<const ListExpansionArgument> allowed) const {
  // An absent --detail is judged as Full, so a bare --expand is refused too.
  if (detail.value_or(ListDetailArgument::Full) == ListDetailArgument::Full) {
    if (!expand.empty()) return fail(error::Error::invalid_argument("--expand requires --detail summary"));
    return std::nullopt;
  }
  std::set<std::string_view> names;
  for (ListExpansionArgument value : expand) {
    // Values are checked in command-line order, so the first unsupported one is reported.
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
      return fail(error::Error::invalid_argument(
          format("unsupported expansion `{}` for this list command; allowed expansions: {}", token(value),
                 allowed_list(allowed))));
    }
    // Results carry the projection name, while the messages use the command-line token. Giving one
    // value twice yields one name.
    names.insert(projection_name(value));
  }
  return std::vector<std::string_view>(names.begin(), names.end());
}

}  // namespace quorl::cli
