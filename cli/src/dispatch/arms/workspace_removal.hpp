// The arms of `workspace remove` and `workspace abandon`: each opens the
// repository, runs the keyed removal of the core and answers the removal's
// document inside the receipt's fields (operation ID, request digest,
// replayed); the human text is the Workspace ID.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

// A clean Workspace removed, or any with --force.
ArmResult run_workspace_remove(const WorkspaceRemoveArguments& args, const GlobalOptions& globals);

// A Workspace removed without the history guard.
ArmResult run_workspace_abandon(const WorkspaceAbandonArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
