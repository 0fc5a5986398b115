/*
 * Declares a group with a paged browse command and a keyed rebuild command, and reads the matches
 * of each into a struct. Browse brings its own limit and offset in place of the shared pagination
 * set, and both have textual defaults that the reader relies on.
 */
#include "grammar/commands/index.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace index_tables {

// Which filters suit which kind is told only in the help texts. The table declares no conflicts,
// so an event type given with another kind still reaches the struct, and the reader does not judge
// it. The page window counts from the newest row: a limit of 25 with an offset of 50 asks for rows
// 51 to 75.
constexpr ArgSpec kBrowseArgs[] = {
    positional("kind", "KIND", enum_value(kEnum<IndexBrowseKindArgument>))
        .as_required()
        .with_help("Kind of minimal history row to return"),
    option("change", "change", "CHANGE", typed<history::ChangeId>())
        .with_help("Restrict Runs, Evidence, Selections, or Events to one Change"),
    option("run", "run", "RUN", typed<history::RunId>())
        .with_help("Restrict Evidence to one Run, Selections to one Candidate Run, or Events to one Run"),
    option("actor", "actor", "ACTOR", typed<history::ActorId>())
        .with_help("Restrict Runs, Evidence, Selections, or Events to one Actor"),
    option("event_type", "event-type", "EVENT_TYPE", enum_value(kEnum<EventTypeArgument>))
        .with_help("Restrict Event rows to one Event type"),
    option("limit", "limit", "LIMIT", unsigned_value(1, 100))
        .with_default("25")
        .with_help("Return at most this many minimal rows"),
    option("offset", "offset", "OFFSET", u64_value())
        .with_default("0")
        .with_help("Skip this many rows in newest-first timestamp order"),
};
constexpr ArgSet kBrowseSets[] = {{"Browse", kBrowseArgs}};

constexpr ArgSpec kRebuildArgs[] = {
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRebuildSets[] = {{"Rebuild", kRebuildArgs}};

}  // namespace index_tables

constinit const CommandSpec kIndexBrowseCommand{
    .name = "browse",
    .about = "Read one bounded, newest-first derived navigation page without replaying history",
    .arg_sets = index_tables::kBrowseSets,
};

constinit const CommandSpec kIndexRebuildCommand{
    .name = "rebuild",
    .about = "Rebuild the disposable query index from immutable history",
    .arg_sets = index_tables::kRebuildSets,
};

namespace index_tables {
constexpr const CommandSpec* kIndexSubcommands[] = {&kIndexBrowseCommand, &kIndexRebuildCommand};
}  // namespace index_tables

constinit const CommandSpec kIndexCommand{
    .name = "index",
    .about = "Maintain the rebuildable query index",
    .subcommands = index_tables::kIndexSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<IndexBrowseArguments> IndexBrowseArguments::read(const grammar::Matches& browse) {
  IndexBrowseArguments out;
  out.kind = QUORL_TRY(browse.required<IndexBrowseKindArgument>("kind"));
  out.change = browse.optional<history::ChangeId>("change");
  out.run = browse.optional<history::RunId>("run");
  out.actor = browse.optional<history::ActorId>("actor");
  out.event_type = browse.optional<EventTypeArgument>("event_type");
  // Limit and offset are read as required although the user may omit them, since the table's
  // defaults give 25 and 0. The bounds of 1 and 100 are set in the table, so 16 bits are ample for
  // the limit, while the offset takes a full 64-bit value.
  out.limit = QUORL_TRY(browse.required<std::uint16_t>("limit"));
  out.offset = QUORL_TRY(browse.required<std::uint64_t>("offset"));
  return out;
}

grammar::Read<IndexRebuildArguments> IndexRebuildArguments::read(const grammar::Matches& rebuild) {
  // The key is the sole input, and its absence is returned as an error before any struct is built.
  return IndexRebuildArguments{QUORL_TRY(rebuild.required<std::string>("idempotency_key"))};
}

}  // namespace quorl::cli
