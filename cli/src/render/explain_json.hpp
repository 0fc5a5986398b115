// The machine documents of `explain`: the answer without options, the
// attribution document it shares with the history, one accepted revision,
// the history, and the records they embed (facts, the epistemic document,
// derivations with their sources and resolution, declared approaches).
//
// Pure functions of their views: every key is always present (an absent
// value is null, an empty list an empty array), lists keep the view's
// order, enumerations are written as their names. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/explain/accepted.hpp"
#include "ledger/explain/records.hpp"

namespace quorl::cli {

// {"causal_stage", "event_id", "kind", "object_id", "summary"}.
nlohmann::json explain_fact_json(const ledger::ExplainEpistemicFactView& fact);
// {"attested", "decided", "declared", "derived", "missing", "observed"}.
nlohmann::json explain_epistemic_json(const ledger::ExplainEpistemicView& view);
// {"actor_id", "base_checkpoint_id", "change_id", "completion_event_id",
//  "evidence_ids", "result_checkpoint_id", "run_id"}.
nlohmann::json explain_derivation_source_json(const ledger::ExplainDerivationSourceView& view);
// {"conflict_fingerprint", "conflict_set_id", "method", "rationale_ids",
//  "resolution_event_id", "resolution_id", "resolving_actor_id",
//  "reused_resolution_actor_id", "reused_resolution_id",
//  "selected_source_run_id"}.
nlohmann::json explain_resolution_json(const ledger::ExplainConflictResolutionAttributionView& view);
// {"application_event_id", "integration_plan_id", "integration_run_id",
//  "kind", "operation", "resolution", "sources"}.
nlohmann::json explain_derivation_json(const ledger::ExplainIntegrationDerivationView& view);
// {"intent_reservation_id", "operation", "summary"}.
nlohmann::json explain_declared_approach_json(const ledger::ExplainDeclaredApproachView& view);

// The attribution document of one accepted transition.
nlohmann::json explain_attribution_json(const ledger::ExplainAttributionView& view);
// {"attribution", "entry", "state"}.
nlohmann::json accepted_path_history_entry_json(const ledger::AcceptedPathHistoryEntryView& view);

// {"attribution", "canonical_ref", "current_checkpoint_id",
//  "current_entry", "epistemic", "path", "state"}.
nlohmann::json explain_json(const ledger::ExplainView& view);
// {"canonical_ref", "current_checkpoint_id", "current_entry", "history",
//  "path"}.
nlohmann::json explain_history_json(const ledger::AcceptedPathHistoryView& view);

}  // namespace quorl::cli
