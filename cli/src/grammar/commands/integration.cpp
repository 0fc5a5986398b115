/*
 * Builds the constant command tables for the `integration` group, `transplant` and `revert`, and
 * reads their parsed matches into argument structs. Each leaf command has an argument array,
 * wrapped in an ArgSet, that its CommandSpec refers to. Its read() then looks values up by the id
 * that comes first in each table entry, so id and value type must agree in both places. QUORL_TRY
 * passes a failed lookup straight back to the caller, so a struct comes out whole or not at all.
 */
#include "grammar/commands/integration.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace integration_tables {

// The first string of an option is the id used by read(), the second its long flag:
// `--expected-main-event` is looked up as `expected_main_event`. An id must change together with
// its lookup; a flag can change alone.
constexpr ArgSpec kStartArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>())
        .as_required()
        .with_help("Compare-and-swap guard for the canonical state used as the destination"),
    repeated("source_candidate", "source-candidate", "SOURCE_CANDIDATE", typed<history::RunId>())
        .as_required()
        .with_aliases("candidate")
        .with_help("Candidate to integrate. Repeat for multiple independently produced Candidates"),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)).with_default("normal"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kStartSets[] = {{"Start", kStartArgs}};

// ID is positional and so has no flag name, yet read() finds it by id just like an option.
constexpr ArgSpec kApplyArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kApplySets[] = {{"Apply", kApplyArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// None of these filters is required or has a default, so one left out reads as absent and not as
// some chosen value.
constexpr ArgSpec kListArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("operation", "operation", "OPERATION", enum_value(kEnum<IntegrationOperationArgument>)),
    option("state", "state", "STATE", enum_value(kEnum<IntegrationStateArgument>)),
};
// The shared pagination and projection sets join the filters in one command, which is why the
// reader can hand the same matches to PaginationArguments and ListProjectionArguments. Dropping a
// set here means dropping its read there.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

// The source is a single option here, while `integration start` repeats it, so the reader takes
// one RunId and not a list.
constexpr ArgSpec kTransplantArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>()).as_required(),
    option("source_candidate", "source-candidate", "SOURCE_CANDIDATE", typed<history::RunId>())
        .as_required()
        .with_aliases("candidate"),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)).with_default("normal"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kTransplantSets[] = {{"Transplant", kTransplantArgs}};

// Two entries hold an EventId: the guard on `main` and the acceptance to revert. Only their ids
// tell them apart, as the type is the same.
constexpr ArgSpec kRevertArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("expected_main_event", "expected-main-event", "EXPECTED_MAIN_EVENT", typed<EventId>()).as_required(),
    option("source_acceptance_event", "source-acceptance-event", "SOURCE_ACCEPTANCE_EVENT", typed<EventId>())
        .as_required()
        .with_aliases("acceptance-event"),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)).with_default("normal"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRevertSets[] = {{"Revert", kRevertArgs}};

}  // namespace integration_tables

// The header's extern declaration gives this const object external linkage; a namespace-scope
// const is otherwise private to its source file. constinit makes the build fail if the table would
// need initialization at run time.
constinit const CommandSpec kIntegrationStartCommand{
    .name = "start",
    .about = "Start an Integration Run for one or more Candidates of the same undecided Change",
    .arg_sets = integration_tables::kStartSets,
};

constinit const CommandSpec kIntegrationApplyCommand{
    .name = "apply",
    .about = "Compute and authoritatively record the deterministic integration result",
    .arg_sets = integration_tables::kApplySets,
};

constinit const CommandSpec kIntegrationShowCommand{
    .name = "show",
    .about = "Show one Integration Run and its immutable Plan, application, and resolution state",
    .arg_sets = integration_tables::kShowSets,
};

constinit const CommandSpec kIntegrationListCommand{
    .name = "list",
    .about = "List Integration Runs in deterministic order",
    .arg_sets = integration_tables::kListSets,
};

namespace integration_tables {
// Holds pointers, so the group refers to the very CommandSpec objects that the argument structs
// name in kGrammar. `transplant` and `revert` are absent because they are top-level commands.
constexpr const CommandSpec* kIntegrationSubcommands[] = {&kIntegrationStartCommand, &kIntegrationApplyCommand,
                                                          &kIntegrationShowCommand, &kIntegrationListCommand};
}  // namespace integration_tables

