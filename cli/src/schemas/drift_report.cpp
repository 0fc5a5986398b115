/*
 * Builds the schema of the drift report as one root object plus the definitions it refers to. The
 * row shapes for intents, leases, changed paths, unmatched declarations and logical targets are
 * made first as local values, wrapped by detail_list, and then placed under the root. Names such
 * as "id" and "pathScope" are references by name, so the definitions map travels alongside and is
 * joined to the root in the last step.
 */
#include "schemas/drift_report.hpp"

#include <cstdint>
#include <utility>

#include "schemas/run_context.hpp"

namespace quorl::schemas {

namespace {

// The drift bounds the capabilities document publishes: the causal tips of
// the snapshot, the shared detail limit, and the IDs listed per path.
constexpr std::uint64_t kCausalTips = 128;
// The schema applies this ceiling to each of the five report lists on its own; that the lists draw
// on one shared budget is not expressed by the per-list bounds.
constexpr std::uint64_t kDetailMaximum = 1000;
// Counts separately for the intent IDs and the lease IDs of a path, so one changed path can list
// up to 128 IDs.
constexpr std::uint64_t kMatchingIdsPerPath = 64;


// Uses the maximum twice, as the ceiling of "returned" and as the bound of "items", so that the
// two agree. "total" has no ceiling because it also counts what was cut: with a maximum of 1000, a
// list of 2500 reports total 2500 and returned 1000. The schema does not compare the members with
// each other, so whatever writes the report must keep "returned", "truncated" and the items in
// step.
Json detail_list(Json item, std::uint64_t maximum) {
  // The bound 3 is the number of names in the enum, and names may not repeat; a fourth listing
  // needs a higher bound too.
  Json continuation = bounded_array(enum_schema({"checkpoint_diff", "intent_list", "lease_list"}), 3);
  continuation["uniqueItems"] = true;
  return object_schema({"total", "returned", "truncated", "continuation", "items"},
                       {{"total", uint_schema()},
                        {"returned", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", maximum}}},
                        {"truncated", type_of("boolean")},
                        {"continuation", std::move(continuation)},
                        {"items", bounded_array(std::move(item), maximum)}});
}

// The order in which the shared detail limit is handed out: exactly these
// five, in this order.
Json allocation_order() {
  // Each position gets its own constant, so the same five names in another order do not validate.
  Json kinds = Json::array();
  for (const char* kind :
       {"changed_path", "unmatched_path_declaration", "intent_declaration", "lease_declaration", "logical_target"}) {
    kinds.push_back(constant(kind));
  }
  // "prefixItems" alone would accept a shorter array and put no limit on what follows; "minItems"
  // demands all five positions and "items": false refuses a sixth.
  return Json{{"type", "array"}, {"prefixItems", std::move(kinds)}, {"minItems", 5}, {"maxItems", 5}, {"items", false}};
}

}  // namespace

Json drift_report_schema() {
  // A local map that this report extends. "snapshot" is added here because its bound on causal
  // tips differs by document: 128 here, 1024 in the range provenance.
  Definitions defs = common_defs();
  defs["snapshot"] = snapshot_schema(kCausalTips);
  const Json classification = schema_ref("classification");

  // The event and the time are nullable independently; the schema does not say which kinds of
  // association come with a null.
  const Json observation =
      object_schema({"checkpoint_id", "association", "association_event_id", "observed_at", "classification"},
                    {{"checkpoint_id", schema_ref("id")},
                     {"association", enum_schema({"base", "workspace_capture", "terminal_result"})},
                     {"association_event_id", nullable(schema_ref("id"))},
                     {"observed_at", nullable(schema_ref("timestamp"))},
                     {"classification", classification}});
  // One Intent Reservation holds at most 32 path scopes and 64 tags.
  const Json intent =
      object_schema({"intent_reservation_id", "status", "operation", "summary", "path_scopes", "tags",
                     "reservation_event_id", "latest_event_id", "declaration_classification", "state_classification"},
                    {{"intent_reservation_id", schema_ref("id")},
                     {"status", enum_schema({"active", "released", "ended"})},
                     {"operation", type_of("string")},
                     {"summary", type_of("string")},
                     {"path_scopes", bounded_array(schema_ref("pathScope"), 32)},
                     {"tags", bounded_array(type_of("string"), 64)},
                     {"reservation_event_id", schema_ref("id")},
                     {"latest_event_id", schema_ref("id")},
                     {"declaration_classification", classification},
                     {"state_classification", classification}});
  // "expires_at" must hold a timestamp, while "released_at" may be null. The status is not tied to
  // either of them here.
  const Json lease =
      object_schema({"lease_id", "status", "mode", "scope", "acquired_at", "expires_at", "released_at",
                     "acquisition_event_id", "latest_event_id", "declaration_classification", "state_classification"},
                    {{"lease_id", schema_ref("id")},
                     {"status", enum_schema({"active", "released", "expired"})},
                     {"mode", enum_schema({"advisory", "exclusive"})},
                     {"scope", schema_ref("pathScope")},
                     {"acquired_at", schema_ref("timestamp")},
                     {"expires_at", schema_ref("timestamp")},
                     {"released_at", nullable(schema_ref("timestamp"))},
                     {"acquisition_event_id", schema_ref("id")},
                     {"latest_event_id", schema_ref("id")},
                     {"declaration_classification", classification},
                     {"state_classification", classification}});
  const Json field_classification =
      object_schema({"field", "classification"},
                    {{"field", enum_schema({"before", "after", "change", "matching_intent_reservation_ids",
                                            "matching_lease_ids", "coverage"})},
                     {"classification", classification}});
  // With the minimum set below, the array holds exactly six entries, one for each name in the enum
  // above. A new classified field has to change the enum and both sixes together.
  Json field_classifications = bounded_array(field_classification, 6);
  field_classifications["minItems"] = 6;
  // "before" and "after" accept null, which leaves room for a path present on one side only. Which
  // "change" goes with which null is not checked by the schema.
  const Json changed_path =
      object_schema({"path", "change", "before", "after", "matching_intent_reservation_ids", "matching_lease_ids",
                     "coverage", "classification", "field_classifications"},
                    {{"path", schema_ref("path")},
                     {"change", enum_schema({"added", "removed", "modified", "type_changed", "executable_changed"})},
                     {"before", nullable(schema_ref("entryState"))},
                     {"after", nullable(schema_ref("entryState"))},
                     {"matching_intent_reservation_ids", detail_list(schema_ref("id"), kMatchingIdsPerPath)},
                     {"matching_lease_ids", detail_list(schema_ref("id"), kMatchingIdsPerPath)},
                     {"coverage", enum_schema({"intent_and_lease", "intent_only", "lease_only", "none"})},
                     {"classification", classification},
                     {"field_classifications", std::move(field_classifications)}});
  // Intent and lease scopes share one row shape; only "kind" tells which sort of declaration the
  // plain ID belongs to.
  const Json unmatched = object_schema({"kind", "declaration_id", "scope", "classification"},
                                       {{"kind", enum_schema({"intent_scope", "lease_scope"})},
                                        {"declaration_id", schema_ref("id")},
                                        {"scope", schema_ref("pathScope")},
                                        {"classification", classification}});
  // A logical target is an opaque declaration, never compared with paths.
  const Json logical_target = object_schema({"intent_reservation_id", "target", "assessment", "reason",
                                             "declaration_classification", "assessment_classification"},
                                            {{"intent_reservation_id", schema_ref("id")},
                                             {"target", schema_ref("intentTarget")},
                                             {"assessment", constant("not_path_comparable")},
                                             {"reason", Json{{"type", "string"}, {"minLength", 1}}},
                                             {"declaration_classification", classification},
                                             {"assessment_classification", classification}});

  // The helper covers only counters, so the one member that is an array is added by hand
  // afterwards. Both steps are needed: without the entry in "required" the member would be
  // optional, and without the one in "properties" it would have no shape.
  Json bounds =
      counter_object_schema({"maximum_history_events", "maximum_causal_tips", "maximum_changed_paths_examined",
                                     "maximum_tree_entries_examined", "maximum_comparison_work", "default_detail_limit",
                                     "maximum_detail_limit", "maximum_matching_ids_per_path"});
  bounds["properties"]["detail_allocation_order"] = allocation_order();
  bounds["required"].push_back("detail_allocation_order");

  // The row shapes are passed to detail_list by copy, while "bounds" is moved in, so its two
  // additions must be finished before this point.
  Json root = object_schema(
      {"document_kind", "report_version", "version", "snapshot", "run", "observation", "intent_declarations",
       "lease_declarations", "changed_paths", "unmatched_path_declarations", "logical_targets", "summary", "bounds",
       "usage", "advisory_only", "policy_verdict"},
      {{"document_kind", constant("quorl.declared_observed_drift")},
       {"report_version", constant(1)},
       {"version", constant(1)},
       {"snapshot", schema_ref("snapshot")},
       {"run", schema_ref("run")},
       {"observation", nullable(observation)},
       {"intent_declarations", detail_list(intent, kDetailMaximum)},
       {"lease_declarations", detail_list(lease, kDetailMaximum)},
       {"changed_paths", detail_list(changed_path, kDetailMaximum)},
       {"unmatched_path_declarations", detail_list(unmatched, kDetailMaximum)},
       {"logical_targets", detail_list(logical_target, kDetailMaximum)},
       {"summary",
        counter_object_schema({"changed_paths", "changed_with_intent_scope", "changed_with_lease_scope",
                                       "changed_without_path_declaration", "unmatched_intent_scopes",
                                       "unmatched_lease_scopes", "opaque_logical_targets_not_compared"})},
       {"bounds", std::move(bounds)},
       {"usage", counter_object_schema(
                     {"history_events_loaded", "causal_tips", "requested_detail_limit", "detail_items_returned",
                      "detail_budget_remaining", "changed_paths_examined", "tree_entries_examined",
                      "path_declarations_examined", "comparison_work", "logical_targets_examined",
                      "matching_intent_ids_returned", "matching_lease_ids_returned"})},
       {"advisory_only", constant(true)},
       {"policy_verdict", type_of("null")}});
  return with_defs(std::move(root), std::move(defs));
}

}  // namespace quorl::schemas
