/*
 * Builds the JSON tree of a drift report from the bottom up, and a one-line text from its summary
 * counts. declared_observed_drift_json is the root: it hands each nested record to a small
 * function of its own and each detail list to details_json, which applies the renderer it is given
 * to the items. Numbers, flags and counts are copied from the report, so a wrong value has its
 * cause before this step. Keys are written here in alphabetical order, but nlohmann::json sorts
 * object keys itself, so moving a line does not change the document. No state is kept between
 * calls.
 */
#include "render/drift_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text_format.hpp"
#include "history/json.hpp"
#include "render/agent_query_json.hpp"
#include "render/diff_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/projection_document.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// Forwards to the public function defined below, so the scopes of an intent, a lease and an
// unmatched declaration all take one form.
json scope_json(const drift::PathScopeView& scope) { return path_scope_view_json(scope); }

// Wraps any bounded list of the report, whatever its item type; render turns one item into JSON.
// The counts come from the list and are not worked out from the items: a list holding 2 items with
// returned 2, total 5 and truncated true is written with exactly those values.
template <class T, class Render>
json details_json(const drift::BoundedDriftDetails<T>& list, Render render) {
  // Starts as an array because a default json is null: with no continuation the loop adds nothing,
  // and the key would otherwise hold null in place of [].
  json continuation = json::array();
  for (const drift::RunDriftContinuation c : list.continuation) continuation.push_back(std::string(drift::as_str(c)));
  // nlohmann reads a braced list as an object only while every element is a pair whose first part
  // is a string. One element of another shape would turn the whole result into an array.
  return json{{"continuation", std::move(continuation)},
              {"items", array_of(list.items, render)},
              {"returned", list.returned},
              {"total", list.total},
              {"truncated", list.truncated}};
}

// Parentheses matter here: json{...} around a single string would build a one-element array. As a
// template taking any id type, the function cannot be passed by its bare name to details_json,
// which is why the callers wrap it in a lambda.
json id_text(const auto& id) { return json(id.to_string()); }

// The association event and the observation time may be missing and are then null, while the
// checkpoint is always written as text.
json observation_json(const drift::RunDriftObservation& o) {
  return json{{"association", std::string(drift::as_str(o.association))},
              {"association_event_id", optional_id_json(o.association_event_id)},
              {"checkpoint_id", o.checkpoint_id.to_string()},
              {"classification", claim_classification_json(o.classification)},
              {"observed_at", optional_json(o.observed_at)}};
}

// One changed path. The states before and after are each optional, so either side can be null. The
// two lists of matching ids are bounded lists of their own with separate counts and truncation, so
// a path can show all its lease ids while its intent ids are cut short.
json path_json_of(const drift::RunDriftPath& p) {
  return json{{"after", optional_state_json(p.after)},
              {"before", optional_state_json(p.before)},
              {"change", std::string(diff::as_str(p.change))},
              {"classification", claim_classification_json(p.classification)},
              {"coverage", std::string(drift::as_str(p.coverage))},
              {"field_classifications", field_classifications_json(p.field_classifications)},
              {"matching_intent_reservation_ids",
               details_json(p.matching_intent_reservation_ids, [](const auto& id) { return id_text(id); })},
              {"matching_lease_ids", details_json(p.matching_lease_ids, [](const auto& id) { return id_text(id); })},
              {"path", query_path_json(p.path)}};
}

// Carries two classifications, one for the declaration and one for its state, which must not be
// merged. An intent has a list of path scopes, where a lease has a single one.
json intent_json(const drift::DriftIntentDeclaration& d) {
  return json{{"declaration_classification", claim_classification_json(d.declaration_classification)},
              {"intent_reservation_id", d.intent_reservation_id.to_string()},
              {"latest_event_id", d.latest_event_id.to_string()},
              {"operation", d.operation},
              {"path_scopes", array_of(d.path_scopes, scope_json)},
              {"reservation_event_id", d.reservation_event_id.to_string()},
              {"state_classification", claim_classification_json(d.state_classification)},
              {"status", std::string(ledger::as_str(d.status))},
              {"summary", d.summary},
              {"tags", d.tags}};
}

// Only the release time is optional here, and a null there means the view holds none. The mode is
// named by the lease module and the status by the ledger module, so the two as_str calls are not
// interchangeable.
json lease_json_of(const drift::DriftLeaseDeclaration& d) {
  return json{{"acquired_at", d.acquired_at},
              {"acquisition_event_id", d.acquisition_event_id.to_string()},
              {"declaration_classification", claim_classification_json(d.declaration_classification)},
              {"expires_at", d.expires_at},
              {"latest_event_id", d.latest_event_id.to_string()},
              {"lease_id", d.lease_id.to_string()},
              {"mode", std::string(lease::as_str(d.mode))},
              {"released_at", optional_json(d.released_at)},
              {"scope", scope_json(d.scope)},
              {"state_classification", claim_classification_json(d.state_classification)},
              {"status", std::string(ledger::as_str(d.status))}};
}

// The id stands under one key whatever the kind of declaration, so a reader needs "kind" beside it
// to know what the id refers to.
json unmatched_json(const drift::UnmatchedPathDeclaration& u) {
  return json{{"classification", claim_classification_json(u.classification)},
              {"declaration_id", u.declaration_id.to_string()},
              {"kind", std::string(drift::as_str(u.kind))},
              {"scope", scope_json(u.scope)}};
}

