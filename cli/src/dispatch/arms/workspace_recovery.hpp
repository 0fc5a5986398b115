// The arms of Workspace recovery: a Workspace's recovery view, the view of
// one operation, the list of pending operations, and `workspace recover`.
// The list document is the arm's: {"state": the filter or null,
// "recoveries": [recovery documents]} with "page" when paged; an unpaged
// list filters by state here, a paged one lets the core filter and cut.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

ArmResult run_workspace_recovery_status(const WorkspaceRecoveryStatusArguments& args, const GlobalOptions& globals);
ArmResult run_workspace_recovery_list(const WorkspaceRecoveryListArguments& args, const GlobalOptions& globals);
ArmResult run_workspace_recovery_show(const WorkspaceRecoveryShowArguments& args, const GlobalOptions& globals);

// The human text is "{Workspace} {operation}" of the outcome.
ArmResult run_workspace_recover(const WorkspaceRecoverArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
