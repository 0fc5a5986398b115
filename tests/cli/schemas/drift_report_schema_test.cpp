// The drift report schema: its definitions, the bounds it shares with the
// drift analysis, and reports accepted and refused as the contract says,
// judged by the independent validator.
#include <gtest/gtest.h>

#include <functional>

#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "drift/report.hpp"
#include "intent/intent.hpp"
#include "schemas/catalog.hpp"
#include "schemas/drift_report.hpp"

namespace quorl::schemas {
namespace {
namespace drift_report_schema_test {

using Edit = std::function<void(Json&)>;

// Limits are compared with the constants of the drift and intent code instead of copied numbers,
// so a limit changed on one side only makes this test fail.
TEST(DriftReportSchemaTest, DefinitionsAndBoundsAreTheAnalysisOwn) {
  const Json schema = drift_report_schema();
  Definitions expected = common_defs();
  // The snapshot is the one definition added to the shared ones, and it is built with the drift
  // limit on causal tips. Equality of the whole object below also refuses any further definition.
  expected["snapshot"] = snapshot_schema(drift::kMaximumCausalTips);
  Json defs = Json::object();
  for (const auto& [name, definition] : expected) defs[name] = definition;
  EXPECT_EQ(schema["$defs"], defs);
  // JSON arrays compare in order, so this pins the sequence of the required members as well as
  // their names.
  EXPECT_EQ(schema["required"],
            Json::parse(R"(["document_kind","report_version","version","snapshot","run","observation",
              "intent_declarations","lease_declarations","changed_paths","unmatched_path_declarations",
              "logical_targets","summary","bounds","usage","advisory_only","policy_verdict"])"));
  const Json& p = schema["properties"];
  // The five detail lists share one shape. The limit is set twice in it, on the returned counter
  // and on the number of items, because a schema cannot tie the two to each other.
  for (const char* list : {"intent_declarations", "lease_declarations", "changed_paths", "unmatched_path_declarations",
                           "logical_targets"}) {
    EXPECT_EQ(p[list]["properties"]["returned"]["maximum"], drift::kMaximumDetailLimit) << list;
    EXPECT_EQ(p[list]["properties"]["items"]["maxItems"], drift::kMaximumDetailLimit) << list;
    EXPECT_EQ(p[list]["required"], Json::parse(R"(["total","returned","truncated","continuation","items"])"));
  }
  const Json& changed = p["changed_paths"]["properties"]["items"]["items"]["properties"];
  // These lists sit inside each changed path and have a smaller limit of their own, counted per
  // path.
  for (const char* list : {"matching_intent_reservation_ids", "matching_lease_ids"}) {
    EXPECT_EQ(changed[list]["properties"]["items"]["maxItems"], drift::kMaximumMatchingIdsPerPath) << list;
  }
  const Json& intent = p["intent_declarations"]["properties"]["items"]["items"]["properties"];
  EXPECT_EQ(intent["path_scopes"]["maxItems"], intent::kMaxScopes);
  EXPECT_EQ(intent["tags"]["maxItems"], intent::kMaxTags);
  // The allocation order is the analysis' own order of the detail kinds.
  const Json& order = p["bounds"]["properties"]["detail_allocation_order"]["prefixItems"];
  // Checked first, since the loop indexes the schema's array by the number of kinds.
  ASSERT_EQ(order.size(), drift::kDetailKinds);
  for (std::size_t i = 0; i < drift::kDetailKinds; ++i) {
    // The index is cast to the enumeration, so the kinds must be numbered from 0 without gaps, in
    // allocation order. Renumbering them changes the order the schema demands.
    EXPECT_EQ(order[i]["const"], std::string(drift::as_str(static_cast<drift::RunDriftDetailKind>(i))));
  }
  // Two separate builds must give the same text, or the catalogue digest of this schema would not
  // be stable.
  EXPECT_EQ(compact_text(*schema_document("drift-report")), compact_text(*schema_document("drift-report")));
}

// One fixed time serves for every timestamp in the report. The events are therefore not in any
// time order, which the schema does not look at.
Json ts() { return Json{{"seconds", 1}, {"nanoseconds", 0}}; }
// The least that a classification can carry: both support lists are empty and the algorithm is
// null, but all five members are present.
Json claim() {
  return Json{{"authority", "derived"},
              {"epistemic", "observed"},
              {"supporting_event_ids", Json::array()},
              {"supporting_object_ids", Json::array()},
              {"algorithm", nullptr}};
}
Json path() { return Json{{"display", "src/a.c"}, {"bytes_base64", "c3JjL2EuYw=="}}; }
Json scope() { return Json{{"kind", "prefix"}, {"path", Json{{"display", "src"}, {"bytes_base64", "c3Jj"}}}}; }
// Wraps items in the common list shape and derives the counters from them. One item with a total
// of 1 gives returned 1 and truncated false; a total above the item count would give true. The
// continuation starts empty, and rows that need one set it afterwards.
Json details(Json items, std::uint64_t total) {
  // The count is taken before the items are moved into the result, as a moved-from value could no
  // longer be relied on for its size.
  const std::size_t returned = items.size();
  return Json{{"total", total},
              {"returned", returned},
              {"truncated", total > returned},
              {"continuation", Json::array()},
              {"items", std::move(items)}};
}
// Gives n different strings, such as lease:0 to lease:63 for n = 64. They must differ where a list
// refuses repeats, or a row about length would be refused for the wrong reason.
Json ids(std::string_view prefix, std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}
// Six entries, one for each classified field. Rows below depend on this count: erasing index 5
// removes the last entry and leaves five.
Json field_classifications() {
  Json out = Json::array();
  for (const char* field :
       {"before", "after", "change", "matching_intent_reservation_ids", "matching_lease_ids", "coverage"}) {
    out.push_back(Json{{"field", field}, {"classification", claim()}});
  }
  return out;
}
// An unmatched declaration that names the same intent:1 as the other lists. It is a function so
// that rows can repeat it up to and beyond the list limit.
Json unmatched() {
  return Json{
      {"kind", "intent_scope"}, {"declaration_id", "intent:1"}, {"scope", scope()}, {"classification", claim()}};
}

// A report with one item in every list.
const Json kReport = [] {
  // The report is constant and each row edits its own copy, so no row sees the changes of another.
  // It has to be valid as it stands, because a fault in it would make the refusal rows pass
  // without testing anything.
  Json d;
  d["document_kind"] = "quorl.declared_observed_drift";
  d["report_version"] = 1;
  d["version"] = 1;
  d["snapshot"] =
      Json{{"causal_cut", Json::array({"event:9"})}, {"event_set_fingerprint", "f"}, {"evaluated_at", ts()}};
  // A completed run: the terminal event and the result checkpoint are the ones the observation
  // below refers to, and the reason is null but present.
  d["run"] = Json{{"run_id", "run:1"},
                  {"started_event_id", "event:1"},
                  {"started_at", ts()},
                  {"terminal_event_id", "event:2"},
                  {"finished_at", ts()},
                  {"change_id", "change:1"},
                  {"actor_id", "actor:1"},
                  {"base_checkpoint_id", "checkpoint:1"},
                  {"mode", "normal"},
                  {"status", "completed"},
                  {"result_checkpoint_id", "checkpoint:2"},
                  {"reason", nullptr},
                  {"candidate", false}};
  d["observation"] = Json{{"checkpoint_id", "checkpoint:2"},
                          {"association", "terminal_result"},
                          {"association_event_id", "event:2"},
                          {"observed_at", ts()},
                          {"classification", claim()}};
  // The tag is given twice on purpose: the report is accepted as it stands, so tags may repeat,
  // unlike causal tips and continuations.
  d["intent_declarations"] = details(Json::array({Json{{"intent_reservation_id", "intent:1"},
                                                       {"status", "active"},
                                                       {"operation", "edit"},
                                                       {"summary", "docs"},
                                                       {"path_scopes", Json::array({scope()})},
                                                       {"tags", Json::array({"t", "t"})},
                                                       {"reservation_event_id", "event:3"},
                                                       {"latest_event_id", "event:3"},
                                                       {"declaration_classification", claim()},
                                                       {"state_classification", claim()}}}),
                                     1);
  d["lease_declarations"] = details(Json::array({Json{{"lease_id", "lease:1"},
                                                      {"status", "released"},
                                                      {"mode", "exclusive"},
                                                      {"scope", scope()},
                                                      {"acquired_at", ts()},
                                                      {"expires_at", ts()},
                                                      {"released_at", ts()},
                                                      {"acquisition_event_id", "event:4"},
                                                      {"latest_event_id", "event:5"},
                                                      {"declaration_classification", claim()},
                                                      {"state_classification", claim()}}}),
                                    1);
  // The two lists of matching IDs have the same shape as the outer list, so details() is nested.
  // One intent and no lease match, in agreement with the coverage intent_only.
  d["changed_paths"] =
      details(Json::array({Json{{"path", path()},
                                {"change", "added"},
                                {"before", nullptr},
                                {"after", Json{{"kind", "file"}, {"executable", false}, {"object_id", "blob:1"}}},
                                {"matching_intent_reservation_ids", details(Json::array({"intent:1"}), 1)},
                                {"matching_lease_ids", details(Json::array(), 0)},
                                {"coverage", "intent_only"},
                                {"classification", claim()},
                                {"field_classifications", field_classifications()}}}),
              1);
  d["unmatched_path_declarations"] = details(Json::array({unmatched()}), 1);
  // The reason is taken from the drift code's own constant, so a change in its wording does not
  // need one here.
  d["logical_targets"] = details(Json::array({Json{{"intent_reservation_id", "intent:1"},
                                                   {"target", Json{{"value", "API"}, {"normalized", "api"}}},
                                                   {"assessment", "not_path_comparable"},
                                                   {"reason", std::string(drift::kLogicalTargetReason)},
                                                   {"declaration_classification", claim()},
                                                   {"assessment_classification", claim()}}}),
                                 1);
  d["summary"] = Json::parse(R"({"changed_paths":1,"changed_with_intent_scope":1,"changed_with_lease_scope":0,
    "changed_without_path_declaration":0,"unmatched_intent_scopes":1,"unmatched_lease_scopes":0,
    "opaque_logical_targets_not_compared":1})");
  // The limits are written out as numbers here, unlike in the first test. The order of the five
  // kinds is part of the contract, and the rows below swap, shorten and lengthen it.
  d["bounds"] = Json::parse(R"({"maximum_history_events":100000,"maximum_causal_tips":128,
    "maximum_changed_paths_examined":100000,"maximum_tree_entries_examined":200000,"maximum_comparison_work":4000000,
    "default_detail_limit":100,"maximum_detail_limit":1000,"maximum_matching_ids_per_path":64,
    "detail_allocation_order":["changed_path","unmatched_path_declaration","intent_declaration","lease_declaration",
      "logical_target"]})");
  // The counters fit the lists above: five lists with one item each make 5 items returned, which
  // leaves 95 of the requested 100. Two path declarations were examined, one intent scope and one
  // lease scope.
  d["usage"] = Json::parse(R"({"history_events_loaded":9,"causal_tips":1,"requested_detail_limit":100,
    "detail_items_returned":5,"detail_budget_remaining":95,"changed_paths_examined":1,"tree_entries_examined":4,
    "path_declarations_examined":2,"comparison_work":2,"logical_targets_examined":1,"matching_intent_ids_returned":1,
    "matching_lease_ids_returned":0})");
  d["advisory_only"] = true;
  // The key must be there with a null value. The rows show that neither a word nor false may take
  // its place.
  d["policy_verdict"] = nullptr;
  return d;
}();

