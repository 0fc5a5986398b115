/*
 * Describes two command groups as constant data and turns matched command lines into typed
 * argument structs. Argument specs are gathered into sets, sets hang on leaf commands, and a group
 * points at its leaves. Each leaf has a read function that looks values up by the first string of
 * a spec, not by the option's spelling, so table and reader must agree on ids and value types.
 * Fields are read one after another and the first failure is returned, so the order of reads
 * decides which error the caller sees.
 */
#include "grammar/commands/conflict.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace conflict_tables {

constexpr ArgSpec kSetShowArgs[] = {
    positional("id", "ID", typed<integration::ConflictSetId>()).as_required(),
};
constexpr ArgSet kSetShowSets[] = {{"Show", kSetShowArgs}};

constexpr ArgSpec kSetListArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()),
    flag("unresolved_only", "unresolved-only"),
};
// The two shared sets belong here because ConflictSetListArguments::read passes the same matches
// on to PaginationArguments and ListProjectionArguments, which read their own options from them.
constexpr ArgSet kSetListSets[] = {{"List", kSetListArgs}, kPaginationSet, kListProjectionSet};

// Neither this table nor the reader counts declarations against conflicts: for a set of three
// conflicts, two --resolution values still pass the grammar.
constexpr ArgSpec kResolveArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()).as_required(),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
    repeated("resolution", "resolution", "JSON", text_value())
        .as_required()
        .with_help("JSON declaration for one fingerprint. Repeat exactly once per Conflict"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kResolveSets[] = {{"Resolve", kResolveArgs}};

// The id conflict_set and the spelling conflict-set differ, and the reader has to ask for the id.
constexpr ArgSpec kResolutionListArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()),
    option("conflict_set", "conflict-set", "CONFLICT_SET", typed<integration::ConflictSetId>()),
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
};
constexpr ArgSet kResolutionListSets[] = {{"List", kResolutionListArgs}, kPaginationSet, kListProjectionSet};

}  // namespace conflict_tables

// constinit makes the compiler reject run-time initialization, so a pointer to this spec is usable
// from other static initializers whatever the link order.
constinit const CommandSpec kConflictSetShowCommand{
    .name = "show",
    .about = "Show one exact immutable Conflict Set, including raw-byte paths",
    .arg_sets = conflict_tables::kSetShowSets,
};

constinit const CommandSpec kConflictSetListCommand{
    .name = "list",
    .about = "List retained Conflict Sets in deterministic order",
    .arg_sets = conflict_tables::kSetListSets,
};

constinit const CommandSpec kConflictResolutionResolveCommand{
    .name = "resolve",
    .about = "Resolve every conflict in one Integration Run with explicit JSON declarations",
    .arg_sets = conflict_tables::kResolveSets,
};

constinit const CommandSpec kConflictResolutionListCommand{
    .name = "list",
    .about = "List retained reusable Conflict Resolution records",
    .arg_sets = conflict_tables::kResolutionListSets,
};

namespace conflict_tables {
constexpr const CommandSpec* kConflictSetSubcommands[] = {&kConflictSetShowCommand, &kConflictSetListCommand};
constexpr const CommandSpec* kConflictResolutionSubcommands[] = {&kConflictResolutionResolveCommand,
                                                                 &kConflictResolutionListCommand};
}  // namespace conflict_tables

constinit const CommandSpec kConflictSetCommand{
    .name = "conflict-set",
    .about = "Inspect immutable Conflict Sets produced by Integration Runs",
    .subcommands = conflict_tables::kConflictSetSubcommands,
    .group = true,
};

constinit const CommandSpec kConflictResolutionCommand{
    .name = "conflict-resolution",
    .about = "Resolve and inspect explicit reusable Conflict Resolutions",
    .subcommands = conflict_tables::kConflictResolutionSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<ConflictSetShowArguments> ConflictSetShowArguments::read(const grammar::Matches& show) {
  return ConflictSetShowArguments{QUORL_TRY(show.required<integration::ConflictSetId>("id"))};
}

grammar::Read<ConflictSetListArguments> ConflictSetListArguments::read(const grammar::Matches& list) {
  ConflictSetListArguments out;
  // An omitted filter is not an error but stays an empty optional, while the wrapped reads below
  // can end the function early.
  out.run = list.optional<history::RunId>("run");
  out.unresolved_only = QUORL_TRY(list.flag("unresolved_only"));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<ConflictResolutionResolveArguments> ConflictResolutionResolveArguments::read(
    const grammar::Matches& resolve) {
  auto run = QUORL_TRY(resolve.required<history::RunId>("run"));
  auto actor = QUORL_TRY(resolve.required<history::ActorId>("actor"));
  auto texts = resolve.list<std::string>("resolution");
  // The list lookup has no error result, so an absent option shows up just as an empty vector.
  // Turning that into the missing-argument error keeps the struct's rule of at least one text.
  if (texts.empty()) return std::unexpected(resolve.missing("resolution"));
  auto key = QUORL_TRY(resolve.required<std::string>("idempotency_key"));
  // Values go in by position, so this order must follow the field order of the struct.
  return ConflictResolutionResolveArguments{run, actor, std::move(texts), std::move(key)};
}

grammar::Read<ConflictResolutionListArguments> ConflictResolutionListArguments::read(
    const grammar::Matches& list) {
  ConflictResolutionListArguments out;
  out.run = list.optional<history::RunId>("run");
  out.conflict_set = list.optional<integration::ConflictSetId>("conflict_set");
  out.actor = list.optional<history::ActorId>("actor");
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

}  // namespace quorl::cli
