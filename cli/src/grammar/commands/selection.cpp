/*
 * Defines the `selection` group, which only reads: one leaf shows a selection by Event id, the
 * other lists selections under optional filters. Neither table has an idempotency key, unlike the
 * leaves of `run` and `tag` that write. Each read() fetches values by the ids of its table, with
 * the C++ type that the table's typed() names.
 */
#include "grammar/commands/selection.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace selection_tables {

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<EventId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// A Candidate is named by the id of its Run, so --candidate parses as a RunId and read() must ask
// for that same type. The three filters have no default and may be combined freely as far as this
// table goes.
constexpr ArgSpec kListArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("candidate", "candidate", "CANDIDATE", typed<history::RunId>()),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("order", "order", "ORDER", enum_value(kEnum<ListOrderArgument>))
        .with_default("oldest-first")
        .with_help("Present the newest selections first; the legacy default is causal oldest first"),
};
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

}  // namespace selection_tables

constinit const CommandSpec kSelectionShowCommand{
    .name = "show",
    .about = "Show one selection by its authoritative acceptance Event ID",
    .arg_sets = selection_tables::kShowSets,
};

constinit const CommandSpec kSelectionListCommand{
    .name = "list",
    .about = "List legacy and format-9 selections in canonical causal order",
    .arg_sets = selection_tables::kListSets,
};

namespace selection_tables {
constexpr const CommandSpec* kSelectionSubcommands[] = {&kSelectionShowCommand, &kSelectionListCommand};
}  // namespace selection_tables

constinit const CommandSpec kSelectionCommand{
    .name = "selection",
    .about = "Inspect authoritative Candidate selection decisions",
    .subcommands = selection_tables::kSelectionSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<SelectionShowArguments> SelectionShowArguments::read(const grammar::Matches& show) {
  return SelectionShowArguments{QUORL_TRY(show.required<EventId>("id"))};
}

grammar::Read<SelectionListArguments> SelectionListArguments::read(const grammar::Matches& list) {
  SelectionListArguments out;
  out.change = list.optional<history::ChangeId>("change");
  out.candidate = list.optional<history::RunId>("candidate");
  out.actor = list.optional<history::ActorId>("actor");
  // The order has a table default and is therefore read as required; the filters above have none
  // and stay empty when omitted.
  out.order = QUORL_TRY(list.required<ListOrderArgument>("order"));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

}  // namespace quorl::cli
