/*
 * Declares the arguments of query current-origin and turns their matches into a
 * QueryCurrentOriginArguments. Table and reader are tied by the argument ids.
 */
#include "grammar/commands/query_current_origin.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_current_origin_tables {

// Each with_conflicts string lists the ids of the other two range options, separated by a space. A
// fourth way to name a range would have to be added to all three lists.
constexpr ArgSpec kCurrentOriginArgs[] = {
    positional("path", "PATH", os_string_value()).as_required(),
    option("bytes", "bytes", "START:END", typed<HalfOpenRangeArgument>()).with_conflicts("lines hunk"),
    option("lines", "lines", "START:END", typed<HalfOpenRangeArgument>()).with_conflicts("bytes hunk"),
    option("hunk", "hunk", "HUNK", u64_value()).with_conflicts("bytes lines"),
    option("alternative_limit", "alternative-limit", "ALTERNATIVE_LIMIT", unsigned_value(1, 16)).with_default("8"),
};
constexpr ArgSet kCurrentOriginSets[] = {{"CurrentOrigin", kCurrentOriginArgs}};

}  // namespace query_current_origin_tables

constinit const CommandSpec kQueryCurrentOriginCommand{
    .name = "current-origin",
    .about = "Trace a range in current canonical main to its accepted lifecycle and alternatives",
    .arg_sets = query_current_origin_tables::kCurrentOriginSets,
};

}  // namespace grammar

grammar::Read<QueryCurrentOriginArguments> QueryCurrentOriginArguments::read(
    const grammar::Matches& current_origin) {
  auto path = QUORL_TRY(current_origin.required<std::string>("path"));
  auto bytes = current_origin.optional<HalfOpenRangeArgument>("bytes");
  auto lines = current_origin.optional<HalfOpenRangeArgument>("lines");
  const auto hunk = current_origin.optional<std::uint64_t>("hunk");
  // The default lets a required read succeed when the option is absent. The upper bound of 16 fits
  // the 16-bit type.
  const auto limit = QUORL_TRY(current_origin.required<std::uint16_t>("alternative_limit"));
  return QueryCurrentOriginArguments{std::move(path), bytes, lines, hunk, limit};
}

}  // namespace quorl::cli
