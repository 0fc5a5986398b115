/*
 * Renders operations, and the results of checking, restoring or compensating them, as JSON trees.
 * The builders nest: a restore result holds a whole operation, which holds its summary, its effect
 * and two logical states, and a logical state hands its records to renderers declared in other
 * headers. An absent record becomes null and keeps its key, so the shape does not depend on the
 * data. The functions share no state, and nlohmann::json sorts object keys, so the order of the
 * initialisers does not affect the output.
 */
#include "render/operation_json.hpp"

#include <string>

#include "history/json.hpp"
#include "render/coordination_json.hpp"
#include "render/evidence_json.hpp"
#include "render/integration_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/provenance_json.hpp"
#include "render/log_json.hpp"
#include "render/selection_json.hpp"
#include "render/workspace_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

json id_list_json(const std::vector<id::ObjectId>& ids) {
  // Starting from json::array() matters for an empty list: a default-constructed json is null,
  // while this gives []. The order of the ids is kept.
  json out = json::array();
  for (const id::ObjectId& id : ids) out.push_back(id.to_string());
  return out;
}

// A present record through its renderer, else null.
template <class View, class Render>
json record_json(const std::optional<View>& view, Render render) {
  // The explicit json(nullptr) gives both branches one type. The renderer runs only on a present
  // record, so it needs no handling of absence itself.
  return view ? render(*view) : json(nullptr);
}

}  // namespace

json operation_summary_json(const ledger::OperationSummaryView& view) {
  // The semantic type is turned into text by as_str, while the wire type is copied as the view
  // holds it. Optional ids and optional plain values go through different helpers because an id
  // must first become text.
  return json{{"actor_id", view.actor_id.to_string()},
              {"change_id", optional_id_json(view.change_id)},
              {"compensates_operation_id", optional_id_json(view.compensates_operation_id)},
              {"generation", std::string(ledger::as_str(view.generation))},
              {"idempotency_key", optional_json(view.idempotency_key)},
              {"operation_id", view.operation_id.to_string()},
              {"parents", id_list_json(view.parents)},
              {"request_digest_hex", optional_json(view.request_digest_hex)},
              {"retry_safe", view.retry_safe},
              {"run_id", optional_id_json(view.run_id)},
              {"semantic_event_type", std::string(history::as_str(view.semantic_event_type))},
              {"timestamp", view.timestamp},
              {"wire_event_type", view.wire_event_type}};
}

json operation_logical_json(const ledger::OperationLogicalView& view) {
  // A generic lambda stands in for history_json so that one argument serves the actor, the change
  // and the run: the call is resolved for the type of each record when record_json uses it.
  auto history = [](const auto& v) { return history_json(v); };
  return json{{"actor", record_json(view.actor, history)},
              {"canonical_main", record_json(view.canonical_main, canonical_ref_json)},
              {"causal_cut", id_list_json(view.causal_cut)},
              {"change", record_json(view.change, history)},
              {"checkpoint_capture", record_json(view.checkpoint_capture, capture_record_json)},
              {"context_manifest", record_json(view.context_manifest, context_manifest_json)},
              {"event_count", view.event_count},
              {"evidence", record_json(view.evidence, evidence_json)},
              {"integration", record_json(view.integration, integration_json)},
              {"intent_reservation", record_json(view.intent_reservation, intent_reservation_json)},
              {"lease", record_json(view.lease, lease_json)},
              {"rationale", record_json(view.rationale, rationale_json)},
              {"run", record_json(view.run, history)},
              {"selection", record_json(view.selection, selection_json)},
              {"tag", record_json(view.tag, tag_json)},
              {"workspace_restore", record_json(view.workspace_restore, workspace_restore_view_json)}};
}

json operation_json(const ledger::OperationView& view) {
  // Both states go through the same renderer and so carry the same keys, which lets a reader
  // compare before and after key by key.
  return json{{"after", operation_logical_json(view.after)},
              {"before", operation_logical_json(view.before)},
              {"effect", event_payload_json(view.effect)},
              {"summary", operation_summary_json(view.summary)}};
}

json operation_list_json(const ledger::OperationListView& list) {
  json operations = json::array();
  for (const ledger::OperationSummaryView& summary : list.operations)
    operations.push_back(operation_summary_json(summary));
  // The cursor is taken from the view and not worked out from the last row, so paging is decided
  // before this point. An empty page still writes an empty array.
  return json{{"next_cursor", optional_id_json(list.next_cursor)}, {"operations", std::move(operations)}};
}

json operation_preflight_json(const ledger::OperationPreflightView& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"execution_revalidates_under_lock", view.execution_revalidates_under_lock},
              {"existing_operation_id", optional_id_json(view.existing_operation_id)},
              {"idempotency_key", view.idempotency_key},
              {"request_digest_hex", view.request_digest_hex},
              {"semantic_event_type", std::string(history::as_str(view.semantic_event_type))},
              {"state", std::string(ledger::as_str(view.state))},
              {"writes_performed", view.writes_performed}};
}

json operation_restore_json(const ledger::OperationRestoreOutcome& outcome) {
  // The restored operation is embedded in full, with both of its logical states, and not as an id.
  // A key added to operation_json therefore shows up in this document too.
  return json{{"index_rebuilt", outcome.index_rebuilt},
              {"operation", operation_json(outcome.operation)},
              {"state", std::string(ledger::as_str(outcome.state))}};
}

json operation_compensation_json(const ledger::OperationCompensationOutcome& outcome) {
  // Converted once and written under two keys below, so compensation_operation_id and operation_id
  // hold identical text. The operation undone is the separate source_operation_id.
  const std::string compensation = outcome.compensation_operation_id.to_string();
  return json{{"actor_id", outcome.actor_id.to_string()},
              {"compensation_operation_id", compensation},
              {"effect", std::string(ledger::as_str(outcome.effect))},
              {"integration", record_json(outcome.integration, integration_json)},
              {"intent_reservation", record_json(outcome.intent_reservation, intent_reservation_json)},
              {"lease", record_json(outcome.lease, lease_json)},
              {"operation_id", compensation},
              {"replayed", outcome.replayed},
              {"source_operation_id", outcome.source_operation_id.to_string()}};
}

}  // namespace quorl::cli
