// The checkpoint commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/checkpoint.hpp"

namespace quorl::cli {

// With --workspace, captures that retained Workspace into a new Checkpoint
// on the explicit --parent if given, recorded by an Event under the key of
// the Workspace Run's Actor; the document is the capture outcome with the
// Event as "operation_id" and "replayed". Without, captures the repository
// root (leaving out the top-level `.quorl` and `.git`), with the explicit
// --parent if given, under the repository-local receipt of
// --idempotency-key. Either way the human text is the Checkpoint ID alone.
ArmResult run_checkpoint_create(const CheckpointCreateArguments& args, const GlobalOptions& globals);

// Lists the stored Checkpoints (only the Run's captured ones with --run) with
// their Workspace capture records, in full or as summary rows (the one
// expansion offered is captures), paged when --count, --limit or --offset is
// given. The projection is checked once the repository is open.
ArmResult run_checkpoint_list(const CheckpointListArguments& args, const GlobalOptions& globals);

// Inspects one Checkpoint, verifying its whole reachable Tree graph; an
// identity of another kind is the inspection's refusal. The human text is
// the four-line summary.
ArmResult run_checkpoint_show(const CheckpointShowArguments& args, const GlobalOptions& globals);

// Writes one Checkpoint into a new directory outside the repository under
// the receipt of --idempotency-key. The human text is "Materialized {id} at
// {destination}".
ArmResult run_checkpoint_materialize(const CheckpointMaterializeArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kCheckpointEntries[] = {
    command_entry<&run_checkpoint_create>("checkpoint.create"),
    command_entry<&run_checkpoint_list>("checkpoint.list"),
    command_entry<&run_checkpoint_show>("checkpoint.show"),
    command_entry<&run_checkpoint_materialize>("checkpoint.materialize"),
};
inline constexpr CommandGroup kCheckpointGroup{&grammar::kCheckpointCommand, kCheckpointEntries};

}  // namespace quorl::cli
