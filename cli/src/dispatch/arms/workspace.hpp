// The workspace commands: their arms and entries. Each opens the repository,
// runs one Workspace operation of the core and renders what it answers; the
// one check of their own is that status version 1 takes no page options.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "dispatch/arms/workspace_policy.hpp"
#include "dispatch/arms/workspace_recovery.hpp"
#include "dispatch/arms/workspace_removal.hpp"
#include "dispatch/arms/workspace_restore.hpp"
#include "dispatch/arms/workspace_retention.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

// Creates the Run's retained Workspace under the repository-local receipt of
// --idempotency-key; the document is the Workspace with the receipt's
// operation ID, request digest and replayed flag, the human text the
// Workspace ID.
ArmResult run_workspace_create(const WorkspaceCreateArguments& args, const GlobalOptions& globals);

// The Workspace with its effective baseline as its last Checkpoint.
ArmResult run_workspace_show(const WorkspaceShowArguments& args, const GlobalOptions& globals);

// Version 1 refuses --entries, --limit, --offset and --expected-observation
// with InvalidArgument once the repository is open, before any query, then answers the full
// status; version 2 asks one page (offset 0 and limit 100 when not given)
// and leaves the checks of the request to the core.
ArmResult run_workspace_status(const WorkspaceStatusArguments& args, const GlobalOptions& globals);

// What a capture would change, against --checkpoint or else the effective
// baseline.
ArmResult run_workspace_diff(const WorkspaceDiffArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kWorkspaceEntries[] = {
    command_entry<&run_workspace_create>("workspace.create"),
    command_entry<&run_workspace_show>("workspace.show"),
    command_entry<&run_workspace_status>("workspace.status"),
    command_entry<&run_workspace_retention>("workspace.retention"),
    command_entry<&run_workspace_diff>("workspace.diff"),
    command_entry<&run_workspace_restore>("workspace.restore"),
    command_entry<&run_workspace_recovery_status>("workspace.recovery.status"),
    command_entry<&run_workspace_recovery_list>("workspace.recovery.list"),
    command_entry<&run_workspace_recovery_show>("workspace.recovery.show"),
    command_entry<&run_workspace_recover>("workspace.recover"),
    command_entry<&run_workspace_policy_show>("workspace.policy.show"),
    command_entry<&run_workspace_policy_update>("workspace.policy.update"),
    command_entry<&run_workspace_remove>("workspace.remove"),
    command_entry<&run_workspace_abandon>("workspace.abandon"),
};
inline constexpr CommandGroup kWorkspaceGroup{&grammar::kWorkspaceCommand, kWorkspaceEntries};

}  // namespace quorl::cli
