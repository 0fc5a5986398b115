// Human text of Workspace recovery: one line per view. None fails.
#pragma once

#include <string>

#include "workspace/operations/recovery_view.hpp"

namespace quorl::cli {

// "Workspace {} | recovery={} | kind={} | operation={} | event={} |
// checkpoint={} | path={} | legacy={} | reason={}": the Workspace, the
// state word, the kind word, the operation, the Event, the Checkpoint, the
// path (display_repository_path, then quoted), "true"/"false", the blocked
// reason quoted; every absent value "null".
std::string display_workspace_recovery(const workspace::WorkspaceRecoveryView& view);

}  // namespace quorl::cli
