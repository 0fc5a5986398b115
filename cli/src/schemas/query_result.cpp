/*
 * Describes, as JSON Schema values, one page of query results: the echoed selector, the items with
 * their records and relations, the paging state and the limits. The top-level builder gathers
 * named definitions into one map, calls the smaller builders for the larger pieces and finally
 * joins map and root. Most pieces point at each other by name through references, so a name used
 * in one builder has to exist in that map, either from the common definitions or from an
 * assignment here. Alternatives are told apart by a constant such as the entity or Event type,
 * which lets at most one branch of a "oneOf" match. The Event name table and the payload list are
 * separate but matched by position, so they must change together.
 */
#include <string>
#include <utility>

#include "schemas/candidate_projection.hpp"
#include "schemas/history_validation.hpp"
#include "schemas/query.hpp"
#include "schemas/records.hpp"

namespace quorl::schemas {

namespace {

using Properties = std::vector<std::pair<std::string, Json>>;

// The Event type names in the order of their codes; the Operation wrapper
// has no name and is never selected.
constexpr std::string_view kEventTypeNames[] = {
    "actor_registered",
    "change_created",
    "run_started",
    "run_completed",
    "run_failed",
    "lease_acquired",
    "lease_renewed",
    "lease_released",
    "intent_reserved",
    "intent_released",
    "evidence_attached",
    "run_completed_candidate",
    "change_accepted",
    "change_rejected",
    "change_superseded",
    "capture_policy_set",
    "workspace_checkpoint_captured",
    "workspace_path_restored",
    "rationale_attached",
    "context_manifest_attached",
    "change_selected",
    "integration_run_started",
    "integration_applied",
    "integration_conflicts_resolved",
    "relation_declared",
};
// Kept out of the table above so that the version 1 lists can leave it out; version 2 appends it
// after the 25 common names.
constexpr std::string_view kTagCreated = "tag_created";

// The name is not checked here. A builder that uses a new one needs a matching entry in the
// definitions of the document that embeds it.
Json ref(std::string_view name) { return schema_ref(name); }
Json nullable_ref(std::string_view name) { return nullable(schema_ref(name)); }
// Both anchors matter: they make the 64 digits the whole string. Upper-case digits fail, so a
// digest has one accepted spelling.
Json hex64() { return json_object({{"type", "string"}, {"pattern", "^[0-9a-f]{64}$"}}); }


// The relation kinds as the query prints them (its own order, shared with
// the capabilities document, not the selector's).
Json relation_kinds() {
  // Serves both the selector's "relations" list and the "queryRelation" definition, so a kind
  // added here becomes valid in both. The order of the values is part of the published text, and
  // so of its digest.
  return enum_schema({"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by", "selected_by",
                      "parent_of", "retry_of", "derived_from", "depends_on", "fixes_failure_from", "integrates",
                      "reverts"});
}

// Wraps a payload in the envelope shared by the Event types. The constant "event_type" keeps the
// variants apart even where two payloads have the same shape. "change_id" and "run_id" must be
// present but may be null, for Events tied to no Change or Run.
Json event_variant(std::string_view type, Json payload_schema) {
  return object_schema({"event_id", "event_type", "timestamp", "parents", "actor_id", "change_id", "run_id", "payload"},
                       {{"event_id", ref("id")},
                        {"event_type", constant(type)},
                        {"timestamp", ref("timestamp")},
                        {"parents", bounded_collection_schema(ref("id"), 64)},
                        {"actor_id", ref("id")},
                        {"change_id", nullable_ref("id")},
                        {"run_id", nullable_ref("id")},
                        {"payload", std::move(payload_schema)}});
}

// An application reports its result Checkpoint or its Conflict Set, never
// both and never neither.
Json integration_applied_payload() {
  // The two forms share three fields and differ in which of the two results is an id and which is
  // null.
  const auto form = [](Json result, Json conflicts) {
    return all_required({{"run_id", ref("id")},
                    {"integration_plan_id", ref("id")},
                    {"result_checkpoint_id", std::move(result)},
                    {"conflict_set_id", std::move(conflicts)},
                    {"mutation", ref("eventMutation")}});
  };
  // With a Checkpoint id and a null Conflict Set the first form matches and the second fails, so
  // "oneOf" accepts. Two ids fail both forms, and so do two nulls, since "id" alone does not admit
  // null.
  return Json{{"oneOf", Json::array({form(ref("id"), type_of("null")), form(type_of("null"), ref("id"))})}};
}

// The payload schema of each named Event type, in name order.
std::vector<Json> event_payloads() {
  // Turns a list of field names into properties that each hold a plain, non-null id, the commonest
  // kind of payload field.
  const auto ids = [](std::initializer_list<std::string_view> names) {
    Properties out;
    for (std::string_view name : names) out.emplace_back(std::string(name), ref("id"));
    return out;
  };
  // Appends the fields that need another schema to a list made by the helper above. Both lists are
  // taken by value, so moving out of them leaves nothing of the caller's half used.
  const auto with = [](Properties base, Properties more) {
    for (auto& p : more) base.push_back(std::move(p));
    return base;
  };
  const Json mutation = ref("eventMutation");
  const Json reason = nullable(type_of("string"));
  // Position is the only link to the Event names: the entry at index i is published under the name
  // at index i. Inserting a payload in the middle without inserting its name at the same place
  // would shift the later payloads onto the wrong types.
  std::vector<Json> out;
  out.push_back(all_required(ids({"actor_id"})));
  out.push_back(all_required(ids({"change_id"})));
  out.push_back(all_required(ids({"run_id"})));
  out.push_back(all_required(ids({"run_id", "result_checkpoint_id"})));
  // A failed Run may have no result Checkpoint and no stated reason; both are then null, but the
  // keys stay required.
  out.push_back(all_required({{"run_id", ref("id")}, {"result_checkpoint_id", nullable_ref("id")}, {"reason", reason}}));
  out.push_back(all_required(ids({"lease_id"})));
  // Of the three lease payloads this one alone carries a time, because a renewal moves the expiry;
  // acquiring and releasing name just the lease.
  out.push_back(all_required({{"lease_id", ref("id")}, {"expires_at", ref("timestamp")}}));
  out.push_back(all_required(ids({"lease_id"})));
  out.push_back(all_required(ids({"intent_reservation_id"})));
  out.push_back(all_required(ids({"intent_reservation_id"})));
  out.push_back(all_required(ids({"evidence_id"})));
  // The same shape as the payload of "run_completed" above. A reader can tell the two apart by the
  // envelope's "event_type" and not by the payload.
  out.push_back(all_required(ids({"run_id", "result_checkpoint_id"})));
  // The previous main Event is null when there was none to follow, while the target Checkpoint is
  // required to be an id.
  out.push_back(all_required(with(ids({"decision_actor_id", "change_id", "candidate_run_id", "target_checkpoint_id"}),
                             {{"previous_main_event_id", nullable_ref("id")}})));
  out.push_back(all_required(with(ids({"decision_actor_id", "change_id"}), {{"reason", reason}})));
  out.push_back(all_required(with(ids({"decision_actor_id", "change_id", "successor_change_id"}), {{"reason", reason}})));
  // From this entry on the payloads carry the mutation that caused the Event, except the relation
  // declaration at the end. The previous policy and the request may be null, but the resulting
  // policy must be an id.
  out.push_back(all_required(with(ids({"run_id", "workspace_id"}), {{"previous_capture_policy_id", nullable_ref("id")},
                                                               {"capture_policy_id", ref("id")},
                                                               {"request", nullable_ref("capturePolicyRequest")},
                                                               {"mutation", mutation}})));
  out.push_back(all_required(
      with(ids({"run_id", "workspace_id", "checkpoint_id", "parent_checkpoint_id", "capture_policy_id"}),
           {{"stats", ref("captureRecordStats")}, {"mutation", mutation}})));
  // "restored_entry" is nullable, so a restoration can be recorded without an entry at the path.
  // The policy id is nullable here too, unlike in the capture payload above.
  out.push_back(all_required(with(ids({"run_id", "workspace_id", "source_checkpoint_id"}),
                             {{"capture_policy_id", nullable_ref("id")},
                              {"path", ref("path")},
                              {"restored_entry", nullable_ref("restoredPathEntry")},
                              {"mutation", mutation}})));
  out.push_back(all_required({{"rationale_id", ref("id")}, {"mutation", mutation}}));
  out.push_back(all_required({{"context_manifest_id", ref("id")}, {"mutation", mutation}}));
  // Names a Selection Decision instead of repeating its Change and candidate; the full decision is
  // found through the "decision" record of the query.
  out.push_back(all_required(with(ids({"selection_decision_id", "target_checkpoint_id"}),
                             {{"previous_main_event_id", nullable_ref("id")}, {"mutation", mutation}})));
  out.push_back(all_required({{"run_id", ref("id")}, {"integration_plan_id", ref("id")}, {"mutation", mutation}}));
  // This payload is itself a "oneOf", so the Event variant built from it holds a choice nested
  // inside the outer choice of Event types.
  out.push_back(integration_applied_payload());
  // The resolutions are a plain array of at most 64 distinct ids. There is no lower limit, so an
  // empty array is valid, but the same id given twice is not.
  out.push_back(all_required(with(ids({"run_id", "conflict_set_id", "result_checkpoint_id"}),
                             {{"resolution_ids", Json{{"type", "array"},
                                                      {"items", ref("id")},
                                                      {"maxItems", 64},
                                                      {"uniqueItems", true}}},
                              {"mutation", mutation}})));
  out.push_back(all_required({{"relation", ref("relationDeclaration")}}));
  return out;
}

// The tag's fields sit one level down, under the single key "tag", so they are not siblings of the
// envelope's ids. The name has 1 to 128 characters; JSON Schema counts characters here and not
// bytes, so a non-ASCII name can take more than 128 bytes.
Json tag_created_payload() {
  return all_required({{"tag", all_required({{"declaring_actor_id", ref("id")},
                                   {"name", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 128}}},
                                   {"target_main_event_id", ref("id")},
                                   {"target_checkpoint_id", ref("id")}})}});
}