struct Row {
  std::string_view what;
  // Changes a copy of the valid report in place; an empty edit leaves it as it is.
  Edit edit;
  // The verdict expected from the validator after the edit.
  bool accepted;
};

// Returns a reference into the given document, so that rows can assign through it. It relies on
// the report having at least one changed path.
Json& first_path(Json& d) { return d["changed_paths"]["items"][0]; }
Json& order_of(Json& d) { return d["bounds"]["detail_allocation_order"]; }

// Nearly every row departs from the valid report in one respect, so that a refusal can be traced
// to one rule. Limits are tried on both sides: 1000 items pass and 1001 fail, 64 matching IDs pass
// and 65 fail, 128 tips pass and 129 fail. A schema judges each part alone: the row with 1000
// items is accepted although usage still says 5 were returned, and six classifications of one
// field are accepted because only their count and words are checked.
std::vector<Row> rows() {
  return {
      {"one item in every list", [](Json&) {}, true},
      {"no observation",
       [](Json& d) {
         // Both are changed together, because a run without an observation has no checkpoint to
         // take changed paths from. The row shows that null is allowed here.
         d["observation"] = nullptr;
         d["changed_paths"] = details(Json::array(), 0);
       },
       true},
      {"observation of an unknown association", [](Json& d) { d["observation"]["association"] = "guess"; }, false},
      {"1000 items", [](Json& d) { d["unmatched_path_declarations"] = details(repeat(unmatched(), 1000), 1000); },
       true},
      {"1001 items", [](Json& d) { d["unmatched_path_declarations"] = details(repeat(unmatched(), 1001), 1001); },
       false},
      {"returned 1001", [](Json& d) { d["unmatched_path_declarations"]["returned"] = 1001; }, false},
      {"truncated with a continuation",
       [](Json& d) {
         // The total may exceed 1000, since only the returned part is limited. Returned stays at
         // 1, so the three values describe a list that was cut short.
         d["intent_declarations"]["total"] = 3000;
         d["intent_declarations"]["truncated"] = true;
         d["intent_declarations"]["continuation"] = Json::array({"intent_list"});
       },
       true},
      {"64 matching IDs", [](Json& d) { first_path(d)["matching_lease_ids"] = details(ids("lease:", 64), 64); }, true},
      {"65 matching IDs", [](Json& d) { first_path(d)["matching_lease_ids"] = details(ids("lease:", 65), 65); }, false},
      {"65 matching IDs returned", [](Json& d) { first_path(d)["matching_intent_reservation_ids"]["returned"] = 65; },
       false},
      {"all three continuations",
       [](Json& d) {
         // Together with the next two rows this shows the rule for continuations: any of these
         // three words, but none twice and no other.
         d["logical_targets"]["continuation"] = Json::array({"checkpoint_diff", "intent_list", "lease_list"});
       },
       true},
      {"a repeated continuation",
       [](Json& d) {
         // Both words are known ones, so the repeat is the only ground for refusal.
         d["logical_targets"]["continuation"] = Json::array({"lease_list", "lease_list"});
       },
       false},
      {"an unknown continuation", [](Json& d) { d["logical_targets"]["continuation"] = Json::array({"event_list"}); },
       false},
      {"allocation order swapped", [](Json& d) { std::swap(order_of(d)[0], order_of(d)[1]); }, false},
      {"allocation order of four", [](Json& d) { order_of(d).erase(4); }, false},
      {"allocation order of six", [](Json& d) { order_of(d).push_back("logical_target"); }, false},
      {"five field classifications", [](Json& d) { first_path(d)["field_classifications"].erase(5); }, false},
      {"seven field classifications",
       [](Json& d) { first_path(d)["field_classifications"].push_back(first_path(d)["field_classifications"][0]); },
       false},
      {"six field classifications of one field",
       [](Json& d) { first_path(d)["field_classifications"] = repeat(first_path(d)["field_classifications"][0], 6); },
       true},
      {"an unknown field", [](Json& d) { first_path(d)["field_classifications"][0]["field"] = "path"; }, false},
      {"a coverage of another word", [](Json& d) { first_path(d)["coverage"] = "both"; }, false},
      {"a verdict", [](Json& d) { d["policy_verdict"] = "pass"; }, false},
      {"a false verdict", [](Json& d) { d["policy_verdict"] = false; }, false},
      {"not advisory", [](Json& d) { d["advisory_only"] = false; }, false},
      {"report version 2", [](Json& d) { d["report_version"] = 2; }, false},
      {"another document kind", [](Json& d) { d["document_kind"] = "quorl.run_context"; }, false},
      {"an empty logical target reason", [](Json& d) { d["logical_targets"]["items"][0]["reason"] = ""; }, false},
      {"another assessment", [](Json& d) { d["logical_targets"]["items"][0]["assessment"] = "path_comparable"; },
       false},
      {"extra root member", [](Json& d) { d["verdict"] = nullptr; }, false},
      {"extra member of a detail list", [](Json& d) { d["lease_declarations"]["next_offset"] = 0; }, false},
      {"extra member of a lease", [](Json& d) { d["lease_declarations"]["items"][0]["ttl"] = 1; }, false},
      {"extra member of the summary", [](Json& d) { d["summary"]["changed"] = 1; }, false},
      {"usage without a counter", [](Json& d) { d["usage"].erase("comparison_work"); }, false},
      {"33 path scopes of an Intent Reservation",
       [](Json& d) { d["intent_declarations"]["items"][0]["path_scopes"] = repeat(scope(), 33); }, false},
      {"65 tags of an Intent Reservation",
       [](Json& d) { d["intent_declarations"]["items"][0]["tags"] = repeat("t", 65); }, false},
      {"intent status expired", [](Json& d) { d["intent_declarations"]["items"][0]["status"] = "expired"; }, false},
      {"lease status ended", [](Json& d) { d["lease_declarations"]["items"][0]["status"] = "ended"; }, false},
      {"128 causal tips", [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 128); }, true},
      {"129 causal tips", [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 129); }, false},
      {"a repeated causal tip", [](Json& d) { d["snapshot"]["causal_cut"] = repeat("event:1", 2); }, false},
  };
}

