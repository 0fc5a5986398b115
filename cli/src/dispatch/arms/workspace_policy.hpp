// The arms of `workspace policy show` and `workspace policy update`.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

// The Workspace's current Capture Policy, recorded or derived.
ArmResult run_workspace_policy_show(const WorkspacePolicyShowArguments& args, const GlobalOptions& globals);

// One keyed edit of the Workspace's Capture Policy: --track paths as their
// exact bytes, --untrack, --exclude and --include as scopes, each list in
// command-line order. The document is the outcome with the recording
// Event as "operation_id"; the human text the new Capture Policy ID.
ArmResult run_workspace_policy_update(const WorkspacePolicyUpdateArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
