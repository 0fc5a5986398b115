// Documents of the operation group: an Event seen as an Operation (its
// summary), the records it touches at one causal cut (its logical state),
// the whole before/effect/after view, a page of the operation log, the
// preflight of one key, and the restore and compensation of an Operation. Every key is always written; an absent value is
// null. None of them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/lists/operations.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/mutations/preflight.hpp"

namespace quorl::cli {

// {"actor_id", "change_id", "compensates_operation_id", "generation",
//  "idempotency_key", "operation_id", "parents", "request_digest_hex",
//  "retry_safe", "run_id", "semantic_event_type", "timestamp",
//  "wire_event_type"}.
nlohmann::json operation_summary_json(const ledger::OperationSummaryView& view);

// {"causal_cut", "event_count", and the sixteen record keys: "actor",
//  "canonical_main", "change", "checkpoint_capture", "context_manifest",
//  "evidence", "integration", "intent_reservation", "lease", "rationale",
//  "run", "selection", "tag", "workspace_restore"}, each its record's
// document or null.
nlohmann::json operation_logical_json(const ledger::OperationLogicalView& view);

// {"after", "before", "effect": event_payload_json, "summary"}.
nlohmann::json operation_json(const ledger::OperationView& view);

// {"next_cursor": the last listed Operation when more follow, or null,
//  "operations": [operation_summary_json]}.
nlohmann::json operation_list_json(const ledger::OperationListView& list);

// {"actor_id", "execution_revalidates_under_lock", "existing_operation_id",
//  "idempotency_key", "request_digest_hex", "semantic_event_type", "state",
//  "writes_performed"}.
nlohmann::json operation_preflight_json(const ledger::OperationPreflightView& view);

// {"index_rebuilt", "operation": operation_json, "state"}.
nlohmann::json operation_restore_json(const ledger::OperationRestoreOutcome& outcome);

// {"actor_id", "compensation_operation_id" and "operation_id" (the same
//  value), "effect", "integration", "intent_reservation", "lease",
//  "replayed", "source_operation_id"}: exactly one of the three records is
// not null, the one of the effect.
nlohmann::json operation_compensation_json(const ledger::OperationCompensationOutcome& outcome);

}  // namespace quorl::cli
