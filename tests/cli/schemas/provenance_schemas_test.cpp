// The regression, correlation, source origin and current range provenance
// schemas: how their definitions are shared and named, and documents accepted
// and refused as their contracts say, judged by the independent validator.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"
#include "schemas/provenance.hpp"

namespace quorl::schemas {
namespace {
namespace provenance_schemas_test {

using Edit = std::function<void(Json&)>;

// Doubled on the next line to give 64 lower case digits, the length that the rows accept in a
// state digest.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";
const std::string kHex64 = kHex32 + kHex32;

// Every "$ref" anywhere below `value`.
void collect_refs(const Json& value, std::set<std::string>& refs) {
  // Walks objects and arrays to any depth. Strings, numbers and the other plain values end the
  // recursion, since neither branch applies to them.
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Takes the member only when its value is a string, so a property that merely happens to
      // have this name but holds an object is not mistaken for a reference. The set drops repeated
      // references.
      if (key == "$ref" && member.is_string()) refs.insert(member.get<std::string>());
      collect_refs(member, refs);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collect_refs(element, refs);
  }
}

// The four schemas this file covers. The list drives the reference check and is handed over with
// the rows at the end.
const std::vector<std::string_view> kRows{"regression-result", "correlation-result", "source-origin-result",
                                          "current-range-provenance"};

// Checks the definitions of each schema in three ways: the exact set of names, the unchanged text
// of the shared ones, and the total as a plain number.
TEST(ProvenanceSchemasTest, EachCarriesTheSharedDefinitionsAndItsOwn) {
  struct Expected {
    std::string_view row;
    // The names a schema adds to the shared ones. A definition used by several of the four, such
    // as correlationScore, is listed under each schema that carries it.
    std::vector<std::string> own;
  };
  const std::vector<Expected> table{
      {"regression-result", {"regressionBoundary", "regressionCounterexample", "regressionNext", "regressionRevision"}},
      {"correlation-result",
       {"boundedCorrelationTarget", "completeCorrelationTarget", "correlationCandidate", "correlationScore"}},
      {"source-origin-result", {"correlationScore", "lineRange", "originCandidate", "originSelector", "range"}},
      {"current-range-provenance",
       {"acceptedAttribution", "agentCandidate", "correlationScore", "embeddedOrigin", "embeddedOriginCandidate",
        "exactResultEvidence", "lineRange", "mutationEnvelope", "range", "resolvedOriginSelector", "selectionDecision",
        "snapshot"}},
  };
  for (const Expected& e : table) {
    const Json schema = *schema_document(e.row);
    // The shared names joined with the schema's own. Since whole sets are compared, a definition
    // too many fails just as one that is missing does.
    std::set<std::string> expected;
    for (const auto& [name, definition] : common_defs()) expected.insert(name);
    expected.insert(e.own.begin(), e.own.end());
    std::set<std::string> actual;
    for (const auto& [name, definition] : schema.at("$defs").items()) actual.insert(name);
    EXPECT_EQ(actual, expected) << e.row;
    // The shared definitions are carried unchanged.
    for (const auto& [name, definition] : common_defs()) EXPECT_EQ(schema["$defs"][name], definition) << e.row << name;
  }
  // With four names of its own this total means 17 shared definitions. The others follow from
  // that: 17 + 4 = 21, 17 + 5 = 22 and 17 + 12 = 29. A change in the shared set moves all four
  // numbers.
  EXPECT_EQ(schema_document("regression-result")->at("$defs").size(), 21u);
  EXPECT_EQ(schema_document("correlation-result")->at("$defs").size(), 21u);
  EXPECT_EQ(schema_document("source-origin-result")->at("$defs").size(), 22u);
  EXPECT_EQ(schema_document("current-range-provenance")->at("$defs").size(), 29u);
}

// A reference to a definition that the schema does not carry could not be resolved by a reader who
// has just this one document.
TEST(ProvenanceSchemasTest, EveryReferenceNamesADefinitionItCarries) {
  for (std::string_view row : kRows) {
    const Json schema = *schema_document(row);
    std::set<std::string> refs;
    collect_refs(schema, refs);
    // Guards the loop below, which would pass without checking anything if no references were
    // found.
    EXPECT_FALSE(refs.empty()) << row;
    for (const std::string& ref : refs) {
      // Fatal, because the next line cuts off these eight characters. For "#/$defs/id" the rest is
      // "id", which must be a key of the definitions.
      ASSERT_TRUE(ref.starts_with("#/$defs/")) << row << " " << ref;
      EXPECT_TRUE(schema["$defs"].contains(ref.substr(8))) << row << " " << ref;
    }
  }
}

// The origin result appears twice in the published texts: as a document of its own and embedded in
// the provenance document. This test derives the embedded form from the other and requires the two
// to agree.
TEST(ProvenanceSchemasTest, TheEmbeddedOriginIsTheOriginDocumentUnderItsOwnNames) {
  Definitions defs = common_defs();
  insert_embedded_origin_defs(defs);
  // The 17 shared definitions and the six inserted ones. A smaller total would mean that an
  // inserted name had replaced a shared definition.
  EXPECT_EQ(defs.size(), 23u);
  for (std::string_view name : {"range", "lineRange", "correlationScore", "resolvedOriginSelector",
                                "embeddedOriginCandidate", "embeddedOrigin"}) {
    EXPECT_TRUE(defs.contains(std::string(name))) << name;
  }
  // The embedded form uses longer names for these two. The short ones belong to the stand-alone
  // document and must not appear beside them.
  EXPECT_FALSE(defs.contains("originSelector"));
  EXPECT_FALSE(defs.contains("originCandidate"));
  // Entries of the same names are replaced.
  Definitions stale{{"range", Json{{"type", "null"}}}};
  // The map starts with one outdated "range" entry. Ending with six entries, not seven, and with
  // the current definition in place shows that the insertion overwrites.
  insert_embedded_origin_defs(stale);
  EXPECT_EQ(stale.size(), 6u);
  EXPECT_EQ(stale["range"], range_schema());

  const Json origin = *schema_document("source-origin-result");
  // Only the names differ: the bodies of the selector and of the candidate must be the same text
  // in both schemas.
  EXPECT_EQ(compact_text(defs["resolvedOriginSelector"]), compact_text(origin["$defs"]["originSelector"]));
  EXPECT_EQ(compact_text(defs["embeddedOriginCandidate"]), compact_text(origin["$defs"]["originCandidate"]));
  EXPECT_EQ(defs["correlationScore"], origin["$defs"]["correlationScore"]);

  // The origin document without its identity and decorations, its two
  // references renamed: exactly the embedded origin.
  Json root = source_origin_schema();
  // The embedded form is one definition among others and holds no definitions of its own, so these
  // are removed before the comparison.
  root.erase("$defs");
  // These two members identify a stand-alone document. Embedded, they are gone from the properties
  // and from the required list alike, which the text comparison below would show.
  remove_required_property(root, "document_kind");
  remove_required_property(root, "version");
  std::string text = compact_text(root);
  // The slash and the closing quote belong to each pattern, so it matches the complete name at the
  // end of a reference. The new text "/resolvedOriginSelector" does not contain "/originSelector",
  // so a replaced reference is not found again.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/originSelector\"", "/resolvedOriginSelector\""},
                                 {"/originCandidate\"", "/embeddedOriginCandidate\""}}) {
    // The search must find the reference before the replacement and must not find it after.
    // Together this proves that each of the two is used exactly once in the root.
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), to);
    EXPECT_EQ(text.find(from), std::string::npos);
  }
  EXPECT_EQ(text, compact_text(defs["embeddedOrigin"]));
  // With the two identity members gone from the front of the required list, the projection version
  // moves up to the first place.
  EXPECT_EQ(defs["embeddedOrigin"]["required"][0], "projection_version");

  // The same holds inside the published provenance schema.
  const Json provenance = *schema_document("current-range-provenance");
  // Compares the definitions as published with those built above, so the catalogue's schema cannot
  // drift from what the builder inserts.
  for (std::string_view name : {"range", "lineRange", "correlationScore", "resolvedOriginSelector",
                                "embeddedOriginCandidate", "embeddedOrigin"}) {
    EXPECT_EQ(provenance["$defs"][std::string(name)], defs[std::string(name)]) << name;
  }
}

// Pins that the name passed to the builder affects one place only, the reference for the items of
// the origins.
TEST(ProvenanceSchemasTest, SegmentsDifferOnlyInTheirCandidateReference) {
  Json embedded = origin_segment_schema("embeddedOriginCandidate");
  const Json own = origin_segment_schema("originCandidate");
  EXPECT_EQ(own["properties"]["origins"]["items"], schema_ref("originCandidate"));
  EXPECT_EQ(embedded["properties"]["origins"]["items"], schema_ref("embeddedOriginCandidate"));
  // Puts the other reference in by hand. If the two schemas are then equal, nothing else depended
  // on the name.
  embedded["properties"]["origins"]["items"] = schema_ref("originCandidate");
  EXPECT_EQ(embedded, own);
  // Four forms: exact, ambiguous, unattributed because nothing matched or no bytes remain, and
  // unattributed because the analysis stopped at its limit.
  EXPECT_EQ(own["oneOf"].size(), 4u);
  EXPECT_EQ(own, schema_document("source-origin-result")->at("properties").at("segments").at("items"));
}

