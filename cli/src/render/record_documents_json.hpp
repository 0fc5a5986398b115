// The semantic payload of an Event as the operation documents embed it
// (Selections and the canonical `main` ref print through selection_json and
// canonical_ref_json of their own groups). Every key is always written; an absent value is null. None of
// them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "history/policy_update.hpp"
#include "ledger/views/event_views.hpp"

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

}  // namespace quorl::cli
