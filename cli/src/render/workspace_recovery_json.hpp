// Documents of Workspace recovery: the view of one Workspace's pending (or
// recorded) operation and the outcome of finishing one. Keys are sorted and
// always written; an absent value is null. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include "workspace/operations/recovery_view.hpp"

namespace quorl::cli {

// {"actor_id", "authoritative_event_id", "blocked_reason", "checkpoint_id",
//  "idempotency_key", "kind", "legacy_journal", "operation_id", "path"
//  (path_json or null), "request_digest_hex" (64 lowercase hex digits or
//  null), "run_id", "state", "workspace_id"}.
nlohmann::json workspace_recovery_json(const workspace::WorkspaceRecoveryView& view);

// {"already_recovered", "authoritative_event_id", "checkpoint_id", "kind",
//  "operation_id", "record_reconciled", "workspace_id"}.
nlohmann::json workspace_recovery_outcome_json(const workspace::WorkspaceRecoveryOutcome& outcome);

}  // namespace quorl::cli
