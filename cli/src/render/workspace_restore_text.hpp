// The human text of a Workspace path restore. Never fails.
#pragma once

#include <string>

#include "workspace/restore/restore.hpp"

namespace quorl::cli {

// One line, "{checkpoint} {display path}": the Checkpoint the path was
// restored from and the path as display_repository_path prints it.
std::string display_workspace_restore(const workspace::WorkspaceRestoreOutcome& outcome);

}  // namespace quorl::cli
