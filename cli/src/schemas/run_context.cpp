/*
 * Builds the JSON Schema of the run context document as an in-memory value, one public function
 * per version. Versions 1 and 2 each start from freshly built shared sections and shared
 * definitions, add their own parts, and join root and definitions at the end. Version 3 calls
 * version 2 and edits the finished value. Sections point at definitions by name, so a name given
 * to schema_ref must be in the definitions of each version that uses the section. Rules that tie
 * members together are fragments under oneOf and allOf; they narrow members that the closed
 * objects already declare.
 */
#include "schemas/run_context.hpp"

#include <cstdint>
#include <utility>

#include "schemas/candidate_projection.hpp"
#include "schemas/history_validation.hpp"

namespace quorl::schemas {

namespace {

// The run context bounds (the capabilities document publishes each under a
// "context_" name).
constexpr std::uint64_t kCausalTips = 128;
// Reaches the document through the "snapshot" definition, which version 3 replaces; versions 1 and
// 2 keep 128.
constexpr std::uint64_t kCausalTipsV3 = 1536;
// Caps the attempts of version 1 and the Runs of version 2, and also the returned count beside
// each list, so that a list and its count share one limit.
constexpr std::uint64_t kAttempts = 100;
// Applied to the lease list and to the intent list separately, and also to shared_limit and the
// returned count of the whole section.
constexpr std::uint64_t kOverlaps = 200;
constexpr std::uint64_t kEvidencePerAttempt = 16;
// Set on copies of the classification made for relevance; the shared "classification" definition
// is not changed by it.
constexpr std::uint64_t kSupportingEvents = 5;
constexpr std::uint64_t kMatchingScopes = 16;
constexpr std::uint64_t kTargets = 8;
constexpr std::uint64_t kPathScopes = 8;
constexpr std::uint64_t kTags = 16;
constexpr std::uint64_t kWorkingCopyChanges = 128;
constexpr std::uint64_t kForeignMounts = 32;

// The property names of the "bounds" section. The vector is filled during static initialization,
// so the schema functions must not be called from another translation unit's static initializer,
// where it could still be empty.
const std::vector<std::string> kBoundNames{
    "maximum_history_events",
    "maximum_causal_tips",
    "requested_attempt_limit",
    "maximum_attempt_limit",
    "requested_shared_overlap_limit",
    "maximum_shared_overlap_limit",
    "maximum_derived_anchors_per_class",
    "maximum_evidence_per_attempt",
    "maximum_total_evidence",
    "maximum_candidate_evidence_ids_per_attempt",
    "maximum_relevance_supporting_events",
    "maximum_matching_scopes_per_overlap",
    "maximum_targets_per_overlap",
    "maximum_path_scopes_per_overlap",
    "maximum_tags_per_overlap",
    "maximum_working_copy_changes",
    "maximum_foreign_mounts",
    "maximum_workspace_candidates",
    "maximum_filesystem_entries_examined",
};

// The property names of the "usage" section. Two of them, evidence_returned and
// candidate_evidence_ids_returned, are spelled again in run_context_v2_expansion_state_schema;
// renamed only here, that rule would constrain a member no document has and the counter would go
// unchecked.
const std::vector<std::string> kUsageNames{
    "history_events_loaded",
    "causal_tips",
    "operation_anchors",
    "target_anchors",
    "normalized_target_anchors",
    "path_scope_anchors",
    "tag_anchors",
    "attempts_examined",
    "attempt_matches",
    "attempts_returned",
    "evidence_matches",
    "evidence_returned",
    "candidate_evidence_id_matches",
    "candidate_evidence_ids_returned",
    "overlap_matches",
    "overlaps_returned",
    "lease_overlap_matches",
    "lease_overlaps_returned",
    "intent_overlap_matches",
    "intent_overlaps_returned",
    "workspace_candidates_examined",
    "working_copy_changes",
    "working_copy_changes_returned",
    "foreign_mounts",
    "foreign_mounts_returned",
    "filesystem_entries_examined",
};


// Why an earlier Run bears on the subject: each reason at most once.
Json relevance_reasons() {
  // The limit 5 equals the number of enum values, which with uniqueItems is also the longest list
  // possible. A sixth reason needs the enum and the limit changed together.
  Json reasons = bounded_array(
      enum_schema({"same_change", "exact_target", "normalized_target", "path_scope_overlap", "shared_tag"}), 5);
  reasons["uniqueItems"] = true;
  return reasons;
}

// The shared classification with at most five supporting Events, the
// relevance of an attempt or a relevant Run.
Json relevance_classification() {
  // Edits a value built for this call and returns it inline, so the tighter limit applies to
  // relevance alone, while other sections refer to the shared "classification" definition.
  Json classification = classification_schema();
  classification["properties"]["supporting_event_ids"]["maxItems"] = kSupportingEvents;
  return classification;
}

// All five members are required. The oneOf branches depend on that: they hold only "properties",
// which says nothing about a member that is absent.
Json subject() {
  Json subject = object_schema({"kind", "run", "change", "actor", "base_checkpoint_id"},
                               {{"kind", enum_schema({"existing_run", "prospective_run"})},
                                {"run", nullable(schema_ref("run"))},
                                {"change", schema_ref("change")},
                                {"actor", schema_ref("actor")},
                                {"base_checkpoint_id", schema_ref("id")}});
  // An existing Run carries its record, a prospective one (not started yet)
  // carries null.
  subject["oneOf"] =
      Json::array({Json{{"properties", {{"kind", constant("existing_run")}, {"run", schema_ref("run")}}}},
                   Json{{"properties", {{"kind", constant("prospective_run")}, {"run", type_of("null")}}}}});
  // With the branches in place, kind "existing_run" with a null run fails the first branch on run
  // and the second on kind, so it is rejected, although the nullable run property alone would
  // accept it.
  return subject;
}

// The value may be null but not missing, and the classification is required in both cases. The
// canonicalMain definition comes from common_defs, since no version adds it itself.
Json canonical_main() {
  return object_schema({"value", "classification"}, {{"value", nullable(schema_ref("canonicalMain"))},
                                                     {"classification", schema_ref("classification")}});
}

// The main checkpoint and the transition count are required but nullable, so a reader has to
// handle null and never a missing member. The schema does not tie null to a particular relation.
Json base_state() {
  return object_schema(
      {"relation", "base_checkpoint_id", "main_checkpoint_id", "canonical_transitions_behind", "classification"},
      {{"relation", enum_schema({"unborn", "current", "ancestor_of_main", "descendant_of_main", "diverged"})},
       {"base_checkpoint_id", schema_ref("id")},
       {"main_checkpoint_id", nullable(schema_ref("id"))},
       {"canonical_transitions_behind", nullable(uint_schema())},
       {"classification", schema_ref("classification")}});
}

// Two list forms are used here. The overlap lists are bare arrays whose totals stand beside them
// in the section, while lists inside an overlap are collections that carry their own total,
// returned, truncated and items.
Json coordination() {
  // The lease and intent schemas are built inline, not as named definitions, because each is used
  // in one place.
  const Json lease =
      object_schema({"lease_id", "actor_id", "change_id", "run_id", "scope", "mode", "status", "expires_at",
                     "latest_event_id", "matching_scopes", "classification"},
                    {{"lease_id", schema_ref("id")},
                     {"actor_id", schema_ref("id")},
                     {"change_id", schema_ref("id")},
                     {"run_id", schema_ref("id")},
                     {"scope", schema_ref("pathScope")},
                     {"mode", enum_schema({"advisory", "exclusive"})},
                     {"status", enum_schema({"active", "released", "expired"})},
                     {"expires_at", schema_ref("timestamp")},
                     {"latest_event_id", schema_ref("id")},
                     {"matching_scopes", bounded_collection_schema(schema_ref("pathScope"), kMatchingScopes)},
                     {"classification", schema_ref("classification")}});
  // Unlike an attempt's reasons, an overlap's are neither bounded nor unique.
  const Json intent = object_schema(
      {"intent_reservation_id", "actor_id", "change_id", "run_id", "operation", "summary", "targets", "path_scopes",
       "tags", "status", "latest_event_id", "reasons", "classification"},
      {{"intent_reservation_id", schema_ref("id")},
       {"actor_id", schema_ref("id")},
       {"change_id", schema_ref("id")},
       {"run_id", schema_ref("id")},
       {"operation", type_of("string")},
       {"summary", type_of("string")},
       {"targets", bounded_collection_schema(schema_ref("intentTarget"), kTargets)},
       {"path_scopes", bounded_collection_schema(schema_ref("pathScope"), kPathScopes)},
       {"tags", bounded_collection_schema(type_of("string"), kTags)},
       {"status", enum_schema({"active", "released", "ended"})},
       {"latest_event_id", schema_ref("id")},
       {"reasons",
        array_schema(enum_schema({"exact_target", "normalized_target", "path_scope", "tag", "same_operation"}))},
       {"classification", schema_ref("classification")}});
  // The shared limit starts at 1 but the returned count at 0, since an evaluation may match
  // nothing: a limit of 0 or 201 is rejected, while returned accepts both 0 and 200. Totals have
  // no upper limit because they count matches beyond those listed.
  return object_schema(
      {"evaluated_at", "shared_limit", "total_matches", "returned", "truncated", "lease_state", "lease_overlaps",
       "lease_total_matches", "intent_state", "intent_overlaps", "intent_total_matches"},
      {{"evaluated_at", schema_ref("timestamp")},
       {"shared_limit", bounded_int(1, kOverlaps)},
       {"total_matches", uint_schema()},
       {"returned", bounded_int(0, kOverlaps)},
       {"truncated", type_of("boolean")},
       {"lease_state", enum_schema({"evaluated", "not_evaluated"})},
       {"lease_overlaps", bounded_array(lease, kOverlaps)},
       {"lease_total_matches", uint_schema()},
       {"intent_state", enum_schema({"evaluated", "not_evaluated"})},
       {"intent_overlaps", bounded_array(intent, kOverlaps)},
       {"intent_total_matches", uint_schema()}});
}

// The constant true tells the reader that "allowed" is a statement about the snapshot and not a
// final permission, as execution checks again. Blocking codes and guards are free strings, so a
// new code leaves the schema as it is, whereas a new transition name needs the enum extended.
Json legal_transitions() {
  return array_schema(object_schema(
      {"transition", "availability", "blocking_codes", "guards", "execution_revalidates_under_lock", "classification"},
      {{"transition", enum_schema({"run.start", "run.complete", "run.fail", "integration.apply",
                                   "conflict-resolution.resolve", "change.accept"})},
       {"availability", enum_schema({"allowed", "blocked", "not_applicable"})},
       {"blocking_codes", array_schema(type_of("string"))},
       {"guards", array_schema(type_of("string"))},
       {"execution_revalidates_under_lock", constant(true)},
       {"classification", schema_ref("classification")}}));
}

// Only the returned count is capped by the maximum. With 500 changes and a maximum of 128, total
// may say 500 while returned stays at 128 or below.
Json list_summary(std::uint64_t maximum) {
  return object_schema(
      {"total", "returned", "truncated"},
      {{"total", uint_schema()}, {"returned", bounded_int(0, maximum)}, {"truncated", type_of("boolean")}});
}

// Read from local state, not from the frozen snapshot: never coherent with it.
Json recovery() {
  const Json hint =
      object_schema({"code", "inspect", "action"},
                    {{"code", type_of("string")}, {"inspect", type_of("string")}, {"action", type_of("string")}});
  // The working copy status holds its changes and foreign mounts as bare arrays, so their totals
  // are given here in two summaries. Each summary must use the same constant as the array it
  // describes.
  return object_schema({"workspace", "working_copy", "changes_summary", "foreign_mounts_summary", "hints",
                        "classification", "coherent_with_history_snapshot"},
                       {{"workspace", nullable(schema_ref("workspaceRecovery"))},
                        {"working_copy", schema_ref("workingCopyStatus")},
                        {"changes_summary", list_summary(kWorkingCopyChanges)},
                        {"foreign_mounts_summary", list_summary(kForeignMounts)},
                        {"hints", array_schema(hint)},
                        {"classification", schema_ref("classification")},
                        {"coherent_with_history_snapshot", constant(false)}});
}

// The sections every version shares, and the definitions they refer to
// beside the shared ones.
std::vector<std::pair<std::string, Json>> shared_sections() {
  // Filled in place: the elements of a braced list are const, so each
  // section would be copied whole once more.
  std::vector<std::pair<std::string, Json>> sections;
  // Ten shared sections plus the three that version 1 appends make 13. Version 2 appends four, so
  // its last one may cause a reallocation; the number affects allocation and not the result.
  sections.reserve(13);
  sections.emplace_back("document_kind", constant("quorl.run_context"));
  // Kept as a reference so that the causal tip limit sits in the definitions, where version 3 can
  // change it without touching this section.
  sections.emplace_back("snapshot", schema_ref("snapshot"));
  sections.emplace_back("subject", subject());
  sections.emplace_back("canonical_main", canonical_main());
  sections.emplace_back("base_state", base_state());
  sections.emplace_back("coordination", coordination());
  sections.emplace_back("legal_transitions", legal_transitions());
  sections.emplace_back("recovery", recovery());
  // The bounds and the usage are each generated from a name list, so adding a name to the list is
  // enough to extend the section in all three versions.
  sections.emplace_back("bounds", counter_object_schema(kBoundNames));
  sections.emplace_back("usage", counter_object_schema(kUsageNames));
  return sections;
}

// Adds three definitions to the common ones. Other names used by the shared sections, such as
// "id", "run", "change", "actor" and "pathScope", have to come from common_defs. The map is
// returned by value, so a version can add to it without affecting the others.
Definitions shared_definitions() {
  Definitions defs = common_defs();
  defs["snapshot"] = snapshot_schema(kCausalTips);
  defs["workspaceRecovery"] = workspace_recovery_schema();
  defs["workingCopyStatus"] = working_copy_status_schema();
  return defs;
}

// The three reason members are declared but left out of the required list; the oneOf at the end
// decides when they may appear. In JSON Schema maxLength counts characters, so the 256 of the
// preview is not a byte count.
Json run_summary() {
  Json summary =
      object_schema({"run_id", "started_event_id", "started_at", "terminal_event_id", "finished_at", "change_id",
                     "actor_id", "base_checkpoint_id", "mode", "status", "result_checkpoint_id", "candidate"},
                    {{"run_id", schema_ref("id")},
                     {"started_event_id", schema_ref("id")},
                     {"started_at", schema_ref("timestamp")},
                     {"terminal_event_id", nullable(schema_ref("id"))},
                     {"finished_at", nullable(schema_ref("timestamp"))},
                     {"change_id", schema_ref("id")},
                     {"actor_id", schema_ref("id")},
                     {"base_checkpoint_id", schema_ref("id")},
                     {"mode", enum_schema({"normal", "speculative"})},
                     {"status", enum_schema({"active", "completed", "failed"})},
                     {"result_checkpoint_id", nullable(schema_ref("id"))},
                     {"candidate", type_of("boolean")},
                     {"reason_byte_length", uint_schema()},
                     {"reason_preview", Json{{"type", "string"}, {"maxLength", 256}}},
                     {"reason_preview_truncated", type_of("boolean")}});
  // The three reason properties come together (the Run has a reason text)
  // or not at all.
  const Json reason_names = Json::array({"reason_byte_length", "reason_preview", "reason_preview_truncated"});
  // One "required" fragment per name, so that anyOf is true as soon as a single reason member is
  // present.
  Json any_reason = Json::array();
  for (const Json& name : reason_names) any_reason.push_back(Json{{"required", Json::array({name})}});
  // The first branch accepts a summary with no reason member, the second one with all three. A
  // summary with only reason_preview fails both: anyOf finds that member, and the second branch
  // misses the other two. Negating the full required list instead would let such a partial set
  // through.
  summary["oneOf"] = Json::array({Json{{"not", {{"anyOf", std::move(any_reason)}}}}, Json{{"required", reason_names}}});
  return summary;
}

Json relevant_run() {
  // A Run publishes at most one Candidate, so even its total is at most 1.
  Json candidate = bounded_collection_schema(agent_candidate_projection_schema(), 1);
  // Leaves 0 and 1 as the possible totals, the same two that the empty, withheld and shown
  // candidate states use.
  candidate["properties"]["total"] = bounded_int(0, 1);
  // Either form of a Run is accepted at this level. The choice for the whole document is made by
  // detail_alternative at the root.
  return object_schema(
      {"run", "candidate", "exact_result_evidence", "reasons", "classification"},
      {{"run", Json{{"oneOf", Json::array({schema_ref("runSummary"), schema_ref("run")})}}},
       {"candidate", std::move(candidate)},
       {"exact_result_evidence", bounded_collection_schema(schema_ref("evidence"), kEvidencePerAttempt)},
       {"reasons", relevance_reasons()},
       {"classification", relevance_classification()}});
}

// A summary document lists only Run summaries, a full one only Run records.
Json detail_alternative(std::string_view detail, std::string_view run_definition) {
  // Narrows the "run" member of each listed Run through "items". The constant detail keeps the
  // alternatives exclusive: with an empty list of Runs both item rules hold trivially, yet only
  // one detail value can match.
  return Json{{"properties",
               {{"projection", {{"properties", {{"detail", constant(std::string(detail))}}}}},
                {"relevant_runs",
                 {{"properties", {{"runs", {{"items", {{"properties", {{"run", schema_ref(run_definition)}}}}}}}}}}}}}};
}

// The four states of a bounded collection an expansion can leave.
Json collection_state(Json total, Json returned, bool truncated, Json items) {
  // The counts and the items arrive as schemas, while truncated is a plain flag wrapped here. The
  // fragment has no "required", so it relies on the collection schema for the presence of all four
  // members.
  return Json{{"properties",
               {{"total", std::move(total)},
                {"returned", std::move(returned)},
                {"truncated", constant(truncated)},
                {"items", std::move(items)}}}};
}
Json no_items() { return json_object({{"maxItems", 0}}); }
// Total 0 with truncated false says that nothing exists, which lets a reader tell it from a
// collection that was withheld.
Json empty_collection() { return collection_state(constant(0), constant(0), false, no_items()); }
// Total 1, returned 0 and truncated true: a Candidate exists but the request did not expand it.
Json withheld_candidate() { return collection_state(constant(1), constant(0), true, no_items()); }
Json shown_candidate() {
  // Both item limits are needed, because maxItems alone would accept an empty list next to a
  // returned count of 1.
  return collection_state(constant(1), constant(1), false, Json{{"minItems", 1}, {"maxItems", 1}});
}
// Unlike the Candidate, Evidence may be numerous, so the total has a minimum and no maximum. Three
// withheld records give total 3, returned 0, truncated true and no items.
Json withheld_evidence() {
  return collection_state(Json{{"type", "integer"}, {"minimum", 1}}, constant(0), true, no_items());
}

}  // namespace

// Every member is required, and only workspace_id, state and legacy_journal can't be null, so one
// shape serves each state including "none". The digest pattern is anchored at both ends and takes
// exactly 64 lower-case hex digits.
Json workspace_recovery_schema() {
  return object_schema(
      {"workspace_id", "run_id", "operation_id", "kind", "state", "actor_id", "idempotency_key", "request_digest_hex",
       "authoritative_event_id", "checkpoint_id", "path", "legacy_journal", "blocked_reason"},
      {{"workspace_id", schema_ref("id")},
       {"run_id", nullable(schema_ref("id"))},
       {"operation_id", nullable(schema_ref("id"))},
       {"kind", nullable(enum_schema({"restore", "capture_record"}))},
       {"state", enum_schema({"none", "required", "published_cleanup", "blocked"})},
       {"actor_id", nullable(schema_ref("id"))},
       {"idempotency_key", nullable(type_of("string"))},
       {"request_digest_hex", nullable(Json{{"type", "string"}, {"pattern", "^[0-9a-f]{64}$"}})},
       {"authoritative_event_id", nullable(schema_ref("id"))},
       {"checkpoint_id", nullable(schema_ref("id"))},
       {"path", nullable(schema_ref("path"))},
       {"legacy_journal", type_of("boolean")},
       {"blocked_reason", nullable(type_of("string"))}});
}

// Reached through the "workingCopyStatus" definition. The limits on changes and foreign mounts
// match those of the two summaries in the recovery section, which hold the totals for these
// arrays.
Json working_copy_status_schema() {
  const Json mount = object_schema(
      {"path", "device", "inode", "kind"},
      {{"path", schema_ref("path")}, {"device", uint_schema()}, {"inode", uint_schema()}, {"kind", type_of("string")}});
  // The recovery state here has no "blocked" value, while the state of a Workspace recovery record
  // does, so the two enums are not interchangeable.
  return object_schema({"source_state", "canonical_state", "recovery_state", "applied_checkpoint_id",
                        "applied_main_event_id", "current_main", "root_tree_id", "changes", "foreign_mounts"},
                       {{"source_state", enum_schema({"unregistered", "clean", "dirty"})},
                        {"canonical_state", enum_schema({"unborn", "unregistered", "detached", "current", "behind"})},
                        {"recovery_state", enum_schema({"none", "required", "published_cleanup"})},
                        {"applied_checkpoint_id", nullable(schema_ref("id"))},
                        {"applied_main_event_id", nullable(schema_ref("id"))},
                        {"current_main", nullable(schema_ref("canonicalMain"))},
                        {"root_tree_id", schema_ref("id")},
                        {"changes", bounded_array(schema_ref("diffEntry"), kWorkingCopyChanges)},
                        {"foreign_mounts", bounded_array(mount, kForeignMounts)}});
}

// The result joins three rules: the exact expanded list, the collection states of each Run, and
// the usage counters. The constant compares arrays in order, so ["evidence", "candidate"] matches
// none of the four lists the root uses.
Json run_context_v2_expansion_state_schema(Json expanded, bool candidate, bool evidence) {
  // The two states can't both hold, since one needs total 0 and the other total 1. An expanded
  // Candidate must therefore be shown whenever it exists, and a Run without one still passes as
  // empty.
  const Json candidate_rule{
      {"oneOf", Json::array({empty_collection(), candidate ? shown_candidate() : withheld_candidate()})}};
  // Expanded Evidence gets an empty schema, which accepts anything and leaves the collection's own
  // limit of 16 as the rule. It can't be tied to fixed counts as the Candidate is, because part of
  // a longer list may be returned.
  const Json evidence_rule =
      evidence ? Json::object() : Json{{"oneOf", Json::array({empty_collection(), withheld_evidence()})}};
  // Stays empty when both flags are set, which adds no constraint to the counters.
  Json usage = Json::object();
  if (!candidate) usage["candidate_evidence_ids_returned"] = constant(0);
  if (!evidence) usage["evidence_returned"] = constant(0);
  const Json run_rules{{"properties", {{"candidate", candidate_rule}, {"exact_result_evidence", evidence_rule}}}};
  // The Run rules are applied through "items", so they hold for each listed Run and are met
  // trivially when no Run is listed.
  return Json{{"properties",
               {{"projection", {{"properties", {{"expanded", constant(std::move(expanded))}}}}},
                {"relevant_runs", {{"properties", {{"runs", {{"items", run_rules}}}}}}},
                {"usage", {{"properties", std::move(usage)}}}}}};
}

// Here the Candidate is a single nullable projection and not a collection, so there is no withheld
// state to describe and no expansion rule at the root.
Json run_context_schema_v1() {
  Definitions defs = shared_definitions();
  defs["runQueryView"] = object_schema(
      {"run", "candidate", "exact_result_evidence"},
      {{"run", schema_ref("run")},
       {"candidate", nullable(agent_candidate_projection_schema())},
       {"exact_result_evidence", bounded_collection_schema(schema_ref("evidence"), kEvidencePerAttempt)}});
  const Json attempt =
      object_schema({"attempt", "reasons", "classification"}, {{"attempt", schema_ref("runQueryView")},
                                                               {"reasons", relevance_reasons()},
                                                               {"classification", relevance_classification()}});
  auto properties = shared_sections();
  properties.emplace_back("packet_version", constant(1));
  properties.emplace_back("version", constant(1));
  properties.emplace_back("relevant_attempts",
                          object_schema({"algorithm", "attempts", "total_matches", "returned", "truncated"},
                                        {{"algorithm", schema_ref("derivedAlgorithm")},
                                         {"attempts", bounded_array(attempt, kAttempts)},
                                         {"total_matches", uint_schema()},
                                         {"returned", bounded_int(0, kAttempts)},
                                         {"truncated", type_of("boolean")}}));
  Json root = object_schema(
      {"document_kind", "packet_version", "version", "snapshot", "subject", "canonical_main", "base_state",
       "relevant_attempts", "coordination", "legal_transitions", "recovery", "bounds", "usage"},
      std::move(properties));
  return with_defs(std::move(root), std::move(defs));
}

// Builds on the same sections as version 1, replacing the attempts with relevant Runs and adding
// the projection that says how they are shown.
Json run_context_schema_v2() {
  Definitions defs = shared_definitions();
  defs["runSummary"] = run_summary();
  defs["relevantRun"] = relevant_run();
  auto properties = shared_sections();
  properties.emplace_back("packet_version", constant(2));
  properties.emplace_back("version", constant(2));
  // The order matters: the expansion calls further down pick these lists by index and pass flags
  // that must agree with them.
  const Json expanded_lists = Json::array(
      {Json::array(), Json::array({"candidate"}), Json::array({"evidence"}), Json::array({"candidate", "evidence"})});
  Json expanded_choices = Json::array();
  for (const Json& list : expanded_lists) expanded_choices.push_back(constant(list));
  // This version number belongs to the projection and is separate from the packet version. Version
  // 3 does not touch it, so it stays 1 there too.
  properties.emplace_back("projection", object_schema({"version", "detail", "expanded"},
                                                      {{"version", constant(1)},
                                                       {"detail", enum_schema({"summary", "full"})},
                                                       {"expanded", Json{{"oneOf", std::move(expanded_choices)}}}}));
  properties.emplace_back("relevant_runs",
                          object_schema({"algorithm", "runs", "total_matches", "returned", "truncated"},
                                        {{"algorithm", schema_ref("derivedAlgorithm")},
                                         {"runs", bounded_array(schema_ref("relevantRun"), kAttempts)},
                                         {"total_matches", uint_schema()},
                                         {"returned", bounded_int(0, kAttempts)},
                                         {"truncated", type_of("boolean")}}));
  Json root = object_schema(
      {"document_kind", "packet_version", "version", "projection", "snapshot", "subject", "canonical_main",
       "base_state", "relevant_runs", "coordination", "legal_transitions", "recovery", "bounds", "usage"},
      std::move(properties));
  // Takes the root's single "oneOf" key, which is why the expansion alternatives have to go
  // elsewhere.
  root["oneOf"] = Json::array({detail_alternative("summary", "runSummary"), detail_alternative("full", "run")});
  Json expansions = Json::array();
  // Index 0 expands nothing, 1 the Candidate, 2 the Evidence and 3 both. Since no check compares
  // flags and list, reordering the lists means reordering these calls.
  expansions.push_back(run_context_v2_expansion_state_schema(expanded_lists[0], false, false));
  expansions.push_back(run_context_v2_expansion_state_schema(expanded_lists[1], true, false));
  expansions.push_back(run_context_v2_expansion_state_schema(expanded_lists[2], false, true));
  expansions.push_back(run_context_v2_expansion_state_schema(expanded_lists[3], true, true));
  // Wrapping the second oneOf in allOf lets both choices apply at once, detail and expansion,
  // giving two times four combinations. A Run with empty collections fits the Run rules of all
  // four expansions, and the constant expanded list then picks one.
  root["allOf"] = Json::array({Json{{"oneOf", std::move(expansions)}}});
  return with_defs(std::move(root), std::move(defs));
}

// Works on the finished version 2 value, so changes to version 2 carry over here unless one of
// these lines overwrites them.
Json run_context_schema_v3() {
  Json root = run_context_schema_v2();
  root["properties"]["version"] = constant(3);
  root["properties"]["packet_version"] = constant(3);
  root["properties"]["history_validation"] = history_validation_schema();
  // Declaring the property alone would leave it optional; requiring it without declaring it would
  // make the closed root reject each document that has it. Both lines are needed.
  root["required"].push_back("history_validation");
  // Replaces the whole definition under its old name, so the reference in the snapshot section now
  // leads to the higher limit.
  root["$defs"]["snapshot"] = snapshot_schema(kCausalTipsV3);
  return root;
}

}  // namespace quorl::schemas