// The order of arrays is the published text; object members are sorted.
TEST(ProvenanceSchemasTest, ArraysKeepTheirPublishedOrder) {
  // One fragment of a published schema, found by a JSON pointer and compared as compact text.
  struct Pinned {
    std::string_view row;
    // For example "/oneOf/2" is the third alternative at the top level, since array positions in a
    // JSON pointer count from 0.
    std::string pointer;
    std::string compact;
  };
  // Picks fragments where order or limits carry meaning: required lists, alternatives and
  // enumerations. Neighbouring string literals are joined by the compiler, so each entry is one
  // text without line breaks.
  const std::vector<Pinned> table{
      {"regression-result", "/required",
       R"(["document_kind","version","projection_version","authority","algorithm","state","reason","good","bad",)"
       R"("next","boundary","counterexample","observations","counts","limits","state_digest","executes_tests",)"
       R"("writes_performed"])"},
      {"regression-result", "/oneOf/2",
       R"({"properties":{"boundary":{"type":"null"},"counterexample":{"type":"null"},"next":{"type":"null"},)"
       R"("reason":{"const":"no_untested_acceptance_between_bounds"},"state":{"const":"indeterminate"}}})"},
      {"regression-result", "/properties/counts/required",
       R"(["history_events_loaded","revisions","provided_observations","remaining_untested",)"
       R"("skipped_or_inconclusive","equivalent_checkpoint_revisions"])"},
      {"correlation-result", "/oneOf",
       R"([{"properties":{"completeness":{"const":"complete"},"targets":{"items":{"$ref":"#/$defs/completeCorrelationTarget"},)"
       R"("maxItems":4096,"type":"array"}}},{"properties":{"completeness":{"const":"bounded_incomplete"},)"
       R"("targets":{"items":{"$ref":"#/$defs/boundedCorrelationTarget"},"maxItems":4096,"type":"array"}}}])"},
      {"correlation-result", "/properties/targets", R"({"maxItems":4096,"type":"array"})"},
      {"correlation-result", "/$defs/completeCorrelationTarget/oneOf",
       R"([{"properties":{"candidates":{"maxItems":1,"minItems":1,"type":"array"},"status":{"const":"unique"}}},)"
       R"({"properties":{"candidates":{"maxItems":64,"minItems":1,"type":"array"},"status":{"const":"ambiguous"}}},)"
       R"({"properties":{"candidates":{"maxItems":0,"type":"array"},"status":{"const":"none"}}}])"},
      {"correlation-result", "/$defs/correlationScore",
       R"({"additionalProperties":false,"properties":{"denominator":{"minimum":1,"type":"integer"},)"
       R"("matched_bytes":{"minimum":0,"type":"integer"},"numerator":{"minimum":0,"type":"integer"}},)"
       R"("required":["numerator","denominator","matched_bytes"],"type":"object"})"},
      {"source-origin-result", "/properties/segments/items/oneOf",
       R"([{"properties":{"origins":{"maxItems":1,"minItems":1,"type":"array"},"outcome":{"const":"exact"},)"
       R"("reason":{"type":"null"}}},{"properties":{"origins":{"maxItems":64,"minItems":2,"type":"array"},)"
       R"("outcome":{"const":"ambiguous"},"reason":{"type":"null"}}},{"properties":{"origins":{"maxItems":0,)"
       R"("type":"array"},"outcome":{"const":"unattributed"},"reason":{"enum":["no_retained_source_match",)"
       R"("target_has_no_after_bytes"]}}},{"properties":{"origins":{"maxItems":1,"type":"array"},)"
       R"("outcome":{"const":"unattributed"},"reason":{"const":"analysis_limit"}}}])"},
      {"source-origin-result", "/properties/bounds/required",
       R"(["maximum_range_bytes","maximum_range_lines","maximum_source_bytes_per_blob","maximum_total_source_bytes",)"
       R"("maximum_comparison_cells","maximum_candidates","maximum_tree_entries"])"},
      {"source-origin-result", "/$defs/originCandidate/properties/relation",
       R"({"enum":["same_path","exact_move_candidate","exact_copy_candidate","modified_move_candidate",)"
       R"("modified_copy_candidate","copy_or_split_candidate"]})"},
      {"current-range-provenance", "/oneOf",
       R"([{"properties":{"attribution":{"$ref":"#/$defs/acceptedAttribution"},)"
       R"("attribution_status":{"enum":["latest_accepted_transition","ambiguous_latest_transition"]},)"
       R"("attribution_unavailable_reason":{"type":"null"}}},{"properties":{"attribution":{"type":"null"},)"
       R"("attribution_status":{"const":"unavailable"},)"
       R"("attribution_unavailable_reason":{"const":"predates_first_accepted_transition"}}}])"},
      {"current-range-provenance", "/$defs/exactResultEvidence/oneOf",
       R"([{"properties":{"availability":{"const":"recorded"},"checkpoint_id":{"$ref":"#/$defs/id"},)"
       R"("evidence":{"maxItems":64,"minItems":1,"type":"array"}}},{"properties":{"availability":)"
       R"({"const":"none_recorded"},"checkpoint_id":{"$ref":"#/$defs/id"},"evidence":{"maxItems":0,"type":"array"}}},)"
       R"({"properties":{"availability":{"const":"result_checkpoint_unavailable"},"checkpoint_id":{"type":"null"},)"
       R"("evidence":{"maxItems":0,"type":"array"}}}])"},
      {"current-range-provenance", "/properties/alternatives/properties/items/items/properties/field_classifications",
       R"({"items":{"additionalProperties":false,"properties":{"classification":{"$ref":"#/$defs/classification"},)"
       R"("field":{"enum":["run","run.status","candidate","candidate.status","candidate.canonical",)"
       R"("candidate.decision_event_id","candidate.evidence_ids","exact_result_evidence","range"]}},)"
       R"("required":["field","classification"],"type":"object"},"maxItems":9,"minItems":5,"type":"array"})"},
      {"current-range-provenance", "/$defs/selectionDecision/properties/criteria",
       R"({"additionalProperties":false,"properties":{"items":{"items":{"type":"string"},"maxItems":64,"type":"array"},)"
       R"("reason":{"oneOf":[{"type":"string"},{"type":"null"}]},"state":{"enum":["recorded","not_recorded",)"
       R"("unavailable"]}},"required":["state","items","reason"],"type":"object"})"},
      {"current-range-provenance", "/properties/requested_selector",
       R"({"oneOf":[{"additionalProperties":false,"properties":{"end":{"minimum":0,"type":"integer"},)"
       R"("kind":{"const":"bytes"},"start":{"minimum":0,"type":"integer"}},"required":["kind","start","end"],)"
       R"("type":"object"},{"additionalProperties":false,"properties":{"end":{"minimum":1,"type":"integer"},)"
       R"("kind":{"const":"lines"},"start":{"minimum":1,"type":"integer"}},"required":["kind","start","end"],)"
       R"("type":"object"},{"additionalProperties":false,"properties":{"index":{"minimum":0,"type":"integer"},)"
       R"("kind":{"const":"hunk"}},"required":["kind","index"],"type":"object"}]})"},
      {"current-range-provenance", "/properties/usage/required",
       R"(["history_events_loaded","canonical_transitions_examined","origin_projections","tree_entries_scanned",)"
       R"("source_bytes_scanned","comparison_cells","origin_candidates_returned","alternatives_considered",)"
       R"("alternatives_returned","evidence_returned","candidate_evidence_ids_total",)"
       R"("candidate_evidence_ids_returned"])"},
  };
  for (const Pinned& p : table) {
    const Json schema = *schema_document(p.row);
    const Json::json_pointer pointer(p.pointer);
    // Fatal, since reading a path that does not exist would throw and hide the name of the row
    // that failed.
    ASSERT_TRUE(schema.contains(pointer)) << p.row << p.pointer;
    EXPECT_EQ(compact_text(schema.at(pointer)), p.compact) << p.row << p.pointer;
  }
  // The attribution lists its nineteen field names, at least twelve of them.
  const Json attribution = schema_document("current-range-provenance")->at("$defs").at("acceptedAttribution");
  const Json& classified = attribution["properties"]["field_classifications"];
  // The attribution built below carries exactly this minimum of twelve, so the rows can step under
  // it by erasing one entry.
  EXPECT_EQ(classified["minItems"], 12);
  EXPECT_EQ(classified["maxItems"], 19);
  EXPECT_EQ(classified["items"]["properties"]["field"]["enum"].size(), 19u);
  // Index 18 is the last of the nineteen, so a name added at the end or a changed order shows up
  // here.
  EXPECT_EQ(classified["items"]["properties"]["field"]["enum"][18], "exact_result_evidence");
}

// ---------------------------------------------------------------------------
// Documents judged by the independent validator.

using Row = SchemaRow;

// The edit of the rows that judge a base document unchanged. These rows show that the base is
// valid, so that a refusal in another row can be put down to its edit.
const Edit kAsIs = [](Json&) {};

Json timestamp() { return Json{{"seconds", 1}, {"nanoseconds", 0}}; }
Json path_json() { return Json{{"display", "f.txt"}, {"bytes_base64", "Zi50eHQ="}}; }
// The same suffix goes into both IDs, so a revision is told apart by one short text: "0" is the
// good bound and "3" the bad one in the documents below.
Json revision(const std::string& n) {
  return Json{{"acceptance_event_id", "event:v1:b3:" + n}, {"checkpoint_id", "checkpoint:v1:b3:" + n}};
}
// A classification with no supporting IDs and no algorithm. The lists are written as explicit
// empty arrays, because an empty pair of braces would give null instead.
Json claim() {
  return Json{{"authority", "derived"}, {"epistemic", "derived"}, {"supporting_event_ids", Json::array()},
              {"supporting_object_ids", Json::array()}, {"algorithm", nullptr}};
}

// Regression: a search awaiting the caller's next observation.
const Json kObservation = Json{{"acceptance_event_id", "event:v1:b3:1"},
                               {"checkpoint_id", "checkpoint:v1:b3:1"},
                               {"outcome", "pass"},
                               {"evidence_id", nullptr},
                               {"authority", "provided_non_authoritative"}};
// The base of the regression rows and of the three documents that follow. They copy it while the
// program starts, so it has to stay above them in the file.
const Json kAwaiting = [] {
  Json d{{"document_kind", "quorl.regression_search"},
         {"version", 1},
         {"projection_version", 1},
         {"authority", "derived"},
         {"algorithm", "canonical_bisect_v1"},
         {"state", "awaiting_result"},
         {"reason", nullptr},
         {"good", revision("0")},
         {"bad", revision("3")},
         {"boundary", nullptr},
         {"counterexample", nullptr},
         {"observations", Json::array({kObservation})},
         {"counts", Json{{"history_events_loaded", 40}, {"revisions", 4}, {"provided_observations", 1},
                         {"remaining_untested", 1}, {"skipped_or_inconclusive", 0},
                         {"equivalent_checkpoint_revisions", 0}}},
         {"limits", Json{{"maximum_history_events", 100000}, {"maximum_acceptances", 100000},
                         {"maximum_observations", 4096}}},
         {"state_digest", "regression-state:v1:b3:" + kHex64},
         {"executes_tests", false},
         {"writes_performed", false}};
  // Set after the rest because the next revision is an ordinary one with one more member, and that
  // member has to be true to be accepted.
  d["next"] = revision("2");
  d["next"]["materialization_required"] = true;
  return d;
}();
// The boundary replaces the next revision: while one is set the other must be null. It lies
// between the bounds, with revision 1 passing and revision 2 failing.
const Json kBoundaryFound = [] {
  Json d = kAwaiting;
  d["state"] = "boundary_found";
  d["next"] = nullptr;
  d["boundary"] = Json{{"last_passing", revision("1")}, {"first_failing", revision("2")}};
  return d;
}();
// Nothing is left to test and no boundary was found. This is the one state that carries a reason,
// and both boundary and counterexample stay null from the copy.
const Json kIndeterminate = [] {
  Json d = kAwaiting;
  d["state"] = "indeterminate";
  d["next"] = nullptr;
  d["reason"] = "no_untested_acceptance_between_bounds";
  return d;
}();
// An earlier revision fails and a later one passes, so no single boundary exists. The
// counterexample names that pair and the next revision is cleared.
const Json kNonMonotonic = [] {
  Json d = kAwaiting;
  d["state"] = "non_monotonic";
  d["next"] = nullptr;
  d["counterexample"] = Json{{"earlier_failing", revision("1")}, {"later_passing", revision("2")}};
  return d;
}();

// Correlation: one complete target with its unique candidate.
const Json kCandidate = Json{{"source_path", path_json()},
                             {"source_object_id", "blob:v1:b3:aa"},
                             {"kind", "move"},
                             {"exact_identity", true},
                             {"measurement_algorithm", "exact_identity_v1"},
                             {"score", Json{{"numerator", 1}, {"denominator", 1}, {"matched_bytes", 14}}},
                             {"rank", 1},
                             {"correlation_authority", "derived"}};
// A unique target has exactly one candidate in its list. The number considered is 2, as a
// candidate may be looked at without being listed.
const Json kTarget = Json{{"target_path", path_json()},   {"target_object_id", "blob:v1:b3:aa"},
                          {"entry_kind", "file"},          {"status", "unique"},
                          {"candidates_considered", 2},    {"candidates", Json::array({kCandidate})}};
// A complete result with a single target. Completeness and the status of each target depend on
// each other, so many rows have to change both.
const Json kCorrelation = Json{
    {"document_kind", "quorl.modified_path_correlation"},
    {"version", 1},
    {"projection_version", 1},
    {"authority", "derived"},
    {"algorithm", "modified_path_correlation_v1"},
    {"algorithm_version", 1},
    {"completeness", "complete"},
    {"before_checkpoint_id", "checkpoint:v1:b3:0"},
    {"after_checkpoint_id", "checkpoint:v1:b3:1"},
    {"thresholds", Json{{"minimum_matched_bytes", 1}, {"minimum_score_numerator", 1}, {"minimum_score_denominator", 2}}},
    {"bounds", Json{{"maximum_targets", 4096}, {"maximum_candidate_pairs", 4096}, {"maximum_candidates_per_target", 64},
                    {"maximum_bytes_per_blob", 4194304}, {"maximum_comparison_cells", 4000000},
                    {"maximum_tree_entries", 100000}, {"maximum_total_source_bytes", 67108864}}},
    {"tree_entries_scanned", 3},
    {"source_blobs_considered", 2},
    {"source_bytes_scanned", 38},
    {"comparison_cells", 4},
    {"candidate_pairs_considered", 2},
    {"omitted_candidates", 0},
    {"targets", Json::array({kTarget})}};

// Source origin: lines 2 to 3, one exact segment.
const Json kOriginCandidate = Json{
    {"anchor", Json{{"checkpoint_id", "checkpoint:v1:b3:0"}, {"path", path_json()}, {"entry_kind", "file"},
                    {"executable", false}, {"object_id", "blob:v1:b3:aa"},
                    {"byte_range", Json{{"start", 2}, {"end", 4}}}}},
    {"relation", "same_path"},
    {"source_state_authority", "authoritative_immutable"},
    {"lifecycle_edge_authority", "none"},
    {"correlation_authority", "not_applicable"},
    {"correlation", nullptr}};
// One origin and a null reason, as the exact outcome demands. The byte range 2 to 4 and the line
// range 2 to 3 both exclude their end.
const Json kSegment = Json{{"target_byte_range", Json{{"start", 2}, {"end", 4}}},
                           {"target_line_range", Json{{"start", 2}, {"end", 3}}},
                           {"outcome", "exact"},
                           {"reason", nullptr},
                           {"origins", Json::array({kOriginCandidate})}};
// Holds no document kind or version, as the embedded form refuses both. It serves in the
// attribution and in the alternative, and kOrigin is made from it.
const Json kEmbeddedOrigin = Json{
    {"projection_version", 1},
    {"authority", "derived"},
    {"algorithm", "exact_line_occurrence_v1"},
    {"completeness", "complete"},
    {"before_checkpoint_id", "checkpoint:v1:b3:0"},
    {"after_checkpoint_id", "checkpoint:v1:b3:1"},
    {"path", path_json()},
    {"entry_kind", "file"},
    {"executable", false},
    {"target_object_id", "blob:v1:b3:bb"},
    {"selector", Json{{"kind", "lines"}, {"start", 2}, {"end", 3}, {"byte_start", 2}, {"byte_end", 4}}},
    {"bounds", Json{{"maximum_range_bytes", 1}, {"maximum_range_lines", 1}, {"maximum_source_bytes_per_blob", 1},
                    {"maximum_total_source_bytes", 1}, {"maximum_comparison_cells", 1}, {"maximum_candidates", 1},
                    {"maximum_tree_entries", 1}}},
    {"usage", Json{{"tree_entries_scanned", 0}, {"source_blobs_considered", 0}, {"source_bytes_scanned", 0},
                   {"comparison_cells", 0}, {"candidates_returned", 1}}},
    {"segments", Json::array({kSegment})}};
// Adds the two identity members that turn the embedded form into a stand-alone document, mirroring
// the way the schemas themselves relate.
const Json kOrigin = [] {
  Json d = kEmbeddedOrigin;
  d["document_kind"] = "quorl.source_origin";
  d["version"] = 1;
  return d;
}();
// The resolved form of a hunk, with its ID, its header numbers and its bytes. It is accepted as a
// resolved selector, but refused as a requested one, which takes the index alone.
const Json kHunkSelector = Json{{"kind", "hunk"},        {"index", 0},        {"hunk_id", "hunk:v1:b3:aa"},
                                {"patch_algorithm", "lcs_v1"}, {"before_start", 2}, {"before_lines", 1},
                                {"after_start", 2},     {"after_lines", 1},  {"byte_start", 2},
                                {"byte_end", 4}};
// A match that is not exact: 3 over 4 as its score and the identity flag off. The rows put it in
// place of the null correlation of an origin.
const Json kCorrelationOfOrigin = Json{{"algorithm", "modified_path_correlation"},
                                       {"version", 1},
                                       {"kind", "move"},
                                       {"score", Json{{"numerator", 3}, {"denominator", 4}, {"matched_bytes", 9}}},
                                       {"exact_identity", false}};

// Current range provenance: the latest transition attributed, one
// unselected Candidate with its range projected.
Json selection_field() { return Json{{"state", "recorded"}, {"items", Json::array()}, {"reason", nullptr}}; }
// One record of Evidence for the same checkpoint that none_recorded() names, so that it can be put
// into that section's list.
Json evidence_record() {
  return Json{{"evidence_id", "evidence:v1:b3:e"}, {"producer_actor_id", "actor:v1:a"},
              {"change_id", "change:v1:b3:c"},     {"run_id", "run:v1:b3:r"},
              {"checkpoint_id", "checkpoint:v1:b3:1"}, {"type", "test"},
              {"result", "pass"},                  {"command", nullptr},
              {"artifact_id", nullptr},            {"attached_at", timestamp()},
              {"attachment_event_id", "event:v1:b3:e"}};
}
// The status is completed while the terminal event, the finish time and the result are null. The
// schema takes each of these by itself, so the record can stay small.
Json run_record() {
  return Json{{"run_id", "run:v1:b3:r"},       {"started_event_id", "event:v1:b3:s"}, {"started_at", timestamp()},
              {"terminal_event_id", nullptr},  {"finished_at", nullptr},            {"change_id", "change:v1:b3:c"},
              {"actor_id", "actor:v1:a"},      {"base_checkpoint_id", "checkpoint:v1:b3:0"},
              {"mode", "normal"},              {"status", "completed"},             {"result_checkpoint_id", nullptr},
              {"reason", nullptr},             {"candidate", true}};
}
// An unselected Candidate, with no decision and not canonical. attribution() turns a copy of it
// into the selected one by changing its status.
Json candidate_projection() {
  return Json{{"run_id", "run:v1:b3:r"},
              {"candidate_event_id", "event:v1:b3:k"},
              {"completed_at", timestamp()},
              {"change_id", "change:v1:b3:c"},
              {"actor_id", "actor:v1:a"},
              {"base_checkpoint_id", "checkpoint:v1:b3:0"},
              {"result_checkpoint_id", "checkpoint:v1:b3:1"},
              {"mode", "normal"},
              {"status", "unselected"},
              {"decision_event_id", nullptr},
              {"canonical", false},
              {"evidence_ids", Json{{"total", 0}, {"returned", 0}, {"truncated", false}, {"items", Json::array()}}}};
}
// States that the checkpoint is known and that no Evidence was recorded for it: the ID must be
// present and the list empty.
Json none_recorded() {
  return Json{{"availability", "none_recorded"}, {"checkpoint_id", "checkpoint:v1:b3:1"},
              {"evidence", Json::array()}, {"classification", claim()}};
}
// Gives every name the same claim and keeps the order of the names. Repeats are kept, so the
// length of the result equals the number of names passed in.
Json classified(std::initializer_list<std::string_view> fields) {
  Json out = Json::array();
  for (std::string_view field : fields) out.push_back(Json{{"field", std::string(field)}, {"classification", claim()}});
  return out;
}
// Five classified fields, which is the minimum the schema allows. Erasing one entry is therefore
// enough to get a refusal.
Json alternative() {
  return Json{{"kind", "unselected_candidate"},
              {"run", run_record()},
              {"candidate", candidate_projection()},
              {"exact_result_evidence", none_recorded()},
              {"range", Json{{"availability", "projected"}, {"origin", kEmbeddedOrigin}, {"classification", claim()}}},
              {"field_classifications", classified({"run", "run.status", "candidate", "exact_result_evidence", "range"})}};
}
// Builds a fresh attribution on each call, so a row can put one into a document that has none. It
// lists the minimum of twelve classified fields.
Json attribution() {
  Json change{{"change_id", "change:v1:b3:c"},
              {"created_event_id", "event:v1:b3:c"},
              {"created_at", timestamp()},
              {"created_by_actor_id", "actor:v1:a"},
              {"intent", "x"},
              {"status", "accepted"},
              {"decision_event_id", "event:v1:b3:d"},
              {"decided_at", timestamp()},
              {"decision_actor_id", "actor:v1:a"},
              {"accepted_candidate_run_id", "run:v1:b3:r"},
              {"successor_change_id", nullptr},
              {"decision_reason", nullptr}};
  // The five selection fields are recorded but empty, and the mutation is null. The rows fill them
  // one at a time.
  Json decision{{"acceptance_event_id", "event:v1:b3:d"},
                {"selection_decision_id", nullptr},
                {"accepted_at", timestamp()},
                {"decision_actor_id", "actor:v1:a"},
                {"change_id", "change:v1:b3:c"},
                {"selected_candidate_run_id", "run:v1:b3:r"},
                {"target_checkpoint_id", "checkpoint:v1:b3:1"},
                {"previous_main_event_id", nullptr},
                {"observed_candidates", selection_field()},
                {"evaluated_candidates", selection_field()},
                {"criteria", selection_field()},
                {"evidence", selection_field()},
                {"rationales", selection_field()},
                {"mutation", nullptr}};
  // The status is the single difference from an unselected Candidate here. The decision event
  // stays null and the canonical flag false, which the schema does not tie to the status.
  Json selected = candidate_projection();
  selected["status"] = "accepted";
  return Json{
      {"decision", decision},
      {"change", change},
      {"selected_candidate", selected},
      {"selected_run", run_record()},
      {"exact_result_evidence", none_recorded()},
      {"transition_basis", "previous_main"},
      {"before_checkpoint_id", "checkpoint:v1:b3:0"},
      {"after_checkpoint_id", "checkpoint:v1:b3:1"},
      {"attributed_target_range", Json{{"start", 2}, {"end", 4}}},
      {"path_change",
       Json{{"path", path_json()}, {"change", "modified"},
            {"before", Json{{"kind", "file"}, {"executable", false}, {"object_id", "blob:v1:b3:aa"}}},
            {"after", Json{{"kind", "file"}, {"executable", false}, {"object_id", "blob:v1:b3:bb"}}}}},
      {"transition_origin", kEmbeddedOrigin},
      {"field_classifications",
       classified({"decision", "decision.selection_decision_id", "decision.mutation", "decision.observed_candidates",
                   "decision.evaluated_candidates", "decision.criteria", "decision.evidence", "decision.rationales",
                   "change", "selected_run", "selected_candidate", "exact_result_evidence"})}};
}
// The base of nearly all provenance rows. It calls the builders above and copies kEmbeddedOrigin
// through them, so that constant has to be initialised earlier in the file.
const Json kProvenance = Json{
    {"document_kind", "quorl.current_range_provenance"},
    {"version", 1},
    {"projection_version", 1},
    {"snapshot", Json{{"causal_cut", Json::array({"event:v1:b3:d"})}, {"event_set_fingerprint", "events:v1:b3:f"},
                      {"evaluated_at", timestamp()}}},
    {"current_main", Json{{"name", "main"}, {"update_event_id", "event:v1:b3:d"}, {"updated_at", timestamp()},
                          {"target_checkpoint_id", "checkpoint:v1:b3:1"}, {"accepted_change_id", "change:v1:b3:c"},
                          {"candidate_run_id", "run:v1:b3:r"}, {"decision_actor_id", "actor:v1:a"}}},
    {"path", path_json()},
    {"requested_selector", Json{{"kind", "lines"}, {"start", 2}, {"end", 3}}},
    {"current_selector", Json{{"kind", "lines"}, {"start", 2}, {"end", 3}, {"byte_start", 2}, {"byte_end", 4}}},
    {"attribution_status", "latest_accepted_transition"},
    {"attribution_unavailable_reason", nullptr},
    {"attribution", attribution()},
    {"alternatives", Json{{"total", 1}, {"returned", 1}, {"truncated", false}, {"items", Json::array({alternative()})}}},
    {"bounds", Json{{"maximum_history_events", 100000}, {"maximum_alternatives", 16}, {"maximum_causal_tips", 1024},
                    {"maximum_canonical_transitions", 4096}, {"maximum_origin_projections", 32},
                    {"maximum_tree_entries", 400000}, {"maximum_source_bytes", 134217728},
                    {"maximum_comparison_cells", 8000000}, {"maximum_origin_candidates", 512},
                    {"maximum_evidence_per_result", 64}, {"maximum_total_evidence", 512},
                    {"maximum_candidate_evidence_ids", 32}, {"maximum_selection_references", 1024}}},
    {"usage", Json{{"history_events_loaded", 30}, {"canonical_transitions_examined", 1}, {"origin_projections", 2},
                   {"tree_entries_scanned", 4}, {"source_bytes_scanned", 12}, {"comparison_cells", 9},
                   {"origin_candidates_returned", 2}, {"alternatives_considered", 1}, {"alternatives_returned", 1},
                   {"evidence_returned", 0}, {"candidate_evidence_ids_total", 0},
                   {"candidate_evidence_ids_returned", 0}}},
    {"field_classifications", classified({"current_main", "attribution"})}};
// The three members change together: this status requires a reason and a null attribution, and the
// other two statuses require the opposite.
const Json kUnavailable = [] {
  Json d = kProvenance;
  d["attribution_status"] = "unavailable";
  d["attribution_unavailable_reason"] = "predates_first_accepted_transition";
  d["attribution"] = nullptr;
  return d;
}();

// Returns a reference into the document, so an assignment through it edits the row's own copy. It
// reaches the first alternative, so the list must not be empty.
Json& alt(Json& d) { return d["alternatives"]["items"][0]; }
// Usable on documents with an attribution. In kUnavailable this member is null, so the rows based
// on that document assign it directly.
Json& attributed(Json& d) { return d["attribution"]; }

// Each row names a schema, a description, a base document, an edit and whether the result must be
// accepted. The base documents are constant and an edit needs a document it can change, so it
// works on a copy. Limits are tested in pairs, the last value accepted and the first one refused.
std::vector<Row> rows() {
  // The lambdas capture this by value. They run after this function has returned, when a reference
  // to the local would no longer be valid.
  const Json evidence = evidence_record();
  return {
      // Regression: the state decides which of next, boundary,
      // counterexample and reason is set.
      {"regression-result", "awaiting a result", &kAwaiting, kAsIs, true},
      {"regression-result", "awaiting with a null next", &kAwaiting, [](Json& d) { d["next"] = nullptr; }, false},
      {"regression-result", "awaiting with a reason", &kAwaiting,
       [](Json& d) { d["reason"] = "no_untested_acceptance_between_bounds"; }, false},
      {"regression-result", "boundary found", &kBoundaryFound, kAsIs, true},
      {"regression-result", "boundary found with a next", &kBoundaryFound, [](Json& d) { d["next"] = kAwaiting["next"]; },
       false},
      {"regression-result", "boundary found without a boundary", &kBoundaryFound,
       [](Json& d) { d["boundary"] = nullptr; }, false},
      {"regression-result", "indeterminate", &kIndeterminate, kAsIs, true},
      {"regression-result", "indeterminate with a null reason", &kIndeterminate, [](Json& d) { d["reason"] = nullptr; },
       false},
      {"regression-result", "another reason", &kIndeterminate, [](Json& d) { d["reason"] = "gave_up"; }, false},
      {"regression-result", "non-monotonic", &kNonMonotonic, kAsIs, true},
      {"regression-result", "non-monotonic without a counterexample", &kNonMonotonic,
       [](Json& d) { d["counterexample"] = nullptr; }, false},
      {"regression-result", "non-monotonic with a boundary", &kNonMonotonic,
       [](Json& d) { d["boundary"] = kBoundaryFound["boundary"]; }, false},
      {"regression-result", "non-monotonic with a next", &kNonMonotonic, [](Json& d) { d["next"] = kAwaiting["next"]; },
       false},
      {"regression-result", "unknown state", &kIndeterminate, [](Json& d) { d["state"] = "searching"; }, false},
      {"regression-result", "4096 observations", &kAwaiting,
       [](Json& d) { d["observations"] = repeat(kObservation, 4096); }, true},
      {"regression-result", "4097 observations", &kAwaiting,
       [](Json& d) { d["observations"] = repeat(kObservation, 4097); }, false},
      {"regression-result", "an outcome of flaky", &kAwaiting, [](Json& d) { d["observations"][0]["outcome"] = "flaky"; },
       false},
      {"regression-result", "attested observation", &kAwaiting,
       [](Json& d) {
         // An observation backed by Evidence names it and changes its authority to match. The base
         // row covers the other form, with a null ID and the authority of a plain statement.
         d["observations"][0]["evidence_id"] = "evidence:v1:b3:e";
         d["observations"][0]["authority"] = "evidence_attachment_actor_attested";
       },
       true},
      {"regression-result", "observation of another authority", &kAwaiting,
       [](Json& d) { d["observations"][0]["authority"] = "derived"; }, false},
      {"regression-result", "digest in upper case", &kAwaiting,
       [](Json& d) { d["state_digest"] = "regression-state:v1:b3:" + std::string(64, 'A'); }, false},
      {"regression-result", "digest of 63 digits", &kAwaiting,
       [](Json& d) { d["state_digest"] = "regression-state:v1:b3:" + kHex64.substr(1); }, false},
      {"regression-result", "digest of 65 digits", &kAwaiting,
       [](Json& d) { d["state_digest"] = "regression-state:v1:b3:" + kHex64 + "0"; }, false},
      {"regression-result", "digest of another kind", &kAwaiting,
       [](Json& d) { d["state_digest"] = "regression-state:v2:b3:" + kHex64; }, false},
      {"regression-result", "executes tests", &kAwaiting, [](Json& d) { d["executes_tests"] = true; }, false},
      {"regression-result", "writes performed", &kAwaiting, [](Json& d) { d["writes_performed"] = true; }, false},
      {"regression-result", "materialisation not required", &kAwaiting,
       [](Json& d) { d["next"]["materialization_required"] = false; }, false},
      {"regression-result", "extra member of an observation", &kAwaiting,
       [](Json& d) { d["observations"][0]["note"] = "x"; }, false},
      {"regression-result", "extra member of the counts", &kAwaiting, [](Json& d) { d["counts"]["extra"] = 0; }, false},
      {"regression-result", "extra member of a revision", &kAwaiting, [](Json& d) { d["good"]["extra"] = 0; }, false},
      {"regression-result", "negative count", &kAwaiting, [](Json& d) { d["counts"]["revisions"] = -1; }, false},
      {"regression-result", "without limits", &kAwaiting, [](Json& d) { d.erase("limits"); }, false},

      // Correlation: completeness decides the target form, status the count
      // of candidates.
      {"correlation-result", "complete, one unique target", &kCorrelation, kAsIs, true},
      {"correlation-result", "complete with a bounded target", &kCorrelation,
       [](Json& d) { d["targets"][0]["status"] = "bounded_incomplete"; }, false},
      {"correlation-result", "bounded with a unique target", &kCorrelation,
       [](Json& d) { d["completeness"] = "bounded_incomplete"; }, false},
      {"correlation-result", "bounded with a bounded target", &kCorrelation,
       [](Json& d) {
         // Completeness and target status move together. The two rows before this one change one
         // of them each and are refused.
         d["completeness"] = "bounded_incomplete";
         d["targets"][0]["status"] = "bounded_incomplete";
         // Three candidates show that a bounded target is not held to the count of one that a
         // unique target has.
         d["targets"][0]["candidates"] = repeat(kCandidate, 3);
       },
       true},
      {"correlation-result", "bounded without targets", &kCorrelation,
       [](Json& d) {
         // An empty list holds no target that could contradict the completeness, so the document
         // is valid without any.
         d["completeness"] = "bounded_incomplete";
         d["targets"] = Json::array();
       },
       true},
      {"correlation-result", "unique with two candidates", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"] = repeat(kCandidate, 2); }, false},
      {"correlation-result", "none with a candidate", &kCorrelation, [](Json& d) { d["targets"][0]["status"] = "none"; },
       false},
      {"correlation-result", "none without candidates", &kCorrelation,
       [](Json& d) {
         // The status "none" asks for an empty list. The row before sets the status but keeps the
         // candidate, and is refused for it.
         d["targets"][0]["status"] = "none";
         d["targets"][0]["candidates"] = Json::array();
       },
       true},
      {"correlation-result", "ambiguous without candidates", &kCorrelation,
       [](Json& d) {
         // An ambiguous target needs at least one candidate, so the empty list that "none"
         // requires is refused here.
         d["targets"][0]["status"] = "ambiguous";
         d["targets"][0]["candidates"] = Json::array();
       },
       false},
      {"correlation-result", "ambiguous with one candidate", &kCorrelation,
       [](Json& d) { d["targets"][0]["status"] = "ambiguous"; }, true},
      {"correlation-result", "ambiguous with 64 candidates", &kCorrelation,
       [](Json& d) {
         // The upper limit for an ambiguous target. Repeating one candidate is enough, as the
         // count is what the row tests.
         d["targets"][0]["status"] = "ambiguous";
         d["targets"][0]["candidates"] = repeat(kCandidate, 64);
       },
       true},
      {"correlation-result", "ambiguous with 65 candidates", &kCorrelation,
       [](Json& d) {
         d["targets"][0]["status"] = "ambiguous";
         // One above the limit of 64, with everything else as in the accepted row before.
         d["targets"][0]["candidates"] = repeat(kCandidate, 65);
       },
       false},
      {"correlation-result", "bounded target with 65 candidates", &kCorrelation,
       [](Json& d) {
         // Completeness and status agree, as in the accepted row with three candidates, so the 65
         // candidates are the one thing left to refuse.
         d["completeness"] = "bounded_incomplete";
         d["targets"][0]["status"] = "bounded_incomplete";
         d["targets"][0]["candidates"] = repeat(kCandidate, 65);
       },
       false},
      {"correlation-result", "4096 targets", &kCorrelation, [](Json& d) { d["targets"] = repeat(kTarget, 4096); }, true},
      {"correlation-result", "4097 targets", &kCorrelation, [](Json& d) { d["targets"] = repeat(kTarget, 4097); }, false},
      {"correlation-result", "denominator 0", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["score"]["denominator"] = 0; }, false},
      {"correlation-result", "rank 0", &kCorrelation, [](Json& d) { d["targets"][0]["candidates"][0]["rank"] = 0; },
       false},
      {"correlation-result", "empty measurement", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["measurement_algorithm"] = ""; }, false},
      {"correlation-result", "a measurement of any name", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["measurement_algorithm"] = "future_v9"; }, true},
      {"correlation-result", "a kind of rename", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["kind"] = "rename"; }, false},
      {"correlation-result", "a directory target", &kCorrelation,
       [](Json& d) { d["targets"][0]["entry_kind"] = "directory"; }, false},
      {"correlation-result", "threshold denominator 0", &kCorrelation,
       [](Json& d) { d["thresholds"]["minimum_score_denominator"] = 0; }, false},
      {"correlation-result", "extra member of a candidate", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["note"] = 1; }, false},
      {"correlation-result", "extra member of a score", &kCorrelation,
       [](Json& d) { d["targets"][0]["candidates"][0]["score"]["ratio"] = 1; }, false},
      {"correlation-result", "extra member of the bounds", &kCorrelation, [](Json& d) { d["bounds"]["extra"] = 1; },
       false},
      {"correlation-result", "algorithm version 2", &kCorrelation, [](Json& d) { d["algorithm_version"] = 2; }, false},

      // Source origin: the outcome decides the reason and the origins.
      {"source-origin-result", "one exact segment", &kOrigin, kAsIs, true},
      {"source-origin-result", "exact with two origins", &kOrigin,
       [](Json& d) { d["segments"][0]["origins"] = repeat(kOriginCandidate, 2); }, false},
      {"source-origin-result", "exact with a reason", &kOrigin,
       [](Json& d) { d["segments"][0]["reason"] = "analysis_limit"; }, false},
      {"source-origin-result", "ambiguous with two origins", &kOrigin,
       [](Json& d) {
         // An ambiguous segment needs two origins or more. A correlation target is different:
         // there one candidate is enough to be called ambiguous.
         d["segments"][0]["outcome"] = "ambiguous";
         d["segments"][0]["origins"] = repeat(kOriginCandidate, 2);
       },
       true},
      {"source-origin-result", "ambiguous with one origin", &kOrigin,
       [](Json& d) { d["segments"][0]["outcome"] = "ambiguous"; }, false},
      {"source-origin-result", "ambiguous with 64 origins", &kOrigin,
       [](Json& d) {
         // The largest number of origins an ambiguous segment may list.
         d["segments"][0]["outcome"] = "ambiguous";
         d["segments"][0]["origins"] = repeat(kOriginCandidate, 64);
       },
       true},
      {"source-origin-result", "ambiguous with 65 origins", &kOrigin,
       [](Json& d) {
         d["segments"][0]["outcome"] = "ambiguous";
         // The 65th origin is what makes this fail: the outcome and the null reason match the
         // accepted row above.
         d["segments"][0]["origins"] = repeat(kOriginCandidate, 65);
       },
       false},
      {"source-origin-result", "ambiguous with a reason", &kOrigin,
       [](Json& d) {
         // Outcome and origins are a valid pair here, so the reason alone causes the refusal. An
         // ambiguous outcome must leave it null.
         d["segments"][0]["outcome"] = "ambiguous";
         d["segments"][0]["origins"] = repeat(kOriginCandidate, 2);
         d["segments"][0]["reason"] = "analysis_limit";
       },
       false},
      {"source-origin-result", "unattributed without a reason", &kOrigin,
       [](Json& d) {
         // The reason stays null from the base segment. Emptying the origins as well rules them
         // out as the cause, and what is left is an unattributed outcome that does not say why.
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["origins"] = Json::array();
       },
       false},
      {"source-origin-result", "cut off by the limit with its origin", &kOrigin,
       [](Json& d) {
         // The base segment's single origin is kept. When the analysis stopped at its limit, one
         // origin found so far may still be listed.
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["reason"] = "analysis_limit";
       },
       true},
      {"source-origin-result", "cut off by the limit with two origins", &kOrigin,
       [](Json& d) {
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["reason"] = "analysis_limit";
         // With this reason the list may hold none or one. Two origins are too many, although an
         // ambiguous segment would need them.
         d["segments"][0]["origins"] = repeat(kOriginCandidate, 2);
       },
       false},
      {"source-origin-result", "no match and no origin", &kOrigin,
       [](Json& d) {
         // Without a match in the retained sources there can be no origin, so the list is emptied
         // along with the change of outcome and reason.
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["reason"] = "no_retained_source_match";
         d["segments"][0]["origins"] = Json::array();
       },
       true},
      {"source-origin-result", "no match with an origin", &kOrigin,
       [](Json& d) {
         // The same edit without emptying the list: the origin left from the base contradicts the
         // reason and the segment is refused.
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["reason"] = "no_retained_source_match";
       },
       false},
      {"source-origin-result", "no after bytes with an origin", &kOrigin,
       [](Json& d) {
         // The second reason of this form follows the same rule, and again the origin left from
         // the base is the contradiction.
         d["segments"][0]["outcome"] = "unattributed";
         d["segments"][0]["reason"] = "target_has_no_after_bytes";
       },
       false},
      {"source-origin-result", "segment without lines", &kOrigin,
       [](Json& d) { d["segments"][0]["target_line_range"] = nullptr; }, true},
      {"source-origin-result", "segment line 0", &kOrigin,
       [](Json& d) { d["segments"][0]["target_line_range"]["start"] = 0; }, false},
      {"source-origin-result", "no segments", &kOrigin, [](Json& d) { d["segments"] = Json::array(); }, true},
      {"source-origin-result", "4096 segments", &kOrigin, [](Json& d) { d["segments"] = repeat(kSegment, 4096); }, true},
      {"source-origin-result", "4097 segments", &kOrigin, [](Json& d) { d["segments"] = repeat(kSegment, 4097); },
       false},
      {"source-origin-result", "lines selector from line 0", &kOrigin, [](Json& d) { d["selector"]["start"] = 0; },
       false},
      {"source-origin-result", "lines selector without bytes", &kOrigin, [](Json& d) { d["selector"].erase("byte_end"); },
       false},
      {"source-origin-result", "bytes selector", &kOrigin,
       [](Json& d) { d["selector"] = Json{{"kind", "bytes"}, {"start", 0}, {"end", 0}}; }, true},
      {"source-origin-result", "bytes selector with byte_start", &kOrigin,
       [](Json& d) { d["selector"] = Json{{"kind", "bytes"}, {"start", 0}, {"end", 2}, {"byte_start", 0}}; }, false},
      {"source-origin-result", "hunk selector", &kOrigin, [](Json& d) { d["selector"] = kHunkSelector; }, true},
      {"source-origin-result", "hunk selector with an empty ID", &kOrigin,
       [](Json& d) {
         // Puts in the complete valid selector first and then empties one member, so that nothing
         // but the empty ID can be the cause of the refusal.
         d["selector"] = kHunkSelector;
         d["selector"]["hunk_id"] = "";
       },
       false},
      {"source-origin-result", "hunk selector with an empty algorithm", &kOrigin,
       [](Json& d) {
         // The same approach for the algorithm's name: present, but empty, which the schema treats
         // as no name at all.
         d["selector"] = kHunkSelector;
         d["selector"]["patch_algorithm"] = "";
       },
       false},
      {"source-origin-result", "selector of kind words", &kOrigin, [](Json& d) { d["selector"]["kind"] = "words"; },
       false},
      {"source-origin-result", "a correlation", &kOrigin,
       [](Json& d) {
         // Moves the origin from "same path" to a modified move: the correlation is filled, its
         // authority is derived and the relation names the kind of match.
         d["segments"][0]["origins"][0]["correlation"] = kCorrelationOfOrigin;
         d["segments"][0]["origins"][0]["correlation_authority"] = "derived";
         d["segments"][0]["origins"][0]["relation"] = "modified_move_candidate";
       },
       true},
      {"source-origin-result", "a correlation of an empty algorithm", &kOrigin,
       [](Json& d) {
         d["segments"][0]["origins"][0]["correlation"] = kCorrelationOfOrigin;
         // The algorithm may not be an empty text. The correlation is otherwise the one accepted
         // in the row above.
         d["segments"][0]["origins"][0]["correlation"]["algorithm"] = "";
       },
       false},
      {"source-origin-result", "a correlation of version 0", &kOrigin,
       [](Json& d) {
         d["segments"][0]["origins"][0]["correlation"] = kCorrelationOfOrigin;
         // Versions count from 1, so 0 is refused.
         d["segments"][0]["origins"][0]["correlation"]["version"] = 0;
       },
       false},
      {"source-origin-result", "a correlation scored over 0", &kOrigin,
       [](Json& d) {
         d["segments"][0]["origins"][0]["correlation"] = kCorrelationOfOrigin;
         // A denominator has to be at least 1, the same rule the score of a correlation candidate
         // follows, since a fraction over 0 has no value.
         d["segments"][0]["origins"][0]["correlation"]["score"]["denominator"] = 0;
       },
       false},
      {"source-origin-result", "a lifecycle edge", &kOrigin,
       [](Json& d) { d["segments"][0]["origins"][0]["lifecycle_edge_authority"] = "derived"; }, false},
      {"source-origin-result", "a directory anchor", &kOrigin,
       [](Json& d) { d["segments"][0]["origins"][0]["anchor"]["entry_kind"] = "directory"; }, false},
      {"source-origin-result", "an anchor without bytes", &kOrigin,
       [](Json& d) { d["segments"][0]["origins"][0]["anchor"].erase("byte_range"); }, false},
      {"source-origin-result", "an algorithm of another name", &kOrigin,
       [](Json& d) { d["algorithm"] = "fuzzy_v1"; }, false},
      {"source-origin-result", "without its kind", &kOrigin, [](Json& d) { d.erase("document_kind"); }, false},
      {"source-origin-result", "extra member of the usage", &kOrigin, [](Json& d) { d["usage"]["extra"] = 0; }, false},

      // Current range provenance.
      {"current-range-provenance", "latest transition attributed", &kProvenance, kAsIs, true},
      {"current-range-provenance", "ambiguous latest transition", &kProvenance,
       [](Json& d) { d["attribution_status"] = "ambiguous_latest_transition"; }, true},
      {"current-range-provenance", "latest transition without attribution", &kProvenance,
       [](Json& d) { d["attribution"] = nullptr; }, false},
      {"current-range-provenance", "latest transition with a reason", &kProvenance,
       [](Json& d) { d["attribution_unavailable_reason"] = "predates_first_accepted_transition"; }, false},
      {"current-range-provenance", "unavailable", &kUnavailable, kAsIs, true},
      {"current-range-provenance", "unavailable with an attribution", &kUnavailable,
       [](Json& d) { d["attribution"] = attribution(); }, false},
      {"current-range-provenance", "unavailable without a reason", &kUnavailable,
       [](Json& d) { d["attribution_unavailable_reason"] = nullptr; }, false},
      {"current-range-provenance", "recorded Evidence", &kProvenance,
       [evidence](Json& d) {
         // The recorded state requires at least one entry, so the state and the list have to
         // change together. The row after this one sets the state alone and is refused.
         attributed(d)["exact_result_evidence"]["availability"] = "recorded";
         attributed(d)["exact_result_evidence"]["evidence"] = Json::array({evidence});
       },
       true},
      {"current-range-provenance", "recorded without Evidence", &kProvenance,
       [](Json& d) { attributed(d)["exact_result_evidence"]["availability"] = "recorded"; }, false},
      {"current-range-provenance", "recorded with 64 Evidence", &kProvenance,
       [evidence](Json& d) {
         attributed(d)["exact_result_evidence"]["availability"] = "recorded";
         // The upper limit of the recorded list. The same record is repeated, which the schema
         // allows.
         attributed(d)["exact_result_evidence"]["evidence"] = repeat(evidence, 64);
       },
       true},
      {"current-range-provenance", "recorded with 65 Evidence", &kProvenance,
       [evidence](Json& d) {
         attributed(d)["exact_result_evidence"]["availability"] = "recorded";
         // One record above the limit of 64.
         attributed(d)["exact_result_evidence"]["evidence"] = repeat(evidence, 65);
       },
       false},
      {"current-range-provenance", "recorded without a Checkpoint", &kProvenance,
       [evidence](Json& d) {
         attributed(d)["exact_result_evidence"]["availability"] = "recorded";
         // A recorded state has to name the checkpoint the Evidence belongs to. The list is filled
         // too, so the null ID is the only thing wrong.
         attributed(d)["exact_result_evidence"]["checkpoint_id"] = nullptr;
         attributed(d)["exact_result_evidence"]["evidence"] = Json::array({evidence});
       },
       false},
      {"current-range-provenance", "none recorded with Evidence", &kProvenance,
       [evidence](Json& d) { attributed(d)["exact_result_evidence"]["evidence"] = Json::array({evidence}); }, false},
      {"current-range-provenance", "none recorded without a Checkpoint", &kProvenance,
       [](Json& d) { attributed(d)["exact_result_evidence"]["checkpoint_id"] = nullptr; }, false},
      {"current-range-provenance", "result Checkpoint unavailable", &kProvenance,
       [](Json& d) {
         // Without a checkpoint there is no ID to name, so it must be null. The list is already
         // empty in the base. The next row keeps the ID and is refused.
         alt(d)["exact_result_evidence"]["availability"] = "result_checkpoint_unavailable";
         alt(d)["exact_result_evidence"]["checkpoint_id"] = nullptr;
       },
       true},
      {"current-range-provenance", "result Checkpoint unavailable but named", &kProvenance,
       [](Json& d) { alt(d)["exact_result_evidence"]["availability"] = "result_checkpoint_unavailable"; }, false},
      {"current-range-provenance", "projected without an origin", &kProvenance,
       [](Json& d) { alt(d)["range"]["origin"] = nullptr; }, false},
      {"current-range-provenance", "unavailable range with an origin", &kProvenance,
       [](Json& d) { alt(d)["range"]["availability"] = "result_checkpoint_unavailable"; }, false},
      {"current-range-provenance", "empty range without an origin", &kProvenance,
       [](Json& d) {
         // A range that selects nothing has no origin to show. The rows before this one test the
         // two mismatches: projected without an origin, and unavailable with one.
         alt(d)["range"]["availability"] = "empty_selected_range";
         alt(d)["range"]["origin"] = nullptr;
       },
       true},
      {"current-range-provenance", "an alternative without a Candidate", &kProvenance,
       [](Json& d) {
         // An attempt that failed did not become a Candidate, so this member may be null. The run
         // record still says completed, because the schema does not compare the two.
         alt(d)["kind"] = "failed_attempt";
         alt(d)["candidate"] = nullptr;
       },
       true},
      {"current-range-provenance", "an alternative of another kind", &kProvenance,
       [](Json& d) { alt(d)["kind"] = "accepted_candidate"; }, false},
      {"current-range-provenance", "16 alternatives", &kProvenance,
       [](Json& d) {
         // The list and the returned count both stand at their limit of 16. The total has no such
         // limit: 100000 found and 16 shown is valid, and the flag says that some were left out.
         d["alternatives"]["items"] = repeat(alternative(), 16);
         d["alternatives"]["returned"] = 16;
         d["alternatives"]["total"] = 100000;
         d["alternatives"]["truncated"] = true;
       },
       true},
      {"current-range-provenance", "17 alternatives", &kProvenance,
       [](Json& d) { d["alternatives"]["items"] = repeat(alternative(), 17); }, false},
      {"current-range-provenance", "returned 17", &kProvenance, [](Json& d) { d["alternatives"]["returned"] = 17; },
       false},
      {"current-range-provenance", "attribution of 11 classifications", &kProvenance,
       [](Json& d) { attributed(d)["field_classifications"].erase(11); }, false},
      {"current-range-provenance", "attribution of 19 classifications", &kProvenance,
       [](Json& d) {
         // Seven further names added to the twelve of the base make nineteen, the maximum, with
         // every permitted name used once.
         for (std::string_view field : {"change.intent", "change.status", "selected_run.status",
                                        "selected_candidate.status", "selected_candidate.canonical",
                                        "selected_candidate.decision_event_id", "selected_candidate.evidence_ids"}) {
           attributed(d)["field_classifications"].push_back(Json{{"field", std::string(field)}, {"classification", claim()}});
         }
       },
       true},
      {"current-range-provenance", "attribution of 20 classifications", &kProvenance,
       [](Json& d) {
         // Eight more entries make 12 + 8 = 20, one above the maximum. The name itself is
         // permitted and may be repeated, as the next row shows, so the count alone is refused.
         for (int i = 0; i < 8; ++i) {
           attributed(d)["field_classifications"].push_back(Json{{"field", "change"}, {"classification", claim()}});
         }
       },
       false},
      {"current-range-provenance", "attribution classifying a repeated field", &kProvenance,
       [](Json& d) { attributed(d)["field_classifications"][1]["field"] = "decision"; }, true},
      {"current-range-provenance", "attribution classifying an unknown field", &kProvenance,
       [](Json& d) { attributed(d)["field_classifications"][1]["field"] = "decision.reason"; }, false},
      {"current-range-provenance", "alternative of 4 classifications", &kProvenance,
       [](Json& d) { alt(d)["field_classifications"].erase(4); }, false},
      {"current-range-provenance", "alternative of 10 classifications", &kProvenance,
       [](Json& d) {
         // Five more entries make 5 + 5 = 10, above the maximum of nine for an alternative. The
         // attribution has its own limits, twelve to nineteen.
         for (int i = 0; i < 5; ++i) {
           alt(d)["field_classifications"].push_back(Json{{"field", "run"}, {"classification", claim()}});
         }
       },
       false},
      {"current-range-provenance", "alternative classifying an attribution field", &kProvenance,
       [](Json& d) { alt(d)["field_classifications"][0]["field"] = "decision"; }, false},
      {"current-range-provenance", "no document classifications", &kProvenance,
       [](Json& d) { d["field_classifications"] = Json::array(); }, true},
      {"current-range-provenance", "many document classifications", &kProvenance,
       [](Json& d) { d["field_classifications"] = repeat(classified({"any.field"})[0], 200); }, true},
      {"current-range-provenance", "a document classification of no field", &kProvenance,
       [](Json& d) { d["field_classifications"][0]["field"] = ""; }, false},
      {"current-range-provenance", "requested lines with bytes", &kProvenance,
       [](Json& d) { d["requested_selector"]["byte_start"] = 2; }, false},
      {"current-range-provenance", "requested hunk", &kProvenance,
       [](Json& d) {
         // A request for a hunk holds its index and nothing more, while the current selector shows
         // what the index resolved to. Both are replaced so that the document describes one and
         // the same selection.
         d["requested_selector"] = Json{{"kind", "hunk"}, {"index", 0}};
         d["current_selector"] = kHunkSelector;
       },
       true},
      {"current-range-provenance", "requested hunk with its header", &kProvenance,
       [](Json& d) { d["requested_selector"] = kHunkSelector; }, false},
      {"current-range-provenance", "current lines without bytes", &kProvenance,
       [](Json& d) { d["current_selector"].erase("byte_start"); }, false},
      {"current-range-provenance", "recorded selection of no items", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["evidence"]["state"] = "recorded"; }, true},
      {"current-range-provenance", "unrecorded criteria with a reason", &kProvenance,
       [](Json& d) {
         // The reason is free text or null in any state. The schema leaves it to the program when
         // an explanation is given.
         attributed(d)["decision"]["criteria"]["state"] = "not_recorded";
         attributed(d)["decision"]["criteria"]["reason"] = "not given";
       },
       true},
      {"current-range-provenance", "64 criteria", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["criteria"]["items"] = repeat("c", 64); }, true},
      {"current-range-provenance", "65 criteria", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["criteria"]["items"] = repeat("c", 65); }, false},
      {"current-range-provenance", "1024 Evidence references", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["evidence"]["items"] = repeat("evidence:v1:b3:e", 1024); }, true},
      {"current-range-provenance", "1025 Evidence references", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["evidence"]["items"] = repeat("evidence:v1:b3:e", 1025); }, false},
      {"current-range-provenance", "a selection state of guessed", &kProvenance,
       [](Json& d) { attributed(d)["decision"]["rationales"]["state"] = "guessed"; }, false},
      {"current-range-provenance", "a recorded mutation", &kProvenance,
       [](Json& d) {
         // Replaces the null with the smallest complete mutation: an actor, a key and a digest,
         // which is written here as an array of 32 numbers and not as text.
         attributed(d)["decision"]["mutation"] =
             Json{{"actor_id", "actor:v1:a"}, {"idempotency_key", "k"}, {"request_digest", repeat(7, 32)}};
       },
       true},
      {"current-range-provenance", "1024 causal tips", &kProvenance,
       [](Json& d) {
         Json tips = Json::array();
         // Every tip gets its own number, so the row tests the length of the list without relying
         // on repeated entries being allowed.
         for (int i = 0; i < 1024; ++i) tips.push_back("event:v1:b3:" + std::to_string(i));
         d["snapshot"]["causal_cut"] = tips;
       },
       true},
      {"current-range-provenance", "1025 causal tips", &kProvenance,
       [](Json& d) {
         Json tips = Json::array();
         // Runs one step further than the row above and gives 1025 tips, one more than the
         // snapshot may hold.
         for (int i = 0; i < 1025; ++i) tips.push_back("event:v1:b3:" + std::to_string(i));
         d["snapshot"]["causal_cut"] = tips;
       },
       false},
      {"current-range-provenance", "an embedded origin with a kind", &kProvenance,
       [](Json& d) { attributed(d)["transition_origin"]["document_kind"] = "quorl.source_origin"; }, false},
      {"current-range-provenance", "an embedded origin with a version", &kProvenance,
       [](Json& d) { alt(d)["range"]["origin"]["version"] = 1; }, false},
      {"current-range-provenance", "an embedded origin without its projection version", &kProvenance,
       [](Json& d) { attributed(d)["transition_origin"].erase("projection_version"); }, false},
      {"current-range-provenance", "an embedded ambiguous segment of one origin", &kProvenance,
       [](Json& d) { attributed(d)["transition_origin"]["segments"][0]["outcome"] = "ambiguous"; }, false},
      {"current-range-provenance", "a Candidate of 33 Evidence IDs", &kProvenance,
       [](Json& d) {
         // The counts agree with the list and nothing is marked as cut, so the 33 IDs exceed the
         // limit of 32 and nothing else is wrong.
         alt(d)["candidate"]["evidence_ids"] = Json{{"total", 33}, {"returned", 33}, {"truncated", false},
                                                    {"items", repeat("evidence:v1:b3:e", 33)}};
       },
       false},
      {"current-range-provenance", "a Candidate of 32 of 40 Evidence IDs", &kProvenance,
       [](Json& d) {
         // The accepted counterpart: 32 of 40 IDs are shown and the flag says so. The total may
         // exceed the limit that applies to the list.
         alt(d)["candidate"]["evidence_ids"] = Json{{"total", 40}, {"returned", 32}, {"truncated", true},
                                                    {"items", repeat("evidence:v1:b3:e", 32)}};
       },
       true},
      {"current-range-provenance", "a Candidate's IDs as a plain list", &kProvenance,
       [](Json& d) { alt(d)["candidate"]["evidence_ids"] = Json::array(); }, false},
      {"current-range-provenance", "a transition from the initial base", &kProvenance,
       [](Json& d) { attributed(d)["transition_basis"] = "initial_run_base"; }, true},
      {"current-range-provenance", "main of another name", &kProvenance,
       [](Json& d) { d["current_main"]["name"] = "trunk"; }, false},
      {"current-range-provenance", "extra member of the bounds", &kProvenance, [](Json& d) { d["bounds"]["extra"] = 0; },
       false},
      {"current-range-provenance", "without usage", &kProvenance, [](Json& d) { d.erase("usage"); }, false},
  };
}

// Judges all rows in one call. The list of schema names goes along with them, so the helper knows
// which schemas the table is meant to cover.
TEST(ProvenanceSchemasTest, DocumentsAreAcceptedAndRefusedAsTheContractSays) {
  expect_rows_judged(rows(), kRows);
}

}  // namespace provenance_schemas_test
}  // namespace
}  // namespace quorl::schemas