// A group names subcommands and no argument sets of its own; fields not named here keep their
// defaults.
constinit const CommandSpec kIntegrationCommand{
    .name = "integration",
    .about = "Start, apply, and inspect provenance-preserving Integration Runs",
    .subcommands = integration_tables::kIntegrationSubcommands,
    .group = true,
};

constinit const CommandSpec kTransplantCommand{
    .name = "transplant",
    .about = "Transplant one Candidate from another accepted Change onto current canonical state",
    .arg_sets = integration_tables::kTransplantSets,
};

constinit const CommandSpec kRevertCommand{
    .name = "revert",
    .about = "Revert one accepted canonical transition as a new Integration Run",
    .arg_sets = integration_tables::kRevertSets,
};

}  // namespace grammar

// Lookups run in field order and stop at the first failure: with both change and actor absent,
// only change is reported.
grammar::Read<IntegrationStartArguments> IntegrationStartArguments::read(const grammar::Matches& start) {
  auto change = QUORL_TRY(start.required<history::ChangeId>("change"));
  auto actor = QUORL_TRY(start.required<history::ActorId>("actor"));
  auto expected = QUORL_TRY(start.required<EventId>("expected_main_event"));
  auto sources = start.list<history::RunId>("source_candidate");
  // list() gives back a plain vector with no error, so an absent option shows up only as an empty
  // one. This check keeps the rule of at least one source: a single `--candidate` gives a vector
  // of one and passes.
  if (sources.empty()) return std::unexpected(start.missing("source_candidate"));
  // Read as required although the flag may be omitted, because the table's default supplies
  // `normal`.
  auto mode = QUORL_TRY(start.required<RunModeArgument>("mode"));
  auto key = QUORL_TRY(start.required<std::string>("idempotency_key"));
  // The values are matched to fields by position, so this list must follow the declaration order
  // of the struct.
  return IntegrationStartArguments{change, actor, expected, std::move(sources), mode, std::move(key)};
}

grammar::Read<IntegrationApplyArguments> IntegrationApplyArguments::read(const grammar::Matches& apply) {
  auto id = QUORL_TRY(apply.required<history::RunId>("id"));
  auto key = QUORL_TRY(apply.required<std::string>("idempotency_key"));
  return IntegrationApplyArguments{id, std::move(key)};
}

grammar::Read<IntegrationShowArguments> IntegrationShowArguments::read(const grammar::Matches& show) {
  return IntegrationShowArguments{QUORL_TRY(show.required<history::RunId>("id"))};
}

grammar::Read<IntegrationListArguments> IntegrationListArguments::read(const grammar::Matches& list) {
  IntegrationListArguments out;
  out.change = list.optional<history::ChangeId>("change");
  out.actor = list.optional<history::ActorId>("actor");
  out.operation = list.optional<IntegrationOperationArgument>("operation");
  out.state = list.optional<IntegrationStateArgument>("state");
  // The filters above cannot fail; an error can come only from this shared reader or the next.
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<TransplantArguments> TransplantArguments::read(const grammar::Matches& transplant) {
  auto change = QUORL_TRY(transplant.required<history::ChangeId>("change"));
  auto actor = QUORL_TRY(transplant.required<history::ActorId>("actor"));
  auto expected = QUORL_TRY(transplant.required<EventId>("expected_main_event"));
  auto source = QUORL_TRY(transplant.required<history::RunId>("source_candidate"));
  auto mode = QUORL_TRY(transplant.required<RunModeArgument>("mode"));
  auto key = QUORL_TRY(transplant.required<std::string>("idempotency_key"));
  return TransplantArguments{change, actor, expected, source, mode, std::move(key)};
}

grammar::Read<RevertArguments> RevertArguments::read(const grammar::Matches& revert) {
  auto change = QUORL_TRY(revert.required<history::ChangeId>("change"));
  auto actor = QUORL_TRY(revert.required<history::ActorId>("actor"));
  auto expected = QUORL_TRY(revert.required<EventId>("expected_main_event"));
  auto acceptance = QUORL_TRY(revert.required<EventId>("source_acceptance_event"));
  auto mode = QUORL_TRY(revert.required<RunModeArgument>("mode"));
  auto key = QUORL_TRY(revert.required<std::string>("idempotency_key"));
  // Expected and acceptance are both EventIds, so swapping them would still compile and would make
  // the acceptance event the guard on `main`. Keep them in the struct's order.
  return RevertArguments{change, actor, expected, acceptance, mode, std::move(key)};
}

}  // namespace quorl::cli
