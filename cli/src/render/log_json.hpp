// JSON of the Event log: the event document of a full view, the summary
// document, and the payload document both embed (which the operation
// documents embed too, as an Operation's effect).
//
// A wrapped Event is shown as the Event it carries: the views already hold
// the semantic type and payload, so no wrapper reaches these renderers.
// None of them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "history/policy_update.hpp"
#include "ledger/views/event_views.hpp"

namespace quorl::cli {

// {"event_id", "event_type", "timestamp": {"nanoseconds", "seconds"},
//  "parents": [IDs in stored order], "actor_id", "change_id" (or null),
//  "run_id" (or null), "payload": event_payload_json}.
nlohmann::json event_json(const ledger::EventView& view);

// The same keys, with "parents" as the bounded collection {"items",
// "returned", "total", "truncated"}, and exactly one of "payload" (when the
// view carries it) and "payload_truncated": true.
nlohmann::json event_summary_json(const ledger::EventSummaryView& view);

// The payload document: one key per field of the semantic payload, every key
// always present (an absent optional value as null). The payloads that
// carry a mutation envelope print it as mutation_json ("request_digest_hex"),
// the restored path as path_json and the Capture Policy update request as
// capture_policy_update_request_json; the others print the payload view's
// own form (history::payload_view_json).
nlohmann::json event_payload_json(const ledger::EventPayloadView& payload);

// {"version": 1, "expected_capture_policy_id" (or null), "track": [path
//  objects], "untrack", "exclude", "include": [{"kind": "exact" or "prefix",
//  "path"}]}, every list in the request's order.
nlohmann::json capture_policy_update_request_json(const history::CapturePolicyUpdateRequestV1& request);

}  // namespace quorl::cli
