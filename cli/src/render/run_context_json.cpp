/*
 * Builds the run context documents from packets that are already complete. Each version function
 * starts from a document, lets one shared routine write the nine common sections, and then adds
 * the keys that belong to its version; version 3 starts from the finished version 2 document. The
 * private helpers each render one record, and lists are made by passing such a helper as the item
 * renderer. Counts, limits and truncation flags are copied from the packet, never derived from the
 * arrays written beside them, so whoever fills the packet must keep them consistent.
 */
#include "render/run_context_json.hpp"

#include <nlohmann/json.hpp>

#include "history/json.hpp"
#include "render/agent_query_json.hpp"
#include "render/drift_json.hpp"
#include "render/evidence_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/working_copy_json.hpp"
#include "render/workspace_recovery_json.hpp"

namespace quorl::cli {

using nlohmann::json;
using namespace run_context;

namespace {

// Narrows bounded_collection_json to this module's bounded list type; `item` is the function that
// renders one element.
template <class T, class Item>
json bounded_json(const RunContextBoundedList<T>& list, Item item) {
  return bounded_collection_json(list, item);
}

// Gives plain strings the callable form bounded_json expects; the tags of an intent overlap use
// it.
json text_json(const std::string& text) { return json(text); }

// Shared by the attempt list and the run list, so both name their derivation in the same form.
json algorithm_json(const agent_query::DerivedAlgorithm& algorithm) {
  return json{{"name", algorithm.name}, {"version", algorithm.version}};
}

// The Run is optional and is dereferenced only behind the check; the actor, change and base
// checkpoint are required members and are rendered unconditionally.
json subject_json(const RunContextSubject& subject) {
  return json{{"actor", history_json(subject.actor)},
              {"base_checkpoint_id", subject.base_checkpoint_id.to_string()},
              {"change", history_json(subject.change)},
              {"kind", std::string(as_str(subject.kind))},
              {"run", subject.run ? history_json(*subject.run) : json(nullptr)}};
}

// The classification is written even when there is no ref, so a null "value" still arrives with
// its claim.
json main_json(const RunContextMain& main) {
  return json{{"classification", claim_classification_json(main.classification)},
              {"value", main.value ? canonical_ref_json(*main.value) : json(nullptr)}};
}

// An absent transition count prints as null, which differs from a count of 0: 0 is a known
// distance, null is none given. The main checkpoint is likewise null when absent.
json base_state_json(const RunBaseState& state) {
  return json{{"base_checkpoint_id", state.base_checkpoint_id.to_string()},
              {"canonical_transitions_behind", optional_json(state.canonical_transitions_behind)},
              {"classification", claim_classification_json(state.classification)},
              {"main_checkpoint_id", optional_id_json(state.main_checkpoint_id)},
              {"relation", std::string(as_str(state.relation))}};
}

// Starts from json::array() because a default-constructed json is null; with no reasons the result
// must be []. Order and duplicates are kept as given. Attempts and relevant Runs both use it.
json reasons_json(const std::vector<AttemptRelevanceReason>& reasons) {
  json out = json::array();
  for (const AttemptRelevanceReason reason : reasons) out.push_back(std::string(as_str(reason)));
  return out;
}

// The list form of version 1 only. Run, candidate and evidence are nested under "attempt", with
// the classification and reasons beside that object; relevant_run_json puts the same kinds of data
// on one level.
json relevant_attempts_json(const RelevantAttemptList& list) {
  json attempts = json::array();
  for (const RelevantAttempt& attempt : list.attempts) {
    const RunContextAttemptView& view = attempt.attempt;
    attempts.push_back(json{
        {"attempt",
         json{{"candidate", view.candidate ? agent_candidate_projection_json(*view.candidate) : json(nullptr)},
              {"exact_result_evidence", bounded_json(view.exact_result_evidence, evidence_json)},
              {"run", history_json(view.run)}}},
        {"classification", claim_classification_json(attempt.classification)},
        {"reasons", reasons_json(attempt.reasons)}});
  }
  // `attempts` is moved into the result and must not be read after this point. "returned" comes
  // from the list and is not the size of the array just built.
  return json{{"algorithm", algorithm_json(list.algorithm)},
              {"attempts", std::move(attempts)},
              {"returned", list.returned},
              {"total_matches", list.total_matches},
              {"truncated", list.truncated}};
}

// Has the same outer keys as the attempt list except "runs" for "attempts". The items are rendered
// by the public relevant_run_json, so a Run printed alone and a Run in this list have the same
// form.
json relevant_runs_json(const RelevantRunList& list) {
  return json{{"algorithm", algorithm_json(list.algorithm)},
              {"returned", list.returned},
              {"runs", array_of(list.runs, relevant_run_json)},
              {"total_matches", list.total_matches},
              {"truncated", list.truncated}};
}

// "scope" is a single scope and "matching_scopes" a bounded list, but both use
// path_scope_view_json, so a reader can parse them alike. The mode and status texts come from the
// lease and ledger modules; renaming a value there changes this document.
json lease_overlap_json(const RunLeaseOverlap& overlap) {
  return json{{"actor_id", overlap.actor_id.to_string()},
              {"change_id", overlap.change_id.to_string()},
              {"classification", claim_classification_json(overlap.classification)},
              {"expires_at", overlap.expires_at},
              {"latest_event_id", overlap.latest_event_id.to_string()},
              {"lease_id", overlap.lease_id.to_string()},
              {"matching_scopes", bounded_json(overlap.matching_scopes, path_scope_view_json)},
              {"mode", std::string(lease::as_str(overlap.mode))},
              {"run_id", overlap.run_id.to_string()},
              {"scope", path_scope_view_json(overlap.scope)},
              {"status", std::string(ledger::as_str(overlap.status))}};
}

// The reasons are collected in a loop of their own because they are a ledger enumeration, not the
// AttemptRelevanceReason that reasons_json accepts.
json intent_overlap_json(const RunIntentOverlap& overlap) {
  json reasons = json::array();
  for (const ledger::IntentOverlapReason reason : overlap.reasons) reasons.push_back(std::string(ledger::as_str(reason)));
  // Keeps the normalized form next to the value it belongs to, so neither has to be worked out
  // from the other.
  const auto target_json = [](const ledger::IntentTargetView& target) {
    return json{{"normalized", target.normalized}, {"value", target.value}};
  };
  return json{{"actor_id", overlap.actor_id.to_string()},
              {"change_id", overlap.change_id.to_string()},
              {"classification", claim_classification_json(overlap.classification)},
              {"intent_reservation_id", overlap.intent_reservation_id.to_string()},
              {"latest_event_id", overlap.latest_event_id.to_string()},
              {"operation", overlap.operation},
              {"path_scopes", bounded_json(overlap.path_scopes, path_scope_view_json)},
              {"reasons", std::move(reasons)},
              {"run_id", overlap.run_id.to_string()},
              {"status", std::string(ledger::as_str(overlap.status))},
              {"summary", overlap.summary},
              {"tags", bounded_json(overlap.tags, text_json)},
              {"targets", bounded_json(overlap.targets, target_json)}};
}

// The two overlap lists are plain arrays here, not bounded objects, so any truncation shows only
// in the counts of this record. "total_matches" is copied, not added up from the intent and lease
// totals, and "returned" is not checked against "shared_limit".
json coordination_json(const RunCoordinationContext& context) {
  return json{{"evaluated_at", context.evaluated_at},
              {"intent_overlaps", array_of(context.intent_overlaps, intent_overlap_json)},
              {"intent_state", std::string(as_str(context.intent_state))},
              {"intent_total_matches", context.intent_total_matches},
              {"lease_overlaps", array_of(context.lease_overlaps, lease_overlap_json)},
              {"lease_state", std::string(as_str(context.lease_state))},
              {"lease_total_matches", context.lease_total_matches},
              {"returned", context.returned},
              {"shared_limit", context.shared_limit},
              {"total_matches", context.total_matches},
              {"truncated", context.truncated}};
}

// Being in the list does not by itself mean a transition can run now: "availability" and
// "blocking_codes" must be read with it. The codes and guards are handed to the JSON library as
// they are, so their element types must stay convertible.
json legal_transition_json(const RunLegalTransition& transition) {
  return json{{"availability", std::string(as_str(transition.availability))},
              {"blocking_codes", transition.blocking_codes},
              {"classification", claim_classification_json(transition.classification)},
              {"execution_revalidates_under_lock", transition.execution_revalidates_under_lock},
              {"guards", transition.guards},
              {"transition", transition.transition}};
}

// Counts without items, used where the recovery section summarizes a list; the key set differs
// from a bounded list, which also has "items".
json list_summary_json(const RunContextListSummary& summary) {
  return json{{"returned", summary.returned}, {"total", summary.total}, {"truncated", summary.truncated}};
}

// Lists the maxima together with the two limits the request asked for. Keys are written by hand,
// so a member added to the bounds type does not appear until it gets a line here.
json bounds_json(const RunContextBounds& b) {
  return json{{"maximum_attempt_limit", b.maximum_attempt_limit},
              {"maximum_candidate_evidence_ids_per_attempt", b.maximum_candidate_evidence_ids_per_attempt},
              {"maximum_causal_tips", b.maximum_causal_tips},
              {"maximum_derived_anchors_per_class", b.maximum_derived_anchors_per_class},
              {"maximum_evidence_per_attempt", b.maximum_evidence_per_attempt},
              {"maximum_filesystem_entries_examined", b.maximum_filesystem_entries_examined},
              {"maximum_foreign_mounts", b.maximum_foreign_mounts},
              {"maximum_history_events", b.maximum_history_events},
              {"maximum_matching_scopes_per_overlap", b.maximum_matching_scopes_per_overlap},
              {"maximum_path_scopes_per_overlap", b.maximum_path_scopes_per_overlap},
              {"maximum_relevance_supporting_events", b.maximum_relevance_supporting_events},
              {"maximum_shared_overlap_limit", b.maximum_shared_overlap_limit},
              {"maximum_tags_per_overlap", b.maximum_tags_per_overlap},
              {"maximum_targets_per_overlap", b.maximum_targets_per_overlap},
              {"maximum_total_evidence", b.maximum_total_evidence},
              {"maximum_workspace_candidates", b.maximum_workspace_candidates},
              {"maximum_working_copy_changes", b.maximum_working_copy_changes},
              {"requested_attempt_limit", b.requested_attempt_limit},
              {"requested_shared_overlap_limit", b.requested_shared_overlap_limit}};
}

// Flattens two levels: the counters under `relevance` land beside those of the usage record
// itself. Key names must therefore be unique across both, since a JSON object built from pairs
// keeps just one value for a repeated key.
json usage_json(const RunContextUsage& u) {
  return json{{"attempt_matches", u.relevance.attempt_matches},
              {"attempts_examined", u.relevance.attempts_examined},
              {"attempts_returned", u.relevance.attempts_returned},
              {"candidate_evidence_id_matches", u.relevance.candidate_evidence_id_matches},
              {"candidate_evidence_ids_returned", u.relevance.candidate_evidence_ids_returned},
              {"causal_tips", u.causal_tips},
              {"evidence_matches", u.relevance.evidence_matches},
              {"evidence_returned", u.relevance.evidence_returned},
              {"filesystem_entries_examined", u.filesystem_entries_examined},
              {"foreign_mounts", u.foreign_mounts},
              {"foreign_mounts_returned", u.foreign_mounts_returned},
              {"history_events_loaded", u.history_events_loaded},
              {"intent_overlap_matches", u.intent_overlap_matches},
              {"intent_overlaps_returned", u.intent_overlaps_returned},
              {"lease_overlap_matches", u.lease_overlap_matches},
              {"lease_overlaps_returned", u.lease_overlaps_returned},
              {"normalized_target_anchors", u.normalized_target_anchors},
              {"operation_anchors", u.operation_anchors},
              {"overlap_matches", u.overlap_matches},
              {"overlaps_returned", u.overlaps_returned},
              {"path_scope_anchors", u.path_scope_anchors},
              {"tag_anchors", u.tag_anchors},
              {"target_anchors", u.target_anchors},
              {"workspace_candidates_examined", u.workspace_candidates_examined},
              {"working_copy_changes", u.working_copy_changes},
              {"working_copy_changes_returned", u.working_copy_changes_returned}};
}

// The members every version shares, written into `document`.
void insert_sections(json& document, const RunContextSections& sections) {
  // Assigning by key needs `document` to be an object, and replaces an existing member of the same
  // name. The version functions call this first and then add names that are not among these nine.
  document["base_state"] = base_state_json(sections.base_state);
  document["bounds"] = bounds_json(sections.bounds);
  document["canonical_main"] = main_json(sections.canonical_main);
  document["coordination"] = coordination_json(sections.coordination);
  document["legal_transitions"] = array_of(sections.legal_transitions, legal_transition_json);
  document["recovery"] = run_context_recovery_json(sections.recovery);
  document["snapshot"] = query_snapshot_json(sections.snapshot);
  document["subject"] = subject_json(sections.subject);
  document["usage"] = usage_json(sections.usage);
}

}  // namespace

// The working copy is always rendered, while the workspace is null when there is none. Changes and
// foreign mounts appear at this level only as summaries.
json run_context_recovery_json(const RunRecoveryContext& recovery) {
  // Begins as an empty array so that a recovery without hints prints [] and not null.
  json hints = json::array();
  for (const RunRecoveryHint& hint : recovery.hints)
    hints.push_back(json{{"action", hint.action}, {"code", hint.code}, {"inspect", hint.inspect}});
  return json{{"changes_summary", list_summary_json(recovery.changes_summary)},
              {"classification", claim_classification_json(recovery.classification)},
              {"coherent_with_history_snapshot", recovery.coherent_with_history_snapshot},
              {"foreign_mounts_summary", list_summary_json(recovery.foreign_mounts_summary)},
              {"hints", std::move(hints)},
              {"working_copy", working_copy_status_json(recovery.working_copy)},
              {"workspace", recovery.workspace ? workspace_recovery_json(*recovery.workspace) : json(nullptr)}};
}

// Here "candidate" is a bounded list, whereas a version 1 attempt has one candidate object or
// null; readers of the two forms cannot share that key's parser.
json relevant_run_json(const RelevantRun& run) {
  return json{{"candidate", bounded_json(run.candidate, agent_candidate_projection_json)},
              {"classification", claim_classification_json(run.classification)},
              {"exact_result_evidence", bounded_json(run.exact_result_evidence, evidence_json)},
              {"reasons", reasons_json(run.reasons)},
              {"run", run_summary_json(run.run)}};
}

// Calls insert_sections before adding its own four keys. The "version" literal numbers the
// document; "packet_version" is taken from the packet and may change separately.
json run_context_document_json_v1(const RunContextPacket& packet) {
  json document = json::object();
  insert_sections(document, packet.sections);
  document["document_kind"] = "quorl.run_context";
  document["packet_version"] = packet.packet_version;
  document["relevant_attempts"] = relevant_attempts_json(packet.relevant_attempts);
  document["version"] = 1;
  return document;
}

// The two expansion flags are tested in a fixed order and independently of the detail level. With
// only expand_evidence set and full_detail false, "projection" becomes {"detail": "summary",
// "expanded": ["evidence"], "version": 1}; with neither flag set, "expanded" is [].
json run_context_document_json_v2(const RunContextPacketV2& packet) {
  json expanded = json::array();
  if (packet.projection.expand_candidate) expanded.push_back("candidate");
  if (packet.projection.expand_evidence) expanded.push_back("evidence");
  json document = json::object();
  insert_sections(document, packet.sections);
  document["document_kind"] = "quorl.run_context";
  document["packet_version"] = packet.packet_version;
  // The 1 written here numbers the projection record and is separate from the document's own 2
  // below.
  document["projection"] = json{{"detail", packet.projection.full_detail ? "full" : "summary"},
                                {"expanded", std::move(expanded)},
                                {"version", 1}};
  document["relevant_runs"] = relevant_runs_json(packet.relevant_runs);
  document["version"] = 2;
  return document;
}

// Any change to the version 2 document also changes this one. The inner call has already written
// "version" 2, so the assignment of 3 must follow it; "packet_version" stays that of the inner
// packet.
json run_context_document_json_v3(const RunContextPacketV3& packet) {
  json document = run_context_document_json_v2(packet.packet);
  document["version"] = 3;
  document["history_validation"] = history_validation_json(packet.history_validation);
  return document;
}

}  // namespace quorl::cli
