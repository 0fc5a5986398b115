// The arm of `workspace restore`: one path of a retained Workspace put back
// to what a Checkpoint holds, keyed by --idempotency-key.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/workspace.hpp"

namespace quorl::cli {

// The document is the restore outcome with the recording Event as
// "operation_id" and "replayed"; the text "{checkpoint} {display path}".
ArmResult run_workspace_restore(const WorkspaceRestoreArguments& args, const GlobalOptions& globals);

}  // namespace quorl::cli
