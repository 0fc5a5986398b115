/*
 * Defines a group with one recording command and two reading commands, and converts the matches of
 * each into its own struct. Attach demands the ids that tie a result to its place, while list
 * offers similar options as independent filters that may all be left out. Lookups go by spec id,
 * which for one option differs from what the user types. The readers only move values across: a
 * token's form and the artifact's content are not examined here.
 */
#include "grammar/commands/evidence.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace evidence_tables {

// The category option is typed as --type but stored under the id evidence_type. Looking it up as
// type would not match this table. The command text is metadata and optional, as is the artifact.
constexpr ArgSpec kAttachArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>())
        .as_required()
        .with_help("Actor that produced this Evidence; it may differ from the Run's Actor"),
    option("run", "run", "RUN", typed<history::RunId>()).as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()).as_required(),
    option("evidence_type", "type", "TOKEN", text_value())
        .as_required()
        .with_help("Canonical lowercase Evidence category token"),
    option("result", "result", "TOKEN", text_value()).as_required().with_help("Canonical lowercase result token"),
    option("command", "command", "COMMAND", text_value()).with_help("Exact command metadata. QUORL never executes it"),
    option("artifact", "artifact", "PATH", path_value())
        .with_help("Optional exact-byte artifact file, or `-` for standard input"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kAttachSets[] = {{"Attach", kAttachArgs}};

// None of these specs is marked as required. The same options for actor, run, checkpoint, type and
// result are mandatory in kAttachArgs, so the two tables are kept apart instead of sharing specs.
constexpr ArgSpec kListArgs[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).with_help("Filter by producer Actor"),
    option("change", "change", "CHANGE", typed<history::ChangeId>()),
    option("run", "run", "RUN", typed<history::RunId>()),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()),
    option("evidence_type", "type", "TOKEN", text_value()),
    option("result", "result", "TOKEN", text_value()),
    option("order", "order", "ORDER", enum_value(kEnum<ListOrderArgument>))
        .with_default("oldest-first")
        .with_help("Present the newest Evidence first; the legacy default is oldest first"),
};
// ListOrderArgument is not part of the shared sets, so --order is declared in kListArgs, while
// paging and projection come from the sets added here.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<evidence::EvidenceId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

}  // namespace evidence_tables

constinit const CommandSpec kEvidenceAttachCommand{
    .name = "attach",
    .about = "Attach one Actor's validation result to an exact Checkpoint",
    .arg_sets = evidence_tables::kAttachSets,
};

constinit const CommandSpec kEvidenceListCommand{
    .name = "list",
    .about = "List retained Evidence in deterministic order",
    .arg_sets = evidence_tables::kListSets,
};

constinit const CommandSpec kEvidenceShowCommand{
    .name = "show",
    .about = "Show one retained Evidence record",
    .arg_sets = evidence_tables::kShowSets,
};

namespace evidence_tables {
constexpr const CommandSpec* kEvidenceSubcommands[] = {&kEvidenceAttachCommand, &kEvidenceListCommand,
                                                       &kEvidenceShowCommand};
}  // namespace evidence_tables

constinit const CommandSpec kEvidenceCommand{
    .name = "evidence",
    .about = "Attach and inspect validation Evidence for exact Checkpoints",
    .subcommands = evidence_tables::kEvidenceSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<EvidenceAttachArguments> EvidenceAttachArguments::read(const grammar::Matches& attach) {
  auto actor = QUORL_TRY(attach.required<history::ActorId>("actor"));
  auto run = QUORL_TRY(attach.required<history::RunId>("run"));
  auto checkpoint = QUORL_TRY(attach.required<CheckpointId>("checkpoint"));
  auto evidence_type = QUORL_TRY(attach.required<std::string>("evidence_type"));
  auto result = QUORL_TRY(attach.required<std::string>("result"));
  // Command and artifact have no error path: when omitted they stay empty optionals. A "-" for the
  // artifact passes through as plain text, and telling it from a path is left to the dispatcher.
  auto command = attach.optional<std::string>("command");
  auto artifact = attach.optional<std::string>("artifact");
  auto key = QUORL_TRY(attach.required<std::string>("idempotency_key"));
  // Initialization is by position. The ids have distinct types, but evidence_type and result are
  // both strings, and command and artifact are both optional strings, so exchanging either pair
  // would compile and silently mix up the values.
  return EvidenceAttachArguments{actor,
                                 run,
                                 checkpoint,
                                 std::move(evidence_type),
                                 std::move(result),
                                 std::move(command),
                                 std::move(artifact),
                                 std::move(key)};
}

grammar::Read<EvidenceListArguments> EvidenceListArguments::read(const grammar::Matches& list) {
  EvidenceListArguments out;
  out.actor = list.optional<history::ActorId>("actor");
  out.change = list.optional<history::ChangeId>("change");
  out.run = list.optional<history::RunId>("run");
  out.checkpoint = list.optional<CheckpointId>("checkpoint");
  out.evidence_type = list.optional<std::string>("evidence_type");
  out.result = list.optional<std::string>("result");
  // Reading order as required works without --order on the command line because the table supplies
  // oldest-first as its default. If that default were removed, a plain list would fail here, and
  // the field's own OldestFirst initializer would not help, since the error returns first.
  out.order = QUORL_TRY(list.required<ListOrderArgument>("order"));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<EvidenceShowArguments> EvidenceShowArguments::read(const grammar::Matches& show) {
  return EvidenceShowArguments{QUORL_TRY(show.required<evidence::EvidenceId>("id"))};
}

}  // namespace quorl::cli