// A printed path, written in place rather than as a reference.
Json path_object() {
  // The display text is for reading and the base64 text carries the path's bytes, which need not
  // be valid UTF-8. Many validators treat "contentEncoding" as a note and do not reject malformed
  // base64, so a reader must still handle a decoding failure.
  return object_schema({"display", "bytes_base64"},
                       {{"display", type_of("string")},
                        {"bytes_base64", Json{{"type", "string"}, {"contentEncoding", "base64"}}}});
}

// The entity constant selects the filter's shape: a filter for "runs" under the entity "changes"
// matches neither variant.
Json selector_variant(std::string_view entity, Json filter) {
  return object_schema({"entity", "filter"}, {{"entity", constant(entity)}, {"filter", std::move(filter)}});
}

// For views that need an object to look from, a Checkpoint or a Run. The views without an id are
// written out where they are used.
Json id_view(std::string_view kind) {
  return object_schema({"kind", "id"}, {{"kind", constant(kind)}, {"id", ref("id")}});
}

// The entity names given here are singular ("run"), whereas the selector echoes plural ones
// ("runs"), so the two sets of constants cannot be shared.
Json record_variant(std::string_view entity, Json record) {
  return object_schema({"entity", "record"}, {{"entity", constant(entity)}, {"record", std::move(record)}});
}

}  // namespace