// Both spellings of the target are kept, the value and its normalized form. The assessment has a
// classification separate from that of the declaration it is about.
json logical_target_json(const drift::DriftLogicalTarget& t) {
  return json{{"assessment", std::string(drift::as_str(t.assessment))},
              {"assessment_classification", claim_classification_json(t.assessment_classification)},
              {"declaration_classification", claim_classification_json(t.declaration_classification)},
              {"intent_reservation_id", t.intent_reservation_id.to_string()},
              {"reason", t.reason},
              {"target", json{{"normalized", t.target.normalized}, {"value", t.target.value}}}};
}

// These counts are taken from the summary and not from the detail lists, which can be truncated;
// counting the items of a list may give a smaller number.
json summary_json(const drift::RunDriftSummary& s) {
  return json{{"changed_paths", s.changed_paths},
              {"changed_with_intent_scope", s.changed_with_intent_scope},
              {"changed_with_lease_scope", s.changed_with_lease_scope},
              {"changed_without_path_declaration", s.changed_without_path_declaration},
              {"opaque_logical_targets_not_compared", s.opaque_logical_targets_not_compared},
              {"unmatched_intent_scopes", s.unmatched_intent_scopes},
              {"unmatched_lease_scopes", s.unmatched_lease_scopes}};
}

// Writes the limits carried by the report, so a reader can set them against the figures in
// "usage".
json bounds_json(const drift::RunDriftBounds& b) {
  // The order of this array is itself information: it repeats the report's allocation order and
  // must not be sorted.
  json order = json::array();
  for (const drift::RunDriftDetailKind kind : b.detail_allocation_order) order.push_back(std::string(drift::as_str(kind)));
  return json{{"default_detail_limit", b.default_detail_limit},
              {"detail_allocation_order", std::move(order)},
              {"maximum_causal_tips", b.maximum_causal_tips},
              {"maximum_changed_paths_examined", b.maximum_changed_paths_examined},
              {"maximum_comparison_work", b.maximum_comparison_work},
              {"maximum_detail_limit", b.maximum_detail_limit},
              {"maximum_history_events", b.maximum_history_events},
              {"maximum_matching_ids_per_path", b.maximum_matching_ids_per_path},
              {"maximum_tree_entries_examined", b.maximum_tree_entries_examined}};
}

// What the report says was used, including the detail limit that was requested; the default and
// maximum limits stand in "bounds".
json usage_json(const drift::RunDriftUsage& u) {
  return json{{"causal_tips", u.causal_tips},
              {"changed_paths_examined", u.changed_paths_examined},
              {"comparison_work", u.comparison_work},
              {"detail_budget_remaining", u.detail_budget_remaining},
              {"detail_items_returned", u.detail_items_returned},
              {"history_events_loaded", u.history_events_loaded},
              {"logical_targets_examined", u.logical_targets_examined},
              {"matching_intent_ids_returned", u.matching_intent_ids_returned},
              {"matching_lease_ids_returned", u.matching_lease_ids_returned},
              {"path_declarations_examined", u.path_declarations_examined},
              {"requested_detail_limit", u.requested_detail_limit},
              {"tree_entries_examined", u.tree_entries_examined}};
}

}  // namespace

// Has external linkage, unlike the helpers above, because the header offers it to other renderers;
// a change of form here reaches them as well as the drift document.
json path_scope_view_json(const drift::PathScopeView& scope) {
  return json{{"kind", std::string(lease::as_str(scope.kind))}, {"path", query_path_json(scope.path)}};
}

// Two versions stand side by side: "report_version" comes from the report, while "version" is the
// literal 1 set here for the document's own form. Both arms of the observation choice are json, so
// a report without one gets null under a key that is still present.
json declared_observed_drift_json(const drift::RunDriftReport& r) {
  return json{
      {"advisory_only", r.advisory_only},
      {"bounds", bounds_json(r.bounds)},
      {"changed_paths", details_json(r.changed_paths, path_json_of)},
      {"document_kind", kDeclaredObservedDriftDocumentKind},
      {"intent_declarations", details_json(r.intent_declarations, intent_json)},
      {"lease_declarations", details_json(r.lease_declarations, lease_json_of)},
      {"logical_targets", details_json(r.logical_targets, logical_target_json)},
      {"observation", r.observation ? observation_json(*r.observation) : json(nullptr)},
      {"policy_verdict", optional_json(r.policy_verdict)},
      {"report_version", r.report_version},
      {"run", history_json(r.run)},
      {"snapshot", query_snapshot_json(r.snapshot)},
      {"summary", summary_json(r.summary)},
      {"unmatched_path_declarations", details_json(r.unmatched_path_declarations, unmatched_json)},
      {"usage", usage_json(r.usage)},
      {"version", 1},
  };
}

// Reads the summary, so the line stays right when the list of changed paths is truncated. With 3
// changed paths and 1 undeclared it gives "3 changed path(s); 1 without declared path scope".
std::string display_run_drift(const drift::RunDriftReport& r) {
  return format("{} changed path(s); {} without declared path scope", r.summary.changed_paths,
                r.summary.changed_without_path_declaration);
}

}  // namespace quorl::cli
