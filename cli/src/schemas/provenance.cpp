/*
 * Builds the schemas of regression search, path correlation, source origin and current range
 * provenance, with the pieces they share. Each document builder starts from common_defs, adds its
 * own definitions, builds a root that refers to them by name, and joins both through with_defs.
 * Where one field decides what others may hold, the object declares its properties loosely and a
 * "oneOf" of branches narrows them. The members of an origin result are written once and serve
 * both the standalone document and the definition embedded in range provenance, under different
 * definition names.
 */
#include <string>
#include <utility>
#include <vector>

#include "schemas/candidate_projection.hpp"
#include "schemas/provenance.hpp"
#include "schemas/records.hpp"

namespace quorl::schemas {

namespace {

using Properties = std::vector<std::pair<std::string, Json>>;

Json null_type() { return json_object({{"type", "null"}}); }
Json boolean() { return json_object({{"type", "boolean"}}); }
// For one-based line numbers, versions and ranks, and for denominators, where it keeps zero out of
// a fraction.
Json from_one() { return json_object({{"type", "integer"}, {"minimum", 1}}); }
Json non_empty_string() { return json_object({{"type", "string"}, {"minLength", 1}}); }
// Limits the length only; the type of the items comes from the property declaration that a branch
// narrows. For example, (1, 1) means exactly one item and (0, 0) means the empty array.
Json sized_array(std::uint64_t minimum, std::uint64_t maximum) {
  Json out{{"type", "array"}, {"maxItems", maximum}};
  // Zero is already the default in JSON Schema. Writing it out would accept the same arrays but
  // change the document's text, and so the digest the catalogue gives for it.
  if (minimum > 0) out["minItems"] = minimum;
  return out;
}
// One alternative of a "oneOf" that only narrows properties the object
// already declares: no type, no required list, no closure of its own.
Json branch(Json properties) { return json_object({{"properties", std::move(properties)}}); }

// The target range of an origin as resolved: bytes, whole lines with the
// bytes they cover, or one hunk of the path's diff with the bytes it covers.
Json resolved_selector_schema() {
  // Each alternative fixes "kind" to a different constant, so no value can match two of them, as
  // "oneOf" requires. That start does not exceed end is not expressed in any of the three.
  const Json bytes =
      object_schema({"kind", "start", "end"}, {{"kind", constant("bytes")}, {"start", uint_schema()}, {"end", uint_schema()}});
  const Json lines = object_schema({"kind", "start", "end", "byte_start", "byte_end"},
                                   {{"kind", constant("lines")},
                                    {"start", from_one()},
                                    {"end", from_one()},
                                    {"byte_start", uint_schema()},
                                    {"byte_end", uint_schema()}});
  // Unlike the line numbers of the "lines" form, "before_start" and "after_start" accept 0, as do
  // the line counts, so a hunk with an empty side fits.
  const Json hunk = object_schema({"kind", "index", "hunk_id", "patch_algorithm", "before_start", "before_lines",
                                   "after_start", "after_lines", "byte_start", "byte_end"},
                                  {{"kind", constant("hunk")},
                                   {"index", uint_schema()},
                                   {"hunk_id", non_empty_string()},
                                   {"patch_algorithm", non_empty_string()},
                                   {"before_start", uint_schema()},
                                   {"before_lines", uint_schema()},
                                   {"after_start", uint_schema()},
                                   {"after_lines", uint_schema()},
                                   {"byte_start", uint_schema()},
                                   {"byte_end", uint_schema()}});
  return Json{{"oneOf", Json::array({bytes, lines, hunk})}};
}

// Where one origin lies and how its path relates to the target's.
Json origin_candidate_schema() {
  // Names the exact place of the origin: the entry in one Checkpoint, the object holding its
  // content, and the byte range within it.
  const Json anchor = object_schema({"checkpoint_id", "path", "entry_kind", "executable", "object_id", "byte_range"},
                                    {{"checkpoint_id", schema_ref("id")},
                                     {"path", schema_ref("path")},
                                     {"entry_kind", enum_schema({"file", "symlink"})},
                                     {"executable", boolean()},
                                     {"object_id", schema_ref("id")},
                                     {"byte_range", schema_ref("range")}});
  // Describes how a path match was measured. It is nullable in the candidate below, for origins
  // that carry no such measurement.
  const Json correlation = object_schema({"algorithm", "version", "kind", "score", "exact_identity"},
                                         {{"algorithm", non_empty_string()},
                                          {"version", from_one()},
                                          {"kind", enum_schema({"move", "copy", "copy_or_split"})},
                                          {"score", schema_ref("correlationScore")},
                                          {"exact_identity", boolean()}});
  // Two of the three authorities are constants, so a candidate can never claim authority for a
  // lifecycle edge. The third varies, but the schema does not tie "not_applicable" to a null
  // correlation.
  return object_schema({"anchor", "relation", "source_state_authority", "lifecycle_edge_authority",
                        "correlation_authority", "correlation"},
                       {{"anchor", anchor},
                        {"relation", enum_schema({"same_path", "exact_move_candidate", "exact_copy_candidate",
                                                  "modified_move_candidate", "modified_copy_candidate",
                                                  "copy_or_split_candidate"})},
                        {"source_state_authority", constant("authoritative_immutable")},
                        {"lifecycle_edge_authority", constant("none")},
                        {"correlation_authority", enum_schema({"derived", "not_applicable"})},
                        {"correlation", nullable(correlation)}});
}

// The members of an origin result after its document identity, in order,
// with the selector and the candidates under the given definition names.
void origin_result_members(std::vector<std::string>& required, Properties& properties,
                           std::string_view selector_definition, std::string_view candidate_definition) {
  // The two definition names are parameters because the standalone document and the embedded form
  // store the same shapes under different keys. A name passed here must be a key in the
  // definitions of the document that ends up holding these members.
  Properties members{
      {"projection_version", constant(1)},
      {"authority", constant("derived")},
      {"algorithm", enum_schema({"exact_range_occurrence_v1", "exact_line_occurrence_v1", "lcs_v1_exact_line_origin_v1"})},
      {"completeness", enum_schema({"complete", "bounded_incomplete"})},
      {"before_checkpoint_id", schema_ref("id")},
      {"after_checkpoint_id", schema_ref("id")},
      {"path", schema_ref("path")},
      {"entry_kind", enum_schema({"file", "symlink"})},
      {"executable", boolean()},
      {"target_object_id", schema_ref("id")},
      {"selector", schema_ref(selector_definition)},
      {"bounds", counter_object_schema({"maximum_range_bytes", "maximum_range_lines", "maximum_source_bytes_per_blob",
                           "maximum_total_source_bytes", "maximum_comparison_cells", "maximum_candidates",
                           "maximum_tree_entries"})},
      {"usage", counter_object_schema({"tree_entries_scanned", "source_blobs_considered", "source_bytes_scanned",
                          "comparison_cells", "candidates_returned"})},
      {"segments", bounded_array(origin_segment_schema(candidate_definition), 4096)}};
  // Appends to whatever the caller has already put in the two lists, so members set beforehand
  // stay in front. Every member goes into both lists, which makes all of them required.
  for (auto& member : members) {
    // The name has to be copied before the pair is moved on the next line; afterwards the member's
    // string can no longer be relied on.
    required.push_back(member.first);
    properties.push_back(std::move(member));
  }
}

// The five collections go through selection_field_schema, so that a list nobody recorded differs
// from a recorded empty one. Criteria are plain strings, at most 64; the other four hold up to
// 1024 IDs. "mutationEnvelope" must be defined by the document that embeds this.
Json selection_decision_schema() {
  const Json id = schema_ref("id");
  return object_schema({"acceptance_event_id", "selection_decision_id", "accepted_at", "decision_actor_id", "change_id",
                        "selected_candidate_run_id", "target_checkpoint_id", "previous_main_event_id",
                        "observed_candidates", "evaluated_candidates", "criteria", "evidence", "rationales", "mutation"},
                       {{"acceptance_event_id", id},
                        {"selection_decision_id", nullable(id)},
                        {"accepted_at", schema_ref("timestamp")},
                        {"decision_actor_id", id},
                        {"change_id", id},
                        {"selected_candidate_run_id", id},
                        {"target_checkpoint_id", id},
                        {"previous_main_event_id", nullable(id)},
                        {"observed_candidates", selection_field_schema(id, 1024)},
                        {"evaluated_candidates", selection_field_schema(id, 1024)},
                        {"criteria", selection_field_schema(Json{{"type", "string"}}, 64)},
                        {"evidence", selection_field_schema(id, 1024)},
                        {"rationales", selection_field_schema(id, 1024)},
                        {"mutation", nullable(schema_ref("mutationEnvelope"))}});
}

// The Evidence on a run's exact result; its availability fixes whether there
// is a Checkpoint and how many Evidence records there can be.
Json exact_result_evidence_schema() {
  // "checkpoint_id" is declared nullable and the evidence may hold 0 to 64 items; taken alone,
  // this would allow combinations that the branches below rule out.
  Json out = object_schema({"availability", "checkpoint_id", "evidence", "classification"},
                           {{"availability", enum_schema({"recorded", "none_recorded", "result_checkpoint_unavailable"})},
                            {"checkpoint_id", nullable(schema_ref("id"))},
                            {"evidence", bounded_array(schema_ref("evidence"), 64)},
                            {"classification", schema_ref("classification")}});
  // Takes a schema for both dependent members, so no branch can leave one of them open by
  // oversight.
  const auto availability = [](std::string_view name, Json checkpoint, Json evidence) {
    return branch(Json{{"availability", constant(std::string(name))},
                       {"checkpoint_id", std::move(checkpoint)},
                       {"evidence", std::move(evidence)}});
  };
  // With "none_recorded", a Checkpoint ID and an empty list match the second branch only. The same
  // value with a null Checkpoint matches none: the second branch wants an ID, and the third wants
  // another availability.
  out["oneOf"] = Json::array({availability("recorded", schema_ref("id"), sized_array(1, 64)),
                              availability("none_recorded", schema_ref("id"), sized_array(0, 0)),
                              availability("result_checkpoint_unavailable", null_type(), sized_array(0, 0))});
  return out;
}

Json accepted_attribution_schema() {
  // Nearly all parts are references, so the embedding document must define "selectionDecision",
  // "agentCandidate", "exactResultEvidence" and "embeddedOrigin" as well as the common names. In
  // the field classifications, 19 is the number of names listed and has to grow with the list; the
  // minimum of 12 lets up to seven entries be left out.
  return object_schema(
      {"decision", "change", "selected_candidate", "selected_run", "exact_result_evidence", "transition_basis",
       "before_checkpoint_id", "after_checkpoint_id", "attributed_target_range", "path_change", "transition_origin",
       "field_classifications"},
      {{"decision", schema_ref("selectionDecision")},
       {"change", schema_ref("change")},
       {"selected_candidate", schema_ref("agentCandidate")},
       {"selected_run", schema_ref("run")},
       {"exact_result_evidence", schema_ref("exactResultEvidence")},
       {"transition_basis", enum_schema({"previous_main", "initial_run_base"})},
       {"before_checkpoint_id", schema_ref("id")},
       {"after_checkpoint_id", schema_ref("id")},
       {"attributed_target_range", schema_ref("range")},
       {"path_change", schema_ref("diffEntry")},
       {"transition_origin", schema_ref("embeddedOrigin")},
       {"field_classifications",
        field_classifications_schema(
            {"decision", "decision.selection_decision_id", "decision.mutation", "decision.observed_candidates",
             "decision.evaluated_candidates", "decision.criteria", "decision.evidence", "decision.rationales", "change",
             "change.intent", "change.status", "selected_run", "selected_run.status", "selected_candidate",
             "selected_candidate.status", "selected_candidate.canonical", "selected_candidate.decision_event_id",
             "selected_candidate.evidence_ids", "exact_result_evidence"},
            12, 19)}});
}

// A failed attempt or another Candidate, with the selected range projected
// onto its result where that is possible.
Json alternative_schema() {
  // "origin" is declared nullable here, and the branches below decide when it must be null.
  Json range = object_schema({"availability", "origin", "classification"},
                             {{"availability", enum_schema({"projected", "result_checkpoint_unavailable",
                                                            "empty_selected_range"})},
                              {"origin", nullable(schema_ref("embeddedOrigin"))},
                              {"classification", schema_ref("classification")}});
  // A projected range must have an origin, and the two other availabilities must have none. Those
  // two share a branch because they constrain the origin in the same way; a new availability value
  // has to be added both to the enum above and to one of the branches, or it would never validate.
  range["oneOf"] = Json::array(
      {branch(Json{{"availability", constant("projected")}, {"origin", schema_ref("embeddedOrigin")}}),
       branch(Json{{"availability", enum_schema({"result_checkpoint_unavailable", "empty_selected_range"})},
                   {"origin", null_type()}})});
  // The field list has nine names, which is the maximum. Four of them are members of the
  // candidate, and without those the minimum of five remains. "candidate" itself is nullable, but
  // the schema does not link that to "kind".
  return object_schema(
      {"kind", "run", "candidate", "exact_result_evidence", "range", "field_classifications"},
      {{"kind", enum_schema({"failed_attempt", "unselected_candidate", "rejected_candidate", "superseded_candidate",
                             "proposed_candidate", "completed_non_candidate", "active_attempt"})},
       {"run", schema_ref("run")},
       {"candidate", nullable(schema_ref("agentCandidate"))},
       {"exact_result_evidence", schema_ref("exactResultEvidence")},
       {"range", std::move(range)},
       {"field_classifications",
        field_classifications_schema({"run", "run.status", "candidate", "candidate.status", "candidate.canonical",
                                      "candidate.decision_event_id", "candidate.evidence_ids", "exact_result_evidence",
                                      "range"},
                                     5, 9)}});
}

// The range as the caller asked for it, before it is resolved in `main`.
Json requested_selector_schema() {
  const Json bytes =
      object_schema({"kind", "start", "end"}, {{"kind", constant("bytes")}, {"start", uint_schema()}, {"end", uint_schema()}});
  const Json lines =
      object_schema({"kind", "start", "end"}, {{"kind", constant("lines")}, {"start", from_one()}, {"end", from_one()}});
  const Json hunk = object_schema({"kind", "index"}, {{"kind", constant("hunk")}, {"index", uint_schema()}});
  return Json{{"oneOf", Json::array({bytes, lines, hunk})}};
}

}  // namespace

// The score is a fraction of two integers, so three quarters is numerator 3 and denominator 4,
// with no floating-point rounding in the document. The schema does not hold the numerator at or
// below the denominator.
Json correlation_score_schema() {
  return object_schema({"numerator", "denominator", "matched_bytes"},
                       {{"numerator", uint_schema()}, {"denominator", from_one()}, {"matched_bytes", uint_schema()}});
}

Json regression_result_schema() {
  Definitions defs = common_defs();
  // A reference is only a name, so it can be made before its definition is stored; the definition
  // just has to be in the map when with_defs runs.
  const Json revision = schema_ref("regressionRevision");
  defs["regressionRevision"] = object_schema({"acceptance_event_id", "checkpoint_id"},
                                             {{"acceptance_event_id", schema_ref("id")},
                                              {"checkpoint_id", schema_ref("id")}});
  // The pair that a finished search reports: the last revision that passes and the first that
  // fails.
  defs["regressionBoundary"] =
      object_schema({"last_passing", "first_failing"}, {{"last_passing", revision}, {"first_failing", revision}});
  // The reverse of the boundary: a failing revision with a passing one after it, which is what the
  // "non_monotonic" state has to show.
  defs["regressionCounterexample"] =
      object_schema({"earlier_failing", "later_passing"}, {{"earlier_failing", revision}, {"later_passing", revision}});
  // Repeats the two IDs of a revision instead of referring to it, because it adds a member of its
  // own to the same object.
  defs["regressionNext"] = object_schema({"acceptance_event_id", "checkpoint_id", "materialization_required"},
                                         {{"acceptance_event_id", schema_ref("id")},
                                          {"checkpoint_id", schema_ref("id")},
                                          {"materialization_required", constant(true)}});

  // "evidence_id" may be null, for a result given without an Evidence record. The schema does not
  // tie this to the authority.
  const Json observation = object_schema(
      {"acceptance_event_id", "checkpoint_id", "outcome", "evidence_id", "authority"},
      {{"acceptance_event_id", schema_ref("id")},
       {"checkpoint_id", schema_ref("id")},
       {"outcome", enum_schema({"pass", "fail", "skip", "inconclusive"})},
       {"evidence_id", nullable(schema_ref("id"))},
       {"authority", enum_schema({"provided_non_authoritative", "evidence_attachment_actor_attested"})}});

  // Used both in the enum of "reason" and in the "indeterminate" branch. If the two texts
  // differed, no document in that state could validate.
  constexpr std::string_view kNoUntested = "no_untested_acceptance_between_bounds";
  // The four outcome members are all required and all nullable, so an unused one is written as
  // null and not left out. The last two members are constants: a document that reports running
  // tests or writing anything does not validate.
  Json root = object_schema(
      {"document_kind", "version", "projection_version", "authority", "algorithm", "state", "reason", "good", "bad",
       "next", "boundary", "counterexample", "observations", "counts", "limits", "state_digest", "executes_tests",
       "writes_performed"},
      {{"document_kind", constant("quorl.regression_search")},
       {"version", constant(1)},
       {"projection_version", constant(1)},
       {"authority", constant("derived")},
       {"algorithm", constant("canonical_bisect_v1")},
       {"state", enum_schema({"awaiting_result", "boundary_found", "indeterminate", "non_monotonic"})},
       {"reason", nullable(enum_schema({kNoUntested}))},
       {"good", revision},
       {"bad", revision},
       {"next", nullable(schema_ref("regressionNext"))},
       {"boundary", nullable(schema_ref("regressionBoundary"))},
       {"counterexample", nullable(schema_ref("regressionCounterexample"))},
       {"observations", bounded_array(observation, 4096)},
       {"counts", counter_object_schema({"history_events_loaded", "revisions", "provided_observations", "remaining_untested",
                            "skipped_or_inconclusive", "equivalent_checkpoint_revisions"})},
       {"limits", counter_object_schema({"maximum_history_events", "maximum_acceptances", "maximum_observations"})},
       {"state_digest", Json{{"type", "string"}, {"pattern", "^regression-state:v1:b3:[0-9a-f]{64}$"}}},
       {"executes_tests", constant(false)},
       {"writes_performed", constant(false)}});
  // Exactly one of next, boundary, counterexample and reason is set, the one
  // the state calls for.
  const auto state = [&](std::string_view name, Json next, Json boundary, Json counterexample, Json reason) {
    // Names all four outcome members, so each state has to say something about each of them.
    return branch(Json{{"state", constant(std::string(name))},
                       {"next", std::move(next)},
                       {"boundary", std::move(boundary)},
                       {"counterexample", std::move(counterexample)},
                       {"reason", std::move(reason)}});
  };
  // For "boundary_found", a boundary with the three others null matches the second branch. If
  // "next" were also set, no branch would match, and the document would be refused although each
  // property is valid by itself. A new state needs an entry here as well as in the enum.
  root["oneOf"] = Json::array(
      {state("awaiting_result", schema_ref("regressionNext"), null_type(), null_type(), null_type()),
       state("boundary_found", null_type(), schema_ref("regressionBoundary"), null_type(), null_type()),
       state("indeterminate", null_type(), null_type(), null_type(), constant(std::string(kNoUntested))),
       state("non_monotonic", null_type(), null_type(), schema_ref("regressionCounterexample"), null_type())});
  return with_defs(std::move(root), std::move(defs));
}

Json correlation_result_schema() {
  Definitions defs = common_defs();
  // The candidate definition below refers to this score by name, so both must be in the same map.
  defs["correlationScore"] = correlation_score_schema();
  // The authority is the constant "derived", so a candidate is presented as a computed match and
  // not as a recorded fact. Ranks start at 1.
  defs["correlationCandidate"] = object_schema(
      {"source_path", "source_object_id", "kind", "exact_identity", "measurement_algorithm", "score", "rank",
       "correlation_authority"},
      {{"source_path", schema_ref("path")},
       {"source_object_id", schema_ref("id")},
       {"kind", enum_schema({"move", "copy", "copy_or_split"})},
       {"exact_identity", boolean()},
       {"measurement_algorithm", Json{{"type", "string"}, {"minLength", 1}}},
       {"score", schema_ref("correlationScore")},
       {"rank", from_one()},
       {"correlation_authority", constant("derived")}});
  // Complete and bounded targets share this shape and differ only in the statuses they accept,
  // which the caller passes in.
  const auto target = [](Json status) {
    return object_schema({"target_path", "target_object_id", "entry_kind", "status", "candidates_considered",
                          "candidates"},
                         {{"target_path", schema_ref("path")},
                          {"target_object_id", schema_ref("id")},
                          {"entry_kind", enum_schema({"file", "symlink"})},
                          {"status", std::move(status)},
                          {"candidates_considered", uint_schema()},
                          {"candidates", bounded_array(schema_ref("correlationCandidate"), 64)}});
  };
  // The status of a complete target fixes how many candidates it lists.
  const auto status = [](std::string_view name, Json candidates) {
    return branch(Json{{"status", constant(std::string(name))}, {"candidates", std::move(candidates)}});
  };
  Json complete = target(enum_schema({"unique", "ambiguous", "none"}));
  // "unique" lists exactly one candidate and "none" lists none. "ambiguous" accepts 1 to 64, so a
  // reader must not take it to mean that two or more are listed; an ambiguous origin segment, by
  // contrast, needs at least two.
  complete["oneOf"] =
      Json::array({status("unique", sized_array(1, 1)), status("ambiguous", sized_array(1, 64)), status("none", sized_array(0, 0))});
  defs["completeCorrelationTarget"] = std::move(complete);
  // Has a single status and no branches, so the list may hold anything from 0 to 64 candidates.
  defs["boundedCorrelationTarget"] = target(constant("bounded_incomplete"));

  // "targets" gets only its type and length here, because the shape of its items depends on
  // "completeness" and is supplied by the branches below.
  Json root = object_schema(
      {"document_kind", "version", "projection_version", "authority", "algorithm", "algorithm_version",
       "completeness", "before_checkpoint_id", "after_checkpoint_id", "thresholds", "bounds", "tree_entries_scanned",
       "source_blobs_considered", "source_bytes_scanned", "comparison_cells", "candidate_pairs_considered",
       "omitted_candidates", "targets"},
      {{"document_kind", constant("quorl.modified_path_correlation")},
       {"version", constant(1)},
       {"projection_version", constant(1)},
       {"authority", constant("derived")},
       {"algorithm", constant("modified_path_correlation_v1")},
       {"algorithm_version", constant(1)},
       {"completeness", enum_schema({"complete", "bounded_incomplete"})},
       {"before_checkpoint_id", schema_ref("id")},
       {"after_checkpoint_id", schema_ref("id")},
       {"thresholds", object_schema({"minimum_matched_bytes", "minimum_score_numerator", "minimum_score_denominator"},
                                    {{"minimum_matched_bytes", uint_schema()},
                                     {"minimum_score_numerator", uint_schema()},
                                     {"minimum_score_denominator", from_one()}})},
       {"bounds", counter_object_schema({"maximum_targets", "maximum_candidate_pairs", "maximum_candidates_per_target",
                            "maximum_bytes_per_blob", "maximum_comparison_cells", "maximum_tree_entries",
                            "maximum_total_source_bytes"})},
       {"tree_entries_scanned", uint_schema()},
       {"source_blobs_considered", uint_schema()},
       {"source_bytes_scanned", uint_schema()},
       {"comparison_cells", uint_schema()},
       {"candidate_pairs_considered", uint_schema()},
       {"omitted_candidates", uint_schema()},
       {"targets", Json{{"type", "array"}, {"maxItems", 4096}}}});
  // A complete result lists only complete targets, a bounded one only
  // bounded targets.
  const auto completeness = [](std::string_view name, std::string_view target_definition) {
    // Restates the limit of 4096 from the root, so the two have to change together.
    return branch(Json{{"completeness", constant(std::string(name))},
                       {"targets", bounded_array(schema_ref(target_definition), 4096)}});
  };
  // One bounded target in a result marked "complete" makes it invalid, since its status is not
  // among those of a complete target. An empty list of targets fits either value of
  // "completeness".
  root["oneOf"] = Json::array({completeness("complete", "completeCorrelationTarget"),
                               completeness("bounded_incomplete", "boundedCorrelationTarget")});
  return with_defs(std::move(root), std::move(defs));
}

// Takes the name of the candidate definition because the standalone and the embedded origin
// documents store it under different keys. "range" and "lineRange" must be defined alongside it.
Json origin_segment_schema(std::string_view candidate_definition) {
  Json out = object_schema(
      {"target_byte_range", "target_line_range", "outcome", "reason", "origins"},
      {{"target_byte_range", schema_ref("range")},
       {"target_line_range", nullable(schema_ref("lineRange"))},
       {"outcome", enum_schema({"exact", "ambiguous", "unattributed"})},
       {"reason", nullable(enum_schema({"no_retained_source_match", "analysis_limit", "target_has_no_after_bytes"}))},
       {"origins", bounded_array(schema_ref(candidate_definition), 64)}});
  // The outcome fixes the reason and how many origins a segment names; a
  // segment cut off by the analysis limit may keep the one origin found.
  const auto outcome = [](std::string_view name, Json reason, Json origins) {
    return branch(Json{{"outcome", constant(std::string(name))}, {"reason", std::move(reason)}, {"origins", std::move(origins)}});
  };
  // "unattributed" appears twice, and the two branches stay apart only through their reasons. With
  // "analysis_limit" one origin is allowed, while with "no_retained_source_match" the same list
  // fails. Were "analysis_limit" added to the third branch as well, an empty list would match
  // both, and "oneOf" would refuse it.
  out["oneOf"] = Json::array(
      {outcome("exact", null_type(), sized_array(1, 1)), outcome("ambiguous", null_type(), sized_array(2, 64)),
       outcome("unattributed", enum_schema({"no_retained_source_match", "target_has_no_after_bytes"}), sized_array(0, 0)),
       outcome("unattributed", constant("analysis_limit"), sized_array(0, 1))});
  return out;
}

Json source_origin_schema() {
  Definitions defs = common_defs();
  defs["range"] = range_schema();
  defs["lineRange"] = line_range_schema();
  defs["correlationScore"] = correlation_score_schema();
  defs["originSelector"] = resolved_selector_schema();
  defs["originCandidate"] = origin_candidate_schema();
  // These two members identify the standalone document and come first; the shared members are
  // appended after them.
  std::vector<std::string> required{"document_kind", "version"};
  Properties properties{{"document_kind", constant("quorl.source_origin")}, {"version", constant(1)}};
  // The two names must equal the keys stored just above, or the references would point at nothing.
  origin_result_members(required, properties, "originSelector", "originCandidate");
  return with_defs(object_schema(required, std::move(properties)), std::move(defs));
}

// Writes into the caller's map and replaces entries of the same names. The map must also hold the
// common definitions, such as "id" and "path", that these shapes refer to.
void insert_embedded_origin_defs(Definitions& definitions) {
  definitions["range"] = range_schema();
  definitions["lineRange"] = line_range_schema();
  definitions["correlationScore"] = correlation_score_schema();
  definitions["resolvedOriginSelector"] = resolved_selector_schema();
  definitions["embeddedOriginCandidate"] = origin_candidate_schema();
  // Both lists start empty, unlike in source_origin_schema: an embedded origin is part of another
  // document and has no "document_kind" or "version" of its own.
  std::vector<std::string> required;
  Properties properties;
  origin_result_members(required, properties, "resolvedOriginSelector", "embeddedOriginCandidate");
  definitions["embeddedOrigin"] = object_schema(required, std::move(properties));
}

// The state separates an empty list that was recorded from one that was not recorded or is
// unavailable. There are no branches here, so the schema does not require a reason for a given
// state or an empty list without one.
Json selection_field_schema(Json item, std::uint64_t maximum) {
  return object_schema({"state", "items", "reason"},
                       {{"state", enum_schema({"recorded", "not_recorded", "unavailable"})},
                        {"items", bounded_array(std::move(item), maximum)},
                        {"reason", nullable(Json{{"type", "string"}})}});
}

// The two numbers bound how many entries the array holds. Callers pass the count of names as the
// maximum, so that number must follow any change to the list. The schema checks each name against
// the list but not whether a name occurs twice.
Json field_classifications_schema(std::initializer_list<std::string_view> names, std::uint64_t minimum,
                                  std::uint64_t maximum) {
  const Json item = object_schema(
      {"field", "classification"}, {{"field", enum_schema(names)}, {"classification", schema_ref("classification")}});
  return Json{{"type", "array"}, {"minItems", minimum}, {"maxItems", maximum}, {"items", item}};
}

// Gathers the definitions first, then the root that refers to them. The order of the insertions
// does not matter, because the shapes refer to each other by name, but all must be present at the
// end.
Json current_range_provenance_schema() {
  Definitions defs = common_defs();
  defs["snapshot"] = snapshot_schema(1024);
  // Supplies "embeddedOrigin", used by the attribution and by the alternatives, and
  // "resolvedOriginSelector", which the root uses directly for "current_selector".
  insert_embedded_origin_defs(defs);
  // Needed by the "mutation" member of the selection decision, which refers to it by this name.
  defs["mutationEnvelope"] = mutation_envelope_schema();
  defs["selectionDecision"] = selection_decision_schema();
  defs["agentCandidate"] = agent_candidate_projection_schema();
  defs["exactResultEvidence"] = exact_result_evidence_schema();
  defs["acceptedAttribution"] = accepted_attribution_schema();

  // At the root the field is any non-empty string, whereas the attribution and the alternatives
  // accept only names from a fixed list.
  const Json field_classification = object_schema(
      {"field", "classification"}, {{"field", non_empty_string()}, {"classification", schema_ref("classification")}});
  // Shared by the enum of the reason and by the "unavailable" branch, which must agree. That
  // branch wants this reason and a null attribution; the other wants a null reason and an
  // attribution. An ambiguous latest transition therefore still carries an attribution, and only
  // "unavailable" goes without.
  constexpr std::string_view kPredates = "predates_first_accepted_transition";
  // The alternatives are built in place, not as a definition, because only this property uses
  // them; at most 16 are listed.
  Json root = object_schema(
      {"document_kind", "version", "projection_version", "snapshot", "current_main", "path", "requested_selector",
       "current_selector", "attribution_status", "attribution_unavailable_reason", "attribution", "alternatives",
       "bounds", "usage", "field_classifications"},
      {{"document_kind", constant("quorl.current_range_provenance")},
       {"version", constant(1)},
       {"projection_version", constant(1)},
       {"snapshot", schema_ref("snapshot")},
       {"current_main", schema_ref("canonicalMain")},
       {"path", schema_ref("path")},
       {"requested_selector", requested_selector_schema()},
       {"current_selector", schema_ref("resolvedOriginSelector")},
       {"attribution_status",
        enum_schema({"latest_accepted_transition", "ambiguous_latest_transition", "unavailable"})},
       {"attribution_unavailable_reason", nullable(enum_schema({kPredates}))},
       {"attribution", nullable(schema_ref("acceptedAttribution"))},
       {"alternatives", bounded_collection_schema(alternative_schema(), 16)},
       {"bounds", counter_object_schema({"maximum_history_events", "maximum_alternatives", "maximum_causal_tips",
                            "maximum_canonical_transitions", "maximum_origin_projections", "maximum_tree_entries",
                            "maximum_source_bytes", "maximum_comparison_cells", "maximum_origin_candidates",
                            "maximum_evidence_per_result", "maximum_total_evidence", "maximum_candidate_evidence_ids",
                            "maximum_selection_references"})},
       {"usage", counter_object_schema({"history_events_loaded", "canonical_transitions_examined", "origin_projections",
                           "tree_entries_scanned", "source_bytes_scanned", "comparison_cells",
                           "origin_candidates_returned", "alternatives_considered", "alternatives_returned",
                           "evidence_returned", "candidate_evidence_ids_total", "candidate_evidence_ids_returned"})},
       {"field_classifications", array_schema(field_classification)}});
  // An attribution is present exactly when the status names a transition;
  // otherwise the reason says why there is none.
  root["oneOf"] = Json::array(
      {branch(Json{{"attribution_status", enum_schema({"latest_accepted_transition", "ambiguous_latest_transition"})},
                   {"attribution_unavailable_reason", null_type()},
                   {"attribution", schema_ref("acceptedAttribution")}}),
       branch(Json{{"attribution_status", constant("unavailable")},
                   {"attribution_unavailable_reason", constant(std::string(kPredates))},
                   {"attribution", null_type()}})});
  // Both values are moved out here, so the root and the map must be complete by now and cannot be
  // used afterwards.
  return with_defs(std::move(root), std::move(defs));
}

}  // namespace quorl::schemas