// Versions 0 and 1 give 25 names and later ones 26. The views point at string literals, so they
// stay valid after the vector is gone. The version test must agree with the one in
// agent_event_schema, or a query could select a type whose Events have no schema.
std::vector<std::string_view> event_type_names_for_version(std::uint32_t version) {
  std::vector<std::string_view> names(std::begin(kEventTypeNames), std::end(kEventTypeNames));
  if (version > 1) names.push_back(kTagCreated);
  return names;
}

Json agent_event_schema(std::uint32_t version) {
  std::vector<Json> payloads = event_payloads();
  Json variants = Json::array();
  // The loop runs over the payloads and indexes the names, so a payload too many would read past
  // the end of the name table, and a payload too few would drop the last type without an error.
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    variants.push_back(event_variant(kEventTypeNames[i], std::move(payloads[i])));
  }
  // Added after the loop because neither its name nor its payload is in the two matched lists.
  // This also puts it last, as in the list of selectable names.
  if (version > 1) variants.push_back(event_variant(kTagCreated, tag_created_payload()));
  return Json{{"oneOf", std::move(variants)}};
}

// Spells out the filters for each entity and requires their keys, so a reader can compare two
// echoed selectors field by field without knowing the defaults. An unset single value is null,
// while id and status filters are arrays.
Json agent_selector_output_schema(std::uint32_t version) {
  const Json nullable_id = nullable_ref("id");
  const auto ids = [] { return id_array_schema(); };
  // Since the items must be distinct members of the enum, the real limit is the number of names,
  // 25 in version 1 and 26 in version 2. The limit of 64 leaves room for more types.
  Json event_types{{"type", "array"},
                   {"maxItems", 64},
                   {"uniqueItems", true},
                   {"items", enum_of(event_type_names_for_version(version))}};
  Json variants = Json::array();
  variants.push_back(selector_variant(
      "changes", object_schema({"change_ids", "creator_actor_ids", "statuses"},
                               {{"change_ids", ids()},
                                {"creator_actor_ids", ids()},
                                {"statuses", enum_array_schema({"open", "active", "accepted", "rejected", "superseded"})}})));
  // A Run has two separate states: "statuses" is about its execution and "candidate_statuses"
  // about its standing as a candidate. The second list has the same five words as "statuses" under
  // "candidates" below, so the two must be changed together.
  variants.push_back(selector_variant(
      "runs",
      object_schema({"run_ids", "change_ids", "actor_ids", "statuses", "modes", "candidate_statuses",
                     "exact_evidence_types", "exact_evidence_results", "changed_path"},
                    {{"run_ids", ids()},
                     {"change_ids", ids()},
                     {"actor_ids", ids()},
                     {"statuses", enum_array_schema({"active", "completed", "failed"})},
                     {"modes", enum_array_schema({"normal", "speculative"})},
                     {"candidate_statuses",
                      enum_array_schema({"proposed", "accepted", "unselected", "rejected", "superseded"})},
                     {"exact_evidence_types", string_array_schema()},
                     {"exact_evidence_results", string_array_schema()},
                     {"changed_path", nullable(path_object())}})));
  // Visibility is one required word and not an array, so a Checkpoint selector states exactly one
  // of the two scopes. The ancestor and descendant filters take one id or null.
  variants.push_back(selector_variant(
      "checkpoints",
      object_schema({"checkpoint_ids", "run_ids", "visibility", "ancestor_of", "descendant_of", "contains_path"},
                    {{"checkpoint_ids", ids()},
                     {"run_ids", ids()},
                     {"visibility", enum_schema({"history_visible", "all_retained"})},
                     {"ancestor_of", nullable_id},
                     {"descendant_of", nullable_id},
                     {"contains_path", nullable(path_object())}})));
  variants.push_back(selector_variant(
      "events", object_schema({"event_ids", "actor_ids", "change_ids", "run_ids", "event_types", "ancestor_of",
                               "descendant_of"},
                              {{"event_ids", ids()},
                               {"actor_ids", ids()},
                               {"change_ids", ids()},
                               {"run_ids", ids()},
                               {"event_types", std::move(event_types)},
                               {"ancestor_of", nullable_id},
                               {"descendant_of", nullable_id}})));
  variants.push_back(selector_variant(
      "candidates",
      object_schema({"run_ids", "change_ids", "actor_ids", "statuses", "exact_evidence_types", "exact_evidence_results",
                     "changed_path"},
                    {{"run_ids", ids()},
                     {"change_ids", ids()},
                     {"actor_ids", ids()},
                     {"statuses", enum_array_schema({"proposed", "accepted", "unselected", "rejected", "superseded"})},
                     {"exact_evidence_types", string_array_schema()},
                     {"exact_evidence_results", string_array_schema()},
                     {"changed_path", nullable(path_object())}})));
  // Evidence types and results are free strings with no enum, so a new type of evidence does not
  // change the published schema or its digest.
  variants.push_back(selector_variant(
      "evidence", object_schema({"evidence_ids", "producer_actor_ids", "change_ids", "run_ids", "checkpoint_ids",
                                 "evidence_types", "results"},
                                {{"evidence_ids", ids()},
                                 {"producer_actor_ids", ids()},
                                 {"change_ids", ids()},
                                 {"run_ids", ids()},
                                 {"checkpoint_ids", ids()},
                                 {"evidence_types", string_array_schema()},
                                 {"results", string_array_schema()}})));
  variants.push_back(selector_variant(
      "decisions", object_schema({"acceptance_event_ids", "change_ids", "candidate_run_ids", "decision_actor_ids"},
                                 {{"acceptance_event_ids", ids()},
                                  {"change_ids", ids()},
                                  {"candidate_run_ids", ids()},
                                  {"decision_actor_ids", ids()}})));
  // The "kind" constant separates the four views. {"kind": "main"} is complete as it stands, while
  // {"kind": "run"} without an id matches no variant.
  const Json views{{"oneOf", Json::array({id_view("at_checkpoint"), object_schema({"kind"}, {{"kind", constant("main")}}),
                                          object_schema({"kind"}, {{"kind", constant("canonical_history")}}),
                                          id_view("run")})}};
  // The path itself is required and cannot be null, unlike "changed_path" and "contains_path"
  // above, where null leaves the filter unset.
  variants.push_back(selector_variant(
      "paths", object_schema({"path", "view", "states"},
                             {{"path", path_object()},
                              {"view", views},
                              {"states", enum_array_schema({"present", "absent", "added", "modified", "type_changed",
                                                            "executable_changed", "deleted", "unchanged"})}})));
  variants.push_back(selector_variant("canonical", object_schema({"history"}, {{"history", type_of("boolean")}})));
  // The version is a constant, so a selector echoed by one query version fails the schema of
  // another. "relations" takes at most 8 distinct kinds out of the 13, so a selector cannot ask
  // for all of them at once.
  return object_schema(
      {"version", "entity", "relations"},
      {{"version", Json{{"const", version}}},
       {"entity", Json{{"oneOf", std::move(variants)}}},
       {"relations", Json{{"type", "array"}, {"maxItems", 8}, {"uniqueItems", true}, {"items", relation_kinds()}}}});
}

