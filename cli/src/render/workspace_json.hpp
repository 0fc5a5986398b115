// Documents of Workspace actions recorded in history: a capture into a
// Checkpoint and a restored path. Every key is always written; an absent
// value is null. Neither fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/replay/records.hpp"

namespace quorl::cli {

// {"actor_id", "capture_event_id", "capture_policy_id", "captured_at",
//  "change_id", "checkpoint_id", "mutation", "parent_checkpoint_id",
//  "run_id", "stats", "workspace_id"}.
nlohmann::json capture_record_json(const ledger::CheckpointCaptureView& view);

// {"actor_id", "change_id", "mutation", "path": path_json,
//  "restore_event_id", "restored_at", "restored_entry" (or null), "run_id",
//  "source_checkpoint_id", "workspace_id"}.
nlohmann::json workspace_restore_view_json(const ledger::WorkspaceRestoreView& view);

}  // namespace quorl::cli
