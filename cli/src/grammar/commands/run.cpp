/*
 * Defines the `run` command group as constant tables and turns parsed matches into typed argument
 * structs. Each leaf defined here pairs a CommandSpec, whose argument sets declare ids, value
 * kinds and defaults, with a read() that looks values up by those same ids. The id strings are
 * thus the contract between table and reader, and a rename on one side must be made on the other.
 */
#include "grammar/commands/run.hpp"

#include "grammar/commands/run_context.hpp"
#include "grammar/commands/run_drift.hpp"
#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace run_tables {

// The first string is the id that read() looks up and the second is the option as typed:
// base_checkpoint is filled by --base-checkpoint. Only mode may be left out, because its default
// `normal` supplies the value that read() requires.
constexpr ArgSpec kStartArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    option("base_checkpoint", "base-checkpoint", "BASE_CHECKPOINT", typed<CheckpointId>()).as_required(),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)).with_default("normal"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kStartSets[] = {{"Start", kStartArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

// The four filters have no default, so read() can tell an omitted one from a given one. A default
// on mode, as `run start` has, would turn a plain `run list` into a filtered one.
constexpr ArgSpec kListArgs[] = {
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
    option("status", "status", "STATUS", enum_value(kEnum<RunStatusArgument>)),
    option("mode", "mode", "MODE", enum_value(kEnum<RunModeArgument>)),
    option("order", "order", "ORDER", enum_value(kEnum<ListOrderArgument>))
        .with_default("oldest-first")
        .with_help("Present the newest Runs first; the legacy default is oldest first"),
};
// The two shared sets declare options that read() collects through PaginationArguments and
// ListProjectionArguments, so a set and its reader call are added or removed together.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

constexpr ArgSpec kCompleteArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()).as_required(),
    flag("candidate", "candidate").with_help("Publish the completed Run as a Candidate implementation"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kCompleteSets[] = {{"Complete", kCompleteArgs}};

// Unlike `complete`, this leaf takes the Checkpoint as optional; only the Run id and the
// idempotency key must be given.
constexpr ArgSpec kFailArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()),
    option("reason", "reason", "REASON", text_value()),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kFailSets[] = {{"Fail", kFailArgs}};

}  // namespace run_tables

constinit const CommandSpec kRunStartCommand{
    .name = "start",
    .about = "Start one Actor's attempt on a Change",
    .arg_sets = run_tables::kStartSets,
};

constinit const CommandSpec kRunShowCommand{
    .name = "show",
    .about = "Show one Run",
    .arg_sets = run_tables::kShowSets,
};

constinit const CommandSpec kRunListCommand{
    .name = "list",
    .about = "List Runs in deterministic order",
    .arg_sets = run_tables::kListSets,
};

constinit const CommandSpec kRunCompleteCommand{
    .name = "complete",
    .about = "Complete an active Run with a retained result Checkpoint",
    .arg_sets = run_tables::kCompleteSets,
};

constinit const CommandSpec kRunFailCommand{
    .name = "fail",
    .about = "Mark an active Run failed, optionally retaining its final Checkpoint and reason",
    .arg_sets = run_tables::kFailSets,
};

namespace run_tables {
// Context and drift are defined in other source files. Their addresses are still constant
// expressions, and constinit on the specs rules out run-time initialisation, so this table does
// not depend on start-up order between files.
constexpr const CommandSpec* kRunSubcommands[] = {&kRunStartCommand, &kRunShowCommand, &kRunListCommand,
                                                  &kRunContextCommand, &kRunDriftCommand,
                                                  &kRunCompleteCommand, &kRunFailCommand};
}  // namespace run_tables

constinit const CommandSpec kRunCommand{
    .name = "run",
    .about = "Start, inspect, and finish Runs",
    .subcommands = run_tables::kRunSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<RunStartArguments> RunStartArguments::read(const grammar::Matches& start) {
  auto change = QUORL_TRY(start.required<history::ChangeId>("change"));
  auto actor = QUORL_TRY(start.required<history::ActorId>("actor"));
  auto base = QUORL_TRY(start.required<CheckpointId>("base_checkpoint"));
  auto mode = QUORL_TRY(start.required<RunModeArgument>("mode"));
  auto key = QUORL_TRY(start.required<std::string>("idempotency_key"));
  // The braces fill members by position, so this order must match the declaration order in the
  // struct.
  return RunStartArguments{change, actor, base, mode, std::move(key)};
}

grammar::Read<RunShowArguments> RunShowArguments::read(const grammar::Matches& show) {
  return RunShowArguments{QUORL_TRY(show.required<history::RunId>("id"))};
}

grammar::Read<RunListArguments> RunListArguments::read(const grammar::Matches& list) {
  RunListArguments out;
  out.change = list.optional<history::ChangeId>("change");
  out.actor = list.optional<history::ActorId>("actor");
  out.status = list.optional<RunStatusArgument>("status");
  out.mode = list.optional<RunModeArgument>("mode");
  // Required even though the user may omit --order: the table's default then yields oldest-first.
  out.order = QUORL_TRY(list.required<ListOrderArgument>("order"));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<RunCompleteArguments> RunCompleteArguments::read(const grammar::Matches& complete) {
  auto id = QUORL_TRY(complete.required<history::RunId>("id"));
  auto checkpoint = QUORL_TRY(complete.required<CheckpointId>("checkpoint"));
  const bool candidate = QUORL_TRY(complete.flag("candidate"));
  auto key = QUORL_TRY(complete.required<std::string>("idempotency_key"));
  return RunCompleteArguments{id, checkpoint, candidate, std::move(key)};
}

grammar::Read<RunFailArguments> RunFailArguments::read(const grammar::Matches& fail) {
  auto id = QUORL_TRY(fail.required<history::RunId>("id"));
  auto checkpoint = fail.optional<CheckpointId>("checkpoint");
  // An omitted reason stays an empty optional, distinct from `--reason ""`, which gives a present
  // string of length zero.
  auto reason = fail.optional<std::string>("reason");
  auto key = QUORL_TRY(fail.required<std::string>("idempotency_key"));
  return RunFailArguments{id, checkpoint, std::move(reason), std::move(key)};
}

}  // namespace quorl::cli
