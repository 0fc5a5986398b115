/*
 * Combines one command's own filters with two shared option sets and reads them all back from the
 * same matches into one struct. Filters that are not given stay empty, while the order has a
 * default and is therefore read as required.
 */
#include "grammar/commands/log.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace log_tables {

constexpr ArgSpec kLogArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("run", "run", "RUN", typed<history::RunId>()),
    option("event_type", "event-type", "EVENT_TYPE", enum_value(kEnum<EventTypeArgument>)),
    option("order", "order", "ORDER", enum_value(kEnum<ListOrderArgument>))
        .with_default("oldest-first")
        .with_help("Present records by timestamp then ID descending; the legacy default stays causal"),
};
// A set listed here also needs its read below: kPaginationSet goes with PaginationArguments and
// kListProjectionSet with ListProjectionArguments.
constexpr ArgSet kLogSets[] = {{"Log", kLogArgs}, kPaginationSet, kListProjectionSet};

}  // namespace log_tables

constinit const CommandSpec kLogCommand{
    .name = "log",
    .about = "List authoritative lifecycle Events in causal order",
    .arg_sets = log_tables::kLogSets,
};

}  // namespace grammar

grammar::Read<LogArguments> LogArguments::read(const grammar::Matches& log) {
  LogArguments out;
  out.actor = log.optional<history::ActorId>("actor");
  out.change = log.optional<history::ChangeId>("change");
  out.run = log.optional<history::RunId>("run");
  out.event_type = log.optional<EventTypeArgument>("event_type");
  out.order = QUORL_TRY(log.required<ListOrderArgument>("order"));
  // The shared readers get the same matches as the filters, because their options stand on this
  // command itself.
  out.pagination = QUORL_TRY(PaginationArguments::read(log));
  out.projection = QUORL_TRY(ListProjectionArguments::read(log));
  return out;
}

}  // namespace quorl::cli
