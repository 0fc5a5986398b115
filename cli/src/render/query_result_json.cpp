/*
 * Builds the JSON document of a query result and its one-line summary. The top-level function
 * encodes the next cursor first, the step that can fail, and then assembles bounds, items, page,
 * selector, snapshot and usage. Each item passes through one item function, which hands the record
 * variant to a builder for its type; those builders share helpers for bounded collections,
 * optional values and entity references. No state is kept between calls, and each builder reads
 * just the view it is given.
 */
#include "render/query_result_json.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "history/json.hpp"
#include "ledger/views/capture.hpp"
#include "origin/query_path.hpp"
#include "render/agent_query_json.hpp"
#include "render/checkpoint_json.hpp"
#include "render/diff_json.hpp"
#include "render/evidence_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/log_json.hpp"
#include "render/projection_document.hpp"
#include "render/selection_json.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"

namespace quorl::cli {

using nlohmann::json;
namespace aq = agent_query;

namespace {

// Gives Run and Candidate records the same shape for their exact result Evidence: each kept view
// is written in full by evidence_json, and bounded_collection_json adds the wrapping.
json evidence_collection_json(const aq::BoundedList<ledger::EvidenceView>& evidence) {
  return bounded_collection_json(evidence, [](const ledger::EvidenceView& v) { return evidence_json(v); });
}

// The candidate projection is optional for a Run, whereas a Candidate record requires it. Writing
// json(nullptr) gives both arms of the conditional the type json.
json run_record_json(const aq::AgentRunQueryView& r) {
  return json{{"candidate", r.candidate ? agent_candidate_projection_json(*r.candidate) : json(nullptr)},
              {"exact_result_evidence", evidence_collection_json(r.exact_result_evidence)},
              {"run", history_json(r.run)}};
}

json candidate_record_json(const aq::AgentCandidateQueryView& r) {
  return json{{"candidate", agent_candidate_projection_json(r.candidate)},
              {"exact_result_evidence", evidence_collection_json(r.exact_result_evidence)}};
}

// Two sources are joined here: the associated Runs and history_visible belong to the record and
// stay at the outer level, while everything inside "checkpoint" comes from the projection c.
json checkpoint_record_json(const aq::AgentCheckpointRecord& r) {
  const aq::AgentCheckpointProjection& c = r.checkpoint;
  return json{
      {"associated_run_ids", summary_collection_json(r.associated_run_ids)},
      {"checkpoint",
       json{{"capture_records", bounded_collection_json(c.capture_records,
                                                        [](const ledger::CheckpointCaptureView& v) {
                                                          // The ledger's own renderer supplies the envelope
                                                          // form of the mutation; using the payload renderer's
                                                          // mutation_json here would change the document's
                                                          // shape.
                                                          return ledger::checkpoint_capture_json(v);
                                                        })},
            {"checkpoint_id", c.checkpoint_id.to_string()},
            {"parents", summary_collection_json(c.parents)},
            {"root_tree_id", c.root_tree_id.to_string()},
            {"stats", materialize_stats_json(c.stats)}}},
      {"history_visible", r.history_visible}};
}

// The keys inside "payload" depend on the Event's type, since event_payload_json chooses them by
// payload type. A reader therefore needs "event_type" to interpret the payload; some types even
// share the same keys.
json event_record_json(const aq::AgentEventQueryView& e) {
  return json{{"actor_id", e.actor_id.to_string()},
              {"change_id", optional_id_json(e.change_id)},
              {"event_id", e.event_id.to_string()},
              {"event_type", std::string(history::as_str(e.event_type))},
              {"parents", summary_collection_json(e.parents)},
              {"payload", event_payload_json(e.payload)},
              {"run_id", optional_id_json(e.run_id)},
              {"timestamp", e.timestamp}};
}

// Serves every list-like field of a decision, whatever its item type: selection_item_json is
// resolved for each T. State and reason stand beside the values, so an empty list can be read
// together with the state that goes with it.
template <class T>
json selection_field_query_json(const aq::AgentSelectionFieldQueryView<T>& f) {
  return json{{"reason", optional_json(f.reason)},
              {"state", std::string(ledger::as_str(f.state))},
              {"values", bounded_collection_json(f.values, [](const T& v) { return selection_item_json(v); })}};
}

// The five selection fields share one shape through selection_field_query_json. The mutation is
// converted by json(*d.mutation), that is by the type's own conversion, and not by mutation_json
// as in Event payloads; the two give different documents and are not interchangeable.
json decision_record_json(const aq::AgentDecisionQueryView& d) {
  return json{{"acceptance_event_id", d.acceptance_event_id.to_string()},
              {"accepted_at", d.accepted_at},
              {"change_id", d.change_id.to_string()},
              {"criteria", selection_field_query_json(d.criteria)},
              {"decision_actor_id", d.decision_actor_id.to_string()},
              {"evaluated_candidates", selection_field_query_json(d.evaluated_candidates)},
              {"evidence", selection_field_query_json(d.evidence)},
              {"mutation", d.mutation ? json(*d.mutation) : json(nullptr)},
              {"observed_candidates", selection_field_query_json(d.observed_candidates)},
              {"previous_main_event_id", optional_id_json(d.previous_main_event_id)},
              {"rationales", selection_field_query_json(d.rationales)},
              {"selected_candidate_run_id", d.selected_candidate_run_id.to_string()},
              {"selection_decision_id", optional_id_json(d.selection_decision_id)},
              {"target_checkpoint_id", d.target_checkpoint_id.to_string()}};
}

// The Checkpoint, path and state are present in every record. The basis, change, entry and
// supporting Event are tested separately, so one of them can be null while the others are set.
json path_record_json(const aq::AgentPathQueryView& p) {
  return json{{"basis_checkpoint_id", optional_id_json(p.basis_checkpoint_id)},
              {"change", p.change ? diff_entry_json(*p.change) : json(nullptr)},
              {"checkpoint_id", p.checkpoint_id.to_string()},
              {"entry", p.entry ? entry_state_json(*p.entry) : json(nullptr)},
              {"path", query_path_json(p.path)},
              {"state", std::string(aq::as_str(p.state))},
              {"supporting_event_id", optional_id_json(p.supporting_event_id)}};
}

// Has one lambda per alternative and no generic fallback, so a new record type without a matching
// case stops the build instead of being written wrongly. The result is the bare body;
// agent_query_item_json puts the kind word next to it.
json record_body_json(const aq::AgentQueryRecord& record) {
  return std::visit(Overloaded{
                        [](const ledger::ChangeView& v) { return history_json(v); },
                        [](const aq::AgentRunQueryView& v) { return run_record_json(v); },
                        [](const aq::AgentCheckpointRecord& v) { return checkpoint_record_json(v); },
                        [](const aq::AgentEventQueryView& v) { return event_record_json(v); },
                        [](const aq::AgentCandidateQueryView& v) { return candidate_record_json(v); },
                        [](const ledger::EvidenceView& v) { return evidence_json(v); },
                        [](const aq::AgentDecisionQueryView& v) { return decision_record_json(v); },
                        [](const aq::AgentPathQueryView& v) { return path_record_json(v); },
                        [](const ledger::CanonicalRefView& v) { return canonical_ref_json(v); },
                    },
                    record);
}

// Both ends are written as complete entity references, so an edge can be read apart from the item
// that lists it. Swapping "from" and "to" would reverse the meaning of the relation.
json relation_json(const aq::AgentRelationV1& r) {
  return json{{"classification", claim_classification_json(r.classification)},
              {"from", agent_entity_ref_json(r.from)},
              {"relation", std::string(aq::as_str(r.relation))},
              {"to", agent_entity_ref_json(r.to)}};
}

// Writes the limits once for the whole result, as plain values. What was actually loaded or
// examined is reported separately under "usage".
json bounds_json(const aq::AgentQueryBounds& b) {
  return json{{"maximum_candidate_evidence_ids", b.maximum_candidate_evidence_ids},
              {"maximum_causal_tips", b.maximum_causal_tips},
              {"maximum_checkpoint_associated_run_ids", b.maximum_checkpoint_associated_run_ids},
              {"maximum_checkpoint_capture_records", b.maximum_checkpoint_capture_records},
              {"maximum_checkpoint_parents", b.maximum_checkpoint_parents},
              {"maximum_checkpoint_tree_entries_examined", b.maximum_checkpoint_tree_entries_examined},
              {"maximum_decision_items_per_field", b.maximum_decision_items_per_field},
              {"maximum_event_parents", b.maximum_event_parents},
              {"maximum_event_payload_items", b.maximum_event_payload_items},
              {"maximum_exact_result_evidence", b.maximum_exact_result_evidence},
              {"maximum_history_events", b.maximum_history_events},
              {"maximum_relation_edges_per_item", b.maximum_relation_edges_per_item},
              {"maximum_total_relation_edges", b.maximum_total_relation_edges}};
}

}  // namespace

// Most references carry an id and reduce to its text through the generic lambda. A path has none,
// so its own lambda wins overload resolution and writes the Checkpoint ID with the path, after
// wrapping the raw path bytes in a QueryPath. A new reference type compiles without changes here
// if it has an id with to_string().
json agent_entity_ref_json(const aq::AgentEntityRef& ref) {
  json value = std::visit(Overloaded{
                              [](const aq::PathRef& p) {
                                return json{{"checkpoint_id", p.checkpoint_id.to_string()},
                                            {"path", query_path_json(origin::QueryPath::from_bytes(p.path))}};
                              },
                              [](const auto& r) { return json(r.id.to_string()); },
                          },
                          ref.value());
  return json{{"entity", std::string(ref.entity())}, {"value", std::move(value)}};
}

// The inner kind word and the body both derive from item.record, so they agree with each other.
// The outer "entity" is the reference to the item, a different value under the same key name.
json agent_query_item_json(const aq::AgentQueryItem& item) {
  return json{{"classification", claim_classification_json(item.classification)},
              {"entity", agent_entity_ref_json(item.entity)},
              {"field_classifications", field_classifications_json(item.field_classifications)},
              {"record", json{{"entity", std::string(aq::record_kind(item.record))},
                              {"record", record_body_json(item.record)}}},
              {"relations", array_of(item.relations, relation_json)}};
}

// Parses the compact text back, so the selector's members are defined in one place and a change to
// compact_json shows up here as well. That text must be valid JSON, because json::parse throws
// otherwise.
json agent_selector_json(const aq::AgentSelectorV1& selector) { return json::parse(aq::compact_json(selector)); }

Result<json> agent_query_document_json(const aq::AgentQueryResult& result) {
  // Remains null when the page has no next cursor. If encoding fails, QUORL_TRY returns the error
  // at once, before any of the document is built.
  json next_cursor = nullptr;
  if (result.page.next_cursor) next_cursor = QUORL_TRY(selector::encode_cursor(*result.page.next_cursor));
  // The digest is computed from the selector itself and not from the JSON written beside it.
  // next_cursor is moved into the page, so it must not be read after this statement.
  json document{{"bounds", bounds_json(result.bounds)},
                {"document_kind", "quorl.query_result"},
                {"items", array_of(result.items, agent_query_item_json)},
                {"page", json{{"limit", result.page.limit},
                              {"matched", result.page.matched},
                              {"next_cursor", std::move(next_cursor)},
                              {"returned", result.page.returned}}},
                {"query_language_version", result.query_language_version},
                {"selector", agent_selector_json(result.selector)},
                {"selector_digest_hex", selector::selector_digest(result.selector)},
                {"snapshot", query_snapshot_json(result.snapshot)},
                {"usage", json{{"checkpoint_tree_entries_examined", result.usage.checkpoint_tree_entries_examined},
                               {"history_events_loaded", result.usage.history_events_loaded}}}};
  // Added afterwards because the initializer list above would have to write a value for the key in
  // every case. The late insertion does not disturb the order: nlohmann's default object sorts its
  // keys, which places this one between "document_kind" and "items".
  if (result.history_validation) document["history_validation"] = history_validation_json(*result.history_validation);
  return document;
}

// Reads the counts and the fingerprint straight from the result, so it needs no document and no
// cursor encoding. With 20 returned and 45 matched, the line starts "20 of 45 matching item(s)".
std::string display_agent_query(const aq::AgentQueryResult& result) {
  return format("{} of {} matching item(s) at {}", result.page.returned, result.page.matched,
                result.snapshot.event_set_fingerprint);
}

}  // namespace quorl::cli
