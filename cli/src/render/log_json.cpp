/*
 * Builds the JSON of events, in full and summary form, and of the payloads and policy update
 * requests inside them. Both event forms start from the same heading and then add parents and
 * payload; the summary bounds its parents and may replace the payload with a truncation mark.
 * Payloads start from the history library's own document, and some keys are then set on top of it.
 */
#include "render/log_json.hpp"

#include <string>

#include "command/frame.hpp"
#include "history/json.hpp"
#include "render/json_helpers.hpp"
#include "render/workspace_json.hpp"

namespace quorl::cli {

namespace {

using json = nlohmann::json;

json scope_list_json(const history::CapturePolicyUpdateRequestV1::Scopes& scopes) {
  // Begins as an array so that a request with no scopes prints [] and not null.
  json out = json::array();
  for (const capture_policy::ExcludedScope& scope : scopes)
    out.push_back(capture_scope_json(scope));
  return out;
}

// The keys every event document shares.
json event_heading_json(const id::ObjectId& event_id, history::EventType type, const history::Timestamp& timestamp,
                        const history::ActorId& actor, const std::optional<history::ChangeId>& change,
                        const std::optional<history::RunId>& run) {
  // Each inner pair starts with a string, which makes the JSON library read the outer braces as an
  // object, not as an array of arrays.
  return {{"event_id", event_id.to_string()},
          {"event_type", std::string(history::as_str(type))},
          {"timestamp", timestamp},
          {"actor_id", actor.to_string()},
          {"change_id", optional_id_json(change)},
          {"run_id", optional_id_json(run)}};
}

}  // namespace

json capture_policy_update_request_json(const history::CapturePolicyUpdateRequestV1& request) {
  // The version is the fixed number 1, not a value read from the request. "track" holds plain
  // paths, while the other three lists hold scopes and share one helper.
  return {{"version", 1},
          {"expected_capture_policy_id", optional_id_json(request.expected())},
          {"track", path_list_json(request.track())},
          {"untrack", scope_list_json(request.untrack())},
          {"exclude", scope_list_json(request.exclude())},
          {"include", scope_list_json(request.include())}};
}

json event_payload_json(const ledger::EventPayloadView& payload) {
  if (payload.is_operation_committed())
    // The views never hold a wrapper: they show the Event it carries.
    fatal_internal_error("an Event payload view holds an OperationCommitted wrapper");
  // The payload view's own form, where a payload's mutation envelope prints
  // as the command line's mutation object and the two fields the view's form
  // leaves out (a Capture Policy update request, a restored path) are added.
  json out = history::payload_view_json(payload);
  // These steps must follow payload_view_json, since they assign into its result: a key already
  // there is replaced, a missing one is added. The pointer is null for a payload without an
  // envelope, which leaves the document as it was.
  if (const history::MutationEnvelopeV1* mutation = payload.mutation_envelope())
    out["mutation"] = mutation_json(*mutation);
  // The "request" key is set for this payload kind alone, and it is null when the policy was set
  // without an update request.
  if (const auto* set = payload.get_if<history::CapturePolicySet>())
    out["request"] = set->update_request ? capture_policy_update_request_json(*set->update_request) : json(nullptr);
  if (const auto* restored = payload.get_if<history::WorkspacePathRestored>()) out["path"] = path_json(restored->path);
  return out;
}

json event_json(const ledger::EventView& view) {
  json out = event_heading_json(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id,
                                view.run_id);
  // The full form lists every parent id; the summary form below writes a bounded collection under
  // the same key, so a reader must know which form it has.
  out["parents"] = id_texts_json(view.parents);
  out["payload"] = event_payload_json(view.payload);
  return out;
}

json event_summary_json(const ledger::EventSummaryView& view) {
  json out = event_heading_json(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id,
                                view.run_id);
  out["parents"] = summary_collection_json(view.parents);
  // A payload that is present wins, and the truncation flag is not consulted then. The mark is
  // written as true or left out, never as false.
  if (view.payload)
    out["payload"] = event_payload_json(*view.payload);
  else if (view.payload_truncated)
    out["payload_truncated"] = true;
  return out;
}

}  // namespace quorl::cli
