// Documents the operation documents embed beside the records of their own
// group: the semantic payload of an Event, a Selection, and the canonical
// `main` ref. Every key is always written; an absent value is null. None of
// them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "history/policy_update.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::cli {

// The payload document: one key per field of the semantic payload. Payloads
// that carry a mutation envelope print it as mutation_json, the restored
// path as path_json, the Capture Policy update request as
// capture_policy_update_request_json; the Relation and Tag payloads are the
// single keys "relation" and "tag".
nlohmann::json event_payload_json(const ledger::EventPayloadView& payload);

// {"version": 1, "expected_capture_policy_id" (or null), "track": [path
//  objects], "untrack", "exclude", "include": [{"kind", "path"}]}, each list in
//  the request's order.
nlohmann::json capture_policy_update_request_json(const history::CapturePolicyUpdateRequestV1& request);

// {"acceptance_event_id", "accepted_at", "change_id", "criteria",
//  "decision_actor_id", "evaluated_candidates", "evidence", "mutation" (or
//  null), "observed_candidates", "previous_main_event_id" (or null),
//  "rationales", "selected_candidate_run_id", "selection_decision_id" (or
//  null), "target_checkpoint_id"}; each field {"items", "reason", "state"}.
nlohmann::json selection_json(const ledger::SelectionDecisionView& view);

// {"accepted_change_id", "candidate_run_id", "decision_actor_id", "name",
//  "target_checkpoint_id", "update_event_id", "updated_at"}.
nlohmann::json canonical_ref_json(const ledger::CanonicalRefView& view);

}  // namespace quorl::cli
