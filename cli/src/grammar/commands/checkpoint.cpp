/*
 * Declares the `checkpoint` group and reads its four commands into records. Create and materialize
 * carry a required retry key, while list and show take none. Identities are typed by their value
 * parser in the table, and the readers must ask for the same type under the same identifier. A
 * failed required read stops the reader before it builds a record.
 */
#include "grammar/commands/checkpoint.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace checkpoint_tables {

// Being optional, a missing parent reaches CheckpointCreateArguments as nullopt rather than as
// some current Checkpoint.
constexpr ArgSpec kParentOption =
    option("parent", "parent", "PARENT", typed<id::ObjectId>())
        .with_help("Optional explicit parent Checkpoint. No Ref or HEAD is inferred");
// Derived from the shared key entry, so its identifier remains `idempotency_key` and the reader
// needs no special case; requiredness and help are set for this command alone.
constexpr ArgSpec kCreateKeyOption =
    kIdempotencyKeyArg.as_required()
        .with_help("Stable Actor-scoped key for Workspace capture or repository-local key for root capture");

constexpr ArgSpec kCreateArgs[] = {
    kParentOption,
    option("workspace", "workspace", "WORKSPACE", typed<workspace::WorkspaceId>())
        .with_help("Capture this retained Workspace instead of the repository root"),
    kCreateKeyOption,
};
constexpr ArgSet kCreateSets[] = {{"Create", kCreateArgs}};

constexpr ArgSpec kListArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()),
};
// Pagination and projection come from shared sets and are read by their own readers from the same
// matches, so this command's own table holds just the Run filter.
constexpr ArgSet kListSets[] = {{"List", kListArgs}, kPaginationSet, kListProjectionSet};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<id::ObjectId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

constexpr ArgSpec kMaterializeArgs[] = {
    positional("id", "ID", typed<id::ObjectId>()).as_required(),
    positional("destination", "DESTINATION", path_value()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kMaterializeSets[] = {{"Materialize", kMaterializeArgs}};

}  // namespace checkpoint_tables

constinit const CommandSpec kCheckpointCreateCommand{
    .name = "create",
    .about = "Snapshot the repository root, excluding exact top-level `.quorl` and `.git`",
    .arg_sets = checkpoint_tables::kCreateSets,
};

constinit const CommandSpec kCheckpointListCommand{
    .name = "list",
    .about = "List retained Checkpoints and their authoritative Workspace capture associations",
    .arg_sets = checkpoint_tables::kListSets,
};

constinit const CommandSpec kCheckpointShowCommand{
    .name = "show",
    .about = "Inspect one Checkpoint and verify its reachable source graph",
    .arg_sets = checkpoint_tables::kShowSets,
};

constinit const CommandSpec kCheckpointMaterializeCommand{
    .name = "materialize",
    .about = "Reconstruct one Checkpoint into a destination that does not exist",
    .arg_sets = checkpoint_tables::kMaterializeSets,
};

namespace checkpoint_tables {
constexpr const CommandSpec* kCheckpointSubcommands[] = {&kCheckpointCreateCommand, &kCheckpointListCommand,
                                                         &kCheckpointShowCommand, &kCheckpointMaterializeCommand};
}  // namespace checkpoint_tables

constinit const CommandSpec kCheckpointCommand{
    .name = "checkpoint",
    .about = "Create, inspect, and reconstruct Checkpoints",
    .subcommands = checkpoint_tables::kCheckpointSubcommands,
    .group = true,
};

}  // namespace grammar

// Parent and workspace do not affect each other here: giving both, one or neither yields a record
// as long as the key reads. With neither, the record holds two empty optionals and the key.
grammar::Read<CheckpointCreateArguments> CheckpointCreateArguments::read(const grammar::Matches& create) {
  auto parent = create.optional<id::ObjectId>("parent");
  auto workspace = create.optional<workspace::WorkspaceId>("workspace");
  auto idempotency_key = QUORL_TRY(create.required<std::string>("idempotency_key"));
  return CheckpointCreateArguments{parent, workspace, std::move(idempotency_key)};
}

// Without `--run` the filter is nullopt and no Run is singled out; a failure in either shared
// reader ends the read.
grammar::Read<CheckpointListArguments> CheckpointListArguments::read(const grammar::Matches& list) {
  CheckpointListArguments out;
  out.run = list.optional<history::RunId>("run");
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

grammar::Read<CheckpointShowArguments> CheckpointShowArguments::read(const grammar::Matches& show) {
  return CheckpointShowArguments{QUORL_TRY(show.required<id::ObjectId>("id"))};
}

// The destination is declared with path_value and read as std::string, which carries the bytes
// without a text conversion. It and the key share that type, so the initializer must keep the
// member order: id, destination, key.
grammar::Read<CheckpointMaterializeArguments> CheckpointMaterializeArguments::read(
    const grammar::Matches& materialize) {
  const auto id = QUORL_TRY(materialize.required<id::ObjectId>("id"));
  auto destination = QUORL_TRY(materialize.required<std::string>("destination"));
  auto idempotency_key = QUORL_TRY(materialize.required<std::string>("idempotency_key"));
  return CheckpointMaterializeArguments{id, std::move(destination), std::move(idempotency_key)};
}

}  // namespace quorl::cli