// Values sit in a collection of at most 64 even when nothing was recorded, so an empty collection
// has to be read together with "state". The schema checks the three fields separately and leaves
// it to the producer to give a reason where one applies.
Json agent_selection_field_schema(Json item) {
  return object_schema({"state", "values", "reason"},
                       {{"state", enum_schema({"recorded", "not_recorded", "unavailable"})},
                        {"values", bounded_collection_schema(std::move(item), 64)},
                        {"reason", nullable(type_of("string"))}});
}

// Builds the larger records in place and refers to definitions for the rest, so it is usable only
// in a document that defines names such as "run", "checkpointCapture" and "agentEvent".
// query_result_schema provides them.
Json query_record_schema() {
  // The candidate is null for a Run that has no candidate projection. In the "candidate" record
  // further down the same projection must be present.
  const Json run = object_schema({"run", "candidate", "exact_result_evidence"},
                                 {{"run", ref("run")},
                                  {"candidate", nullable(agent_candidate_projection_schema())},
                                  {"exact_result_evidence", bounded_collection_schema(ref("evidence"), 32)}});
  // Two kinds of counters meet here: "stats" describes the Checkpoint's whole tree with four of
  // them, and each capture record has its own six, which also count objects written and reused.
  const Json checkpoint = object_schema(
      {"checkpoint", "associated_run_ids", "history_visible"},
      {{"checkpoint", object_schema({"checkpoint_id", "root_tree_id", "parents", "stats", "capture_records"},
                                    {{"checkpoint_id", ref("id")},
                                     {"root_tree_id", ref("id")},
                                     {"parents", bounded_collection_schema(ref("id"), 64)},
                                     {"stats", ref("materializeStats")},
                                     {"capture_records", bounded_collection_schema(ref("checkpointCapture"), 32)}})},
       {"associated_run_ids", bounded_collection_schema(ref("id"), 32)},
       {"history_visible", type_of("boolean")}});
  const Json candidate = object_schema({"candidate", "exact_result_evidence"},
                                       {{"candidate", agent_candidate_projection_schema()},
                                        {"exact_result_evidence", bounded_collection_schema(ref("evidence"), 32)}});
  // The decision is identified by its acceptance Event. The Selection Decision id and the mutation
  // may be null, so an acceptance made without them still fits. The five selection fields then say
  // through their own state whether anything was recorded.
  const Json decision = object_schema(
      {"acceptance_event_id", "selection_decision_id", "accepted_at", "decision_actor_id", "change_id",
       "selected_candidate_run_id", "target_checkpoint_id", "previous_main_event_id", "observed_candidates",
       "evaluated_candidates", "criteria", "evidence", "rationales", "mutation"},
      {{"acceptance_event_id", ref("id")},
       {"selection_decision_id", nullable_ref("id")},
       {"accepted_at", ref("timestamp")},
       {"decision_actor_id", ref("id")},
       {"change_id", ref("id")},
       {"selected_candidate_run_id", ref("id")},
       {"target_checkpoint_id", ref("id")},
       {"previous_main_event_id", nullable_ref("id")},
       {"observed_candidates", agent_selection_field_schema(ref("id"))},
       {"evaluated_candidates", agent_selection_field_schema(ref("id"))},
       {"criteria", agent_selection_field_schema(type_of("string"))},
       {"evidence", agent_selection_field_schema(ref("id"))},
       {"rationales", agent_selection_field_schema(ref("id"))},
       {"mutation", nullable_ref("mutationEnvelope")}});
  // The basis Checkpoint, the entry and the change are nullable because not each state has them:
  // an absent path has no entry, for instance. The eight states are the same as in the "paths"
  // filter and must stay equal to them, or a filter could name a state that no record can show.
  const Json path = object_schema(
      {"path", "checkpoint_id", "basis_checkpoint_id", "state", "entry", "change", "supporting_event_id"},
      {{"path", ref("path")},
       {"checkpoint_id", ref("id")},
       {"basis_checkpoint_id", nullable_ref("id")},
       {"state", enum_schema({"present", "absent", "added", "modified", "type_changed", "executable_changed", "deleted",
                              "unchanged"})},
       {"entry", nullable_ref("entryState")},
       {"change", nullable_ref("diffEntry")},
       {"supporting_event_id", nullable_ref("id")}});
  // The nine variants stand in the same order as the selector's entities, with singular names.
  return Json{{"oneOf", Json::array({record_variant("change", ref("change")), record_variant("run", run),
                                     record_variant("checkpoint", checkpoint), record_variant("event", ref("agentEvent")),
                                     record_variant("candidate", candidate), record_variant("evidence", ref("evidence")),
                                     record_variant("decision", decision), record_variant("path", path),
                                     record_variant("canonical", ref("canonicalMain"))})}};
}

