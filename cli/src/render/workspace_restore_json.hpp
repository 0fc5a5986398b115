// The machine document of a Workspace path restore: the outcome of one
// restore, which the command wraps with the recording Event and the replay
// flag. Never fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "workspace/restore/restore.hpp"

namespace quorl::cli {

// {"checkpoint_id", "event_id", "path": path_json, "restored_entry":
//  entry_state_json or null when the path was removed, "run_id",
//  "workspace_id"}.
nlohmann::json workspace_restore_json(const workspace::WorkspaceRestoreOutcome& outcome);

}  // namespace quorl::cli