// All instances go to the validator in one call, and its answers are then matched with the table
// by position.
TEST(DriftReportSchemaTest, ReportsAreAcceptedAndRefusedAsTheContractSays) {
  // The document comes from the catalogue, so what is judged is the decorated schema that users
  // are given and not the bare result of the builder.
  const Json schema = *schema_document("drift-report");
  const std::vector<Row> table = rows();
  std::vector<test::ValidatorCase> cases;
  // One case is added for each row in table order, skipping none. The loop at the end depends on
  // this to pair answer i with row i.
  for (const Row& row : table) {
    Json instance = kReport;
    // The edit must come before the move below, which hands the finished instance over to the
    // case.
    row.edit(instance);
    cases.push_back({schema, std::move(instance)});
  }
  const auto answers = test::run_validator({schema}, cases);
  // The schema itself is judged too, and an empty answer means no complaint. Without this check a
  // broken schema could show up as refusals of instances only.
  EXPECT_EQ(answers.schemas[0], std::nullopt);
  // Checked before indexing, so that a validator that answers too few cases fails here instead of
  // being read past its end.
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // An answer holds the reason for a refusal and is empty on acceptance, hence the negation. On
    // a mismatch the message gives the row's description and that reason, or the word accepted
    // when a bad report got through.
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

}  // namespace drift_report_schema_test
}  // namespace
}  // namespace quorl::schemas