Json query_result_schema(std::uint32_t version) {
  // Selects the version 2 forms written in this function: the snapshot's argument, the cursor
  // length and the history block. The selector and Event builders get the version itself and make
  // their own choice.
  const bool second = version >= 2;
  // Assignments below add to the common definitions or replace an entry of the same name. Their
  // order does not matter for references, which are resolved by name in the finished document.
  Definitions defs = common_defs();
  defs["agentSelector"] = agent_selector_output_schema(version);
  Json entity_refs = Json::array();
  for (std::string_view kind : {"actor", "change", "run", "checkpoint", "event", "candidate", "evidence", "decision"}) {
    entity_refs.push_back(entity_kind_ref_schema(kind));
  }
  // A path has no id of its own, so its reference is a pair: the Checkpoint it is seen in and the
  // path there. This is why it is written out and not made by the helper used for the other kinds.
  entity_refs.push_back(object_schema(
      {"entity", "value"},
      {{"entity", constant("path")},
       {"value", object_schema({"checkpoint_id", "path"}, {{"checkpoint_id", ref("id")}, {"path", ref("path")}})}}));
  entity_refs.push_back(entity_kind_ref_schema("canonical_main"));
  defs["entityRef"] = Json{{"oneOf", std::move(entity_refs)}};
  // Query records use this envelope, while Event payloads use the smaller "eventMutation" below.
  // Both definitions are needed, and they are not interchangeable.
  defs["mutationEnvelope"] = mutation_envelope_schema();
  // The version here belongs to the mutation and stays 1 whatever the query version is. In the
  // key's pattern the doubled backslashes put the escapes themselves into the schema text, for the
  // regular expression to read. A key holding a tab (U+0009) is refused, and so is an empty one.
  defs["eventMutation"] = object_schema(
      {"version", "actor_id", "idempotency_key", "request_digest_hex"},
      {{"version", Json{{"const", 1}}},
       {"actor_id", ref("id")},
       {"idempotency_key",
        Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 256}, {"pattern", "^[^\\u0000-\\u001f]+$"}}},
       {"request_digest_hex", hex64()}});
  defs["materializeStats"] = counter_object_schema({"regular_files", "directories", "symlinks", "file_bytes"});
  defs["captureRecordStats"] = counter_object_schema(
      {"regular_files", "directories", "symlinks", "file_bytes", "objects_written", "objects_reused"});
  defs["checkpointCapture"] = all_required({{"capture_event_id", ref("id")},
                                       {"captured_at", ref("timestamp")},
                                       {"actor_id", ref("id")},
                                       {"change_id", ref("id")},
                                       {"run_id", ref("id")},
                                       {"workspace_id", ref("id")},
                                       {"checkpoint_id", ref("id")},
                                       {"parent_checkpoint_id", ref("id")},
                                       {"capture_policy_id", ref("id")},
                                       {"stats", ref("captureRecordStats")},
                                       {"mutation", ref("mutationEnvelope")}});
  // "track" takes exact paths, while the other three lists take path scopes. The expected policy
  // must be given, as null if there is none, so leaving it out cannot be mistaken for expecting
  // none.
  defs["capturePolicyRequest"] =
      all_required({{"version", Json{{"const", 1}}},
               {"expected_capture_policy_id", nullable_ref("id")},
               {"track", capture_policy_request_list_schema(ref("path"))},
               {"untrack", capture_policy_request_list_schema(ref("pathScope"))},
               {"exclude", capture_policy_request_list_schema(ref("pathScope"))},
               {"include", capture_policy_request_list_schema(ref("pathScope"))}});
  // "executable" is required for directories and symlinks too, so a reader finds the same three
  // fields for any kind of entry.
  defs["restoredPathEntry"] = all_required({{"kind", enum_schema({"file", "directory", "symlink"})},
                                       {"executable", type_of("boolean")},
                                       {"object_id", ref("id")}});
  // These four are a subset of the 13 kinds a query prints. The others, such as "parent_of", can
  // appear in results but cannot be the subject of a declaration Event.
  defs["relationDeclaration"] =
      all_required({{"declaring_actor_id", ref("id")},
               {"kind", enum_schema({"retry_of", "derived_from", "depends_on", "fixes_failure_from"})},
               {"subject", ref("relationEndpoint")},
               {"antecedent", ref("relationEndpoint")}});
  defs["agentEvent"] = agent_event_schema(version);
  defs["querySnapshot"] = snapshot_schema(second ? 1536 : 128);
  // Both ends are full entity references, so a relation can be read without the item it is listed
  // under.
  defs["queryRelation"] = all_required({{"relation", relation_kinds()},
                                   {"from", ref("entityRef")},
                                   {"to", ref("entityRef")},
                                   {"classification", ref("classification")}});
  defs["queryRecord"] = query_record_schema();
  // An item has one classification for the whole and a list for single fields, named by a
  // non-empty string. Its relations stop at 32, a separate limit from the 100 items of a page.
  defs["queryItem"] = all_required(
      {{"entity", ref("entityRef")},
       {"record", ref("queryRecord")},
       {"classification", ref("classification")},
       {"field_classifications",
        array_schema(all_required({{"field", Json{{"type", "string"}, {"minLength", 1}}},
                              {"classification", ref("classification")}}))},
       {"relations", Json{{"type", "array"}, {"maxItems", 32}, {"items", ref("queryRelation")}}}});
  // "matched" has no upper limit here, but "returned" stops at 100 like the limit. With 250
  // matches and a limit of 100, a page can report 250 and 100. The cursor is null or a string of
  // at most 16384 characters in version 1 and 98304 in version 2, so a version 2 cursor of 20000
  // characters would fail the version 1 schema.
  const Json page = all_required({{"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}},
                             {"matched", uint_schema()},
                             {"returned", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
                             {"next_cursor", nullable(Json{{"type", "string"}, {"maxLength", second ? 98304 : 16384}})}});
  // Reports the limits a query ran under as plain counters. Their values are not tied to the array
  // limits in this schema, so a change to one of those, such as 64 parents, needs a check of the
  // value reported here.
  const Json bounds = counter_object_schema(
      {"maximum_history_events", "maximum_causal_tips", "maximum_exact_result_evidence",
       "maximum_candidate_evidence_ids", "maximum_checkpoint_parents", "maximum_checkpoint_capture_records",
       "maximum_checkpoint_associated_run_ids", "maximum_checkpoint_tree_entries_examined",
       "maximum_decision_items_per_field", "maximum_event_parents", "maximum_event_payload_items",
       "maximum_relation_edges_per_item", "maximum_total_relation_edges"});
  // The two counters have matching entries among the bounds, "maximum_history_events" and
  // "maximum_checkpoint_tree_entries_examined", so a caller can see how close a query came to
  // them.
  const Json usage = counter_object_schema({"history_events_loaded", "checkpoint_tree_entries_examined"});
  // Fields passed here become required, which is why the optional history block is added to the
  // properties afterwards and not listed with them.
  Json root = all_required({{"document_kind", constant("quorl.query_result")},
                       {"query_language_version", Json{{"const", version}}},
                       {"selector", ref("agentSelector")},
                       {"selector_digest_hex", hex64()},
                       {"snapshot", ref("querySnapshot")},
                       {"items", Json{{"type", "array"}, {"maxItems", 100}, {"items", ref("queryItem")}}},
                       {"page", page},
                       {"bounds", bounds},
                       {"usage", usage}});
  // Version 2 also admits the optional "history_validation" block among the
  // root's properties (never required), the block the run context embeds.
  if (second) root["properties"]["history_validation"] = history_validation_schema();
  // Comes last because it takes over both the root and the definitions; a property or definition
  // set after this point would not reach the document.
  return with_defs(std::move(root), std::move(defs));
}

}  // namespace quorl::schemas
