/*
 * Declares the arguments of query origin and turns their matches into a QueryOriginArguments, with
 * ids as the link between the two.
 */
#include "grammar/commands/query_origin.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_origin_tables {

// The later Checkpoint is filed as after but typed as --at, so the reader and any conflict list
// must use after. Both Checkpoints are named options here, so their order on the command line does
// not decide which is which.
constexpr ArgSpec kOriginArgs[] = {
    positional("path", "PATH", os_string_value()).as_required(),
    option("before", "before", "BEFORE", typed<CheckpointId>()).as_required(),
    option("after", "at", "AFTER", typed<CheckpointId>()).as_required(),
    option("bytes", "bytes", "START:END", typed<HalfOpenRangeArgument>()).with_conflicts("lines hunk"),
    option("lines", "lines", "START:END", typed<HalfOpenRangeArgument>()).with_conflicts("bytes hunk"),
    option("hunk", "hunk", "HUNK", u64_value()).with_conflicts("bytes lines"),
};
constexpr ArgSet kOriginSets[] = {{"Origin", kOriginArgs}};

}  // namespace query_origin_tables

constinit const CommandSpec kQueryOriginCommand{
    .name = "origin",
    .about = "Attribute one byte, line, or exact-diff hunk range across two Checkpoints",
    .arg_sets = query_origin_tables::kOriginSets,
};

}  // namespace grammar

grammar::Read<QueryOriginArguments> QueryOriginArguments::read(const grammar::Matches& origin) {
  auto path = QUORL_TRY(origin.required<std::string>("path"));
  const auto before = QUORL_TRY(origin.required<CheckpointId>("before"));
  const auto after = QUORL_TRY(origin.required<CheckpointId>("after"));
  // The three ranges are read without QUORL_TRY because absence is a valid result for them. bytes
  // and lines have the same type, so their order here must follow the struct: a swap would compile
  // and take line numbers for byte offsets.
  return QueryOriginArguments{std::move(path), before, after, origin.optional<HalfOpenRangeArgument>("bytes"),
                              origin.optional<HalfOpenRangeArgument>("lines"),
                              origin.optional<std::uint64_t>("hunk")};
}

}  // namespace quorl::cli
