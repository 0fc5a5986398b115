// The selector and query result schemas: what changes between the two query
// versions, and which documents they accept and refuse, judged by the
// independent validator.
#include <gtest/gtest.h>

#include <functional>

#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"
#include "schemas/candidate_projection.hpp"
#include "schemas/history_validation.hpp"
#include "schemas/query.hpp"

namespace quorl::schemas {
namespace {
namespace query_schemas_test {

using Edit = std::function<void(Json&)>;

// One row of a table: the base document, changed by edit, must be accepted or refused by schema as
// accepted says. Schema and base are pointers, so what they point to must outlive the table; many
// rows share one base, which is why the edit is applied to a copy. The text in what labels a
// failure and is a view, here of string literals.
struct Case {
  std::string_view what;
  const Json* schema;
  const Json* base;
  Edit edit;
  bool accepted;
};

// The constants in this file are built from one another, and within a source file they are
// initialized from top to bottom. Keep each above the ones that use it: kHex64 needs kHex32,
// kMutation needs kHex64, and kResult1 needs kDecisionItem.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";
const std::string kHex64 = kHex32 + kHex32;

// Gives n different strings, the prefix followed by 0 to n - 1, so a list that is too long is not
// refused for a repeated value instead. With n of 0 the array is empty. The default prefix is used
// even for actor_ids and resolution_ids, where rows with such values are accepted.
Json ids(std::size_t n, std::string_view prefix = "event:v1:b3:") {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

// A builder's body decorated as the catalogue decorates its rows, for a
// version the catalogue does not publish yet.
Json decorated(Json body) {
  // The body was taken by value, so the draft is named on this copy and the caller's document
  // stays as it was.
  body["$schema"] = std::string(kSchemaDraft);
  return body;
}

// Matches answers to rows by position. An answer holds a value when the document was refused, and
// that value is the message; no value means accepted, hence the negation. Rows are checked with
// EXPECT, so one wrong verdict does not hide the others.
void report(const std::vector<Case>& table, const test::ValidatorAnswers& answers) {
  // Guards the indexing below. A failed ASSERT leaves this function but not the test that called
  // it.
  ASSERT_EQ(answers.cases.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(!answers.cases[i].has_value(), table[i].accepted)
        << table[i].what << ": " << answers.cases[i].value_or("accepted");
  }
}

// Turns each row into a document and has the whole table judged in one validator run. Cases keep
// the order of the table, which report relies on. The schemas passed separately are judged as
// schemas, and their answers come back in answers.schemas in the order given.
test::ValidatorAnswers judge(const std::vector<Case>& table, const std::vector<Json>& schemas = {}) {
  std::vector<test::ValidatorCase> cases;
  for (const Case& c : table) {
    // A fresh copy for each row, so an edit cannot leak into the next row that uses the same base.
    Json instance = *c.base;
    // Edits run here, after the whole table is built, so whatever a lambda captured by reference
    // must still be alive when judge is called.
    c.edit(instance);
    cases.push_back({*c.schema, std::move(instance)});
  }
  return test::run_validator(schemas, cases);
}

// For rows that judge the base unchanged. An empty std::function would throw when called, so such
// rows need an edit that does nothing.
const Edit kAsIs = [](Json&) {};

// Pins the list of event types, whose order matters to the tests below: they remove the one added
// by version 2 by its position, 25.
TEST(QuerySchemasTest, EventTypeNamesGrowByTagCreatedFromVersionTwo) {
  const auto one = event_type_names_for_version(1);
  ASSERT_EQ(one.size(), 25u);
  EXPECT_EQ(one.front(), "actor_registered");
  // A name from the middle is pinned as well, since the size and both ends would not show two
  // inner names changing places.
  EXPECT_EQ(one[11], "run_completed_candidate");
  EXPECT_EQ(one.back(), "relation_declared");
  // A version below the first gives the list of version 1, and further down 9 gives the list of
  // version 2, so numbers out of range fall to the nearest known version.
  EXPECT_EQ(event_type_names_for_version(0), one);
  auto two = event_type_names_for_version(2);
  ASSERT_EQ(two.size(), 26u);
  EXPECT_EQ(two.back(), "tag_created");
  EXPECT_EQ(event_type_names_for_version(9), two);
  // With the last name taken off, the lists must be equal in order too: version 2 appends and
  // moves nothing.
  two.pop_back();
  EXPECT_EQ(two, one);
  // The event schema treats versions out of range as the name list does: 0 acts as 1, and 5 acts
  // as 2.
  EXPECT_EQ(agent_event_schema(0), agent_event_schema(1));
  EXPECT_EQ(agent_event_schema(5), agent_event_schema(2));
  // One branch for each of the 26 event type names of version 2.
  EXPECT_EQ(agent_event_schema(2)["oneOf"].size(), 26u);
}

// Checks the known differences, undoes them in the version 2 document and then compares the two
// whole. A difference that was not undone, wherever it sits, fails the last comparison.
TEST(QuerySchemasTest, SelectorVersionsDifferOnlyInTheVersionAndTheEventTypes) {
  const Json one = query_selector_schema(1);
  Json two = query_selector_schema(2);
  // Self-contained: no definitions and nothing to resolve.
  EXPECT_FALSE(one.contains("$defs"));
  // Searching the serialized text finds a reference at any depth, without walking the document.
  EXPECT_EQ(one.dump().find("$ref"), std::string::npos);
  // The whole member is compared, so nothing may stand beside const in it.
  EXPECT_EQ(two["properties"]["version"], (Json{{"const", 2}}));
  // A reference into two, so the erase below changes the document itself. Index 3 is the event
  // branch of select; putting another branch before it would make this path point elsewhere.
  Json& event_types = two["properties"]["select"]["oneOf"][3]["properties"]["event_types"]["items"]["enum"];
  ASSERT_EQ(event_types.size(), 26u);
  EXPECT_EQ(event_types.back(), "tag_created");
  // Index 25 is the last of 26 names, the tag_created checked just above.
  event_types.erase(25);
  two["properties"]["version"]["const"] = 1;
  EXPECT_EQ(two, one);
  // Built once more, the document is the same, so the edits to the copy above reached nothing that
  // the builder shares.
  EXPECT_EQ(query_selector_schema(1), one);
}

// Works as the selector test does: state the version 2 values, set them back to those of version
// 1, and require equality of what is left. A deliberate new difference between the versions has to
// be undone here as well.
TEST(QuerySchemasTest, ResultVersionsDifferOnlyInTheirFivePlacesAndTheVersionedDefinitions) {
  const Json one = query_result_schema(1);
  Json two = query_result_schema(2);
  // These limits are read before the lines below overwrite them. Version 2 takes 1536 causal tips
  // where version 1 takes 128, and a cursor of 98304 characters where version 1 takes 16384.
  EXPECT_EQ(two["$defs"]["querySnapshot"]["properties"]["causal_cut"]["maxItems"], 1536);
  EXPECT_EQ(two["properties"]["page"]["properties"]["next_cursor"]["oneOf"][0]["maxLength"], 98304);
  // The root requires the same nine members in both.
  EXPECT_EQ(two["required"], one["required"]);
  EXPECT_EQ(one["required"].size(), 9u);
  EXPECT_EQ(one["$defs"].size(), 32u);
  // From here two is rewritten step by step into version 1, so checks of its own values belong
  // above this line or before the step that changes them.
  two["properties"]["query_language_version"]["const"] = 1;
  two["$defs"]["querySnapshot"]["properties"]["causal_cut"]["maxItems"] = 128;
  two["properties"]["page"]["properties"]["next_cursor"]["oneOf"][0]["maxLength"] = 16384;
  two["$defs"]["agentSelector"]["properties"]["version"]["const"] = 1;
  // The embedded selector holds its own copy of the event type names, again under branch 3, and
  // loses the same last entry.
  two["$defs"]["agentSelector"]["properties"]["entity"]["oneOf"][3]["properties"]["filter"]["properties"]
     ["event_types"]["items"]["enum"]
         .erase(25);
  // The branches follow the order of the type names, so position 25 is the payload of tag_created.
  two["$defs"]["agentEvent"]["oneOf"].erase(25);
  // Version 2 admits the bounded load's record, never requires it.
  EXPECT_EQ(two["properties"]["history_validation"], history_validation_schema());
  // Removed only after its content was compared, since version 1 has no such property.
  two["properties"].erase("history_validation");
  EXPECT_EQ(two, one);
  // The snapshot is the shared one, and the Candidate projection is embedded
  // unchanged in both records that carry it.
  EXPECT_EQ(one["$defs"]["querySnapshot"], snapshot_schema(128));
  // The branches are addressed by position: 1 is the run record, where candidate may be null, and
  // 4 is the candidate record, where it may not. Reordering queryRecord breaks the two checks
  // below.
  const Json& records = one["$defs"]["queryRecord"]["oneOf"];
  EXPECT_EQ(records[1]["properties"]["record"]["properties"]["candidate"], nullable(agent_candidate_projection_schema()));
  EXPECT_EQ(records[4]["properties"]["record"]["properties"]["candidate"], agent_candidate_projection_schema());
  EXPECT_EQ(query_result_schema(1), one);
}

// Selectors.
const Json kSelector =
    Json::parse(R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"change"}})");
// Differs from kSelector in the version alone, so when the version 1 schema refuses it, the
// version is the reason.
const Json kSelector2 = [] {
  Json d = kSelector;
  d["version"] = 2;
  return d;
}();

// Parsing throws on malformed text, so a slip in a row's JSON stops the test while the table is
// built and does not pass as a refusal.
Json select_of(std::string_view text) { return Json::parse(text); }

// Judges selectors in the form a user types. Most rows change one thing in an accepted base, and
// limits are tried on both sides: 64 filter values pass and 65 fail, 8 relations pass and 9 fail.
// Repeats are treated differently in the two places, allowed in a filter list but refused among
// relations.
TEST(QuerySchemasTest, SelectorsAreJudgedAsTheLanguageReadsThem) {
  const Json v1 = *schema_document("urn:quorl:schema:query-selector:v1");
  // Asked for by its short name, which has to lead to version 2, because the rows that use it
  // expect a version 2 selector to be accepted.
  const Json v2 = *schema_document("query-selector");
  // Makes an edit that replaces the whole select member. The text is parsed at once and the
  // returned lambda owns the result, so it does not depend on the string_view afterwards.
  const auto select = [](std::string_view text) { return [j = select_of(text)](Json& d) { d["select"] = j; }; };
  // One selection judged under both versions: run_started is known to both, so tag_created is what
  // version 1 refuses. The rows capture it by reference.
  const Json tag_events = select_of(R"({"kind":"event","event_types":["run_started","tag_created"]})");
  const std::vector<Case> table{
      {"change selection", &v1, &kSelector, kAsIs, true},
      {"version 2 selector against version 1", &v1, &kSelector2, kAsIs, false},
      {"version 2 selector", &v2, &kSelector2, kAsIs, true},
      {"another language", &v1, &kSelector, [](Json& d) { d["language"] = "sql"; }, false},
      {"without at", &v1, &kSelector, [](Json& d) { d.erase("at"); }, false},
      {"empty filter list", &v1, &kSelector, select(R"({"kind":"change","change_ids":[]})"), false},
      {"64 filter values", &v1, &kSelector,
       [](Json& d) { d["select"] = Json{{"kind", "run"}, {"actor_ids", ids(64)}}; }, true},
      {"65 filter values", &v1, &kSelector,
       [](Json& d) { d["select"] = Json{{"kind", "run"}, {"actor_ids", ids(65)}}; }, false},
      {"repeated filter value", &v1, &kSelector, select(R"({"kind":"change","change_ids":["c","c"]})"), true},
      {"empty relations", &v1, &kSelector, [](Json& d) { d["relations"] = Json::array(); }, true},
      {"8 relations", &v1, &kSelector,
       [](Json& d) {
         // Eight different names, as a repeated one would be refused whatever the length.
         d["relations"] = Json::array({"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by",
                                       "selected_by", "parent_of", "reverts"});
       },
       true},
      {"9 relations", &v1, &kSelector,
       [](Json& d) {
         // The nine names are all different, so this list is not refused for a repeat.
         d["relations"] = Json::array({"belongs_to_change", "performed_by", "starts_from", "produced", "validated_by",
                                       "selected_by", "parent_of", "reverts", "integrates"});
       },
       false},
      {"repeated relation", &v1, &kSelector, [](Json& d) { d["relations"] = Json::array({"reverts", "reverts"}); },
       false},
      {"unknown relation", &v1, &kSelector, [](Json& d) { d["relations"] = Json::array({"blames"}); }, false},
      {"at another state", &v1, &kSelector, [](Json& d) { d["at"]["kind"] = "main"; }, false},
      {"at with a second property", &v1, &kSelector, [](Json& d) { d["at"]["event_id"] = "e"; }, false},
      {"unknown change status", &v1, &kSelector, select(R"({"kind":"change","statuses":["open","merged"]})"), false},
      {"run with every filter", &v1, &kSelector,
       select(R"({"kind":"run","run_ids":["r"],"change_ids":["c"],"actor_ids":["a"],"statuses":["failed"],
         "modes":["speculative"],"candidate_statuses":["unselected"],"exact_evidence_types":["test"],
         "exact_evidence_results":["pass"],"changed_path":{"bytes_base64":"YQ=="}})"),
       true},
      {"path filter with display", &v1, &kSelector,
       select(R"({"kind":"run","changed_path":{"display":"a","bytes_base64":"YQ=="}})"), false},
      {"path filter without bytes", &v1, &kSelector, select(R"({"kind":"checkpoint","contains_path":{}})"), false},
      {"visibility on a run", &v1, &kSelector, select(R"({"kind":"run","visibility":"all_retained"})"), false},
      {"modes on a candidate", &v1, &kSelector, select(R"({"kind":"candidate","modes":["normal"]})"), false},
      {"checkpoint ancestry", &v1, &kSelector,
       select(R"({"kind":"checkpoint","visibility":"all_retained","ancestor_of":"c","descendant_of":"d"})"), true},
      {"unknown visibility", &v1, &kSelector, select(R"({"kind":"checkpoint","visibility":"hidden"})"), false},
      {"evidence filters", &v1, &kSelector,
       select(R"({"kind":"evidence","producer_actor_ids":["a"],"evidence_types":["t"],"results":["r"]})"), true},
      {"decision filters", &v1, &kSelector,
       select(R"({"kind":"decision","acceptance_event_ids":["e"],"candidate_run_ids":["r"]})"), true},
      {"path at a Checkpoint", &v1, &kSelector,
       select(R"({"kind":"path","path":{"bytes_base64":"YQ=="},"view":{"kind":"at","checkpoint_id":"c"},
         "states":["deleted"]})"),
       true},
      {"path without view", &v1, &kSelector, select(R"({"kind":"path","path":{"bytes_base64":"YQ=="}})"), false},
      {"path without path", &v1, &kSelector, select(R"({"kind":"path","view":{"kind":"main"}})"), false},
      {"view at without checkpoint_id", &v1, &kSelector,
       select(R"({"kind":"path","path":{"bytes_base64":"YQ=="},"view":{"kind":"at"}})"), false},
      {"view run without run_id", &v1, &kSelector,
       select(R"({"kind":"path","path":{"bytes_base64":"YQ=="},"view":{"kind":"run"}})"), false},
      {"main view with an ID", &v1, &kSelector,
       select(R"({"kind":"path","path":{"bytes_base64":"YQ=="},"view":{"kind":"main","run_id":"r"}})"), false},
      {"canonical history", &v1, &kSelector, select(R"({"kind":"canonical","name":"main","history":true})"), true},
      {"canonical of another name", &v1, &kSelector, select(R"({"kind":"canonical","name":"trunk"})"), false},
      {"canonical without name", &v1, &kSelector, select(R"({"kind":"canonical"})"), false},
      {"unknown kind", &v1, &kSelector, select(R"({"kind":"tag"})"), false},
      {"tag_created in version 1", &v1, &kSelector, [&](Json& d) { d["select"] = tag_events; }, false},
      {"tag_created in version 2", &v2, &kSelector2, [&](Json& d) { d["select"] = tag_events; }, true},
  };
  // The schemas themselves are passed along with the cases, in the order in which their answers
  // are read below.
  const auto answers = judge(table, {v1, v2});
  // No value means the validator found no fault with the schema. This matters for the rows that
  // expect a refusal, which would say little if the schema itself were broken.
  EXPECT_EQ(answers.schemas[0], std::nullopt);
  EXPECT_EQ(answers.schemas[1], std::nullopt);
  report(table, answers);
}

// Query results.
const Json kClaim = Json::parse(R"({"authority":"authoritative","epistemic":"observed","supporting_event_ids":[],
  "supporting_object_ids":[],"algorithm":null})");
// Shared by the records below wherever they hold a time, as whole seconds and nanoseconds.
const Json kTime = Json::parse(R"({"seconds":1,"nanoseconds":0})");
// The form used inside event payloads, with a version and the digest as hex text. Checkpoint
// capture records and decisions use another form, without a version and with the digest as an
// array of 32 numbers; the two must not be swapped.
const Json kMutation = Json{{"version", 1}, {"actor_id", "actor:v1:aa"}, {"idempotency_key", "k"},
                            {"request_digest_hex", kHex64}};

// Builds the body of an event. Type and payload are taken as given and not matched, so a test can
// pair them wrongly on purpose. The run_id is null and not left out, because a document that omits
// it is refused.
Json event_record(std::string_view type, Json payload) {
  return Json{{"event_id", "event:v1:b3:ee"},
              {"event_type", std::string(type)},
              {"timestamp", kTime},
              {"parents", Json{{"total", 1}, {"returned", 1}, {"truncated", false}, {"items", ids(1)}}},
              {"actor_id", "actor:v1:aa"},
              {"change_id", "change:v1:b3:cc"},
              {"run_id", nullptr},
              {"payload", std::move(payload)}};
}

// Wraps an entity reference and its record into a result item. The two trailing lists start empty,
// and rows fill them to try relations and field classifications.
Json item(Json entity, Json record) {
  return Json{{"entity", std::move(entity)},
              {"record", std::move(record)},
              {"classification", kClaim},
              {"field_classifications", Json::array()},
              {"relations", Json::array()}};
}

// The entity is named twice, once in the reference and once beside the record. The ID in the
// reference repeats the event_id that event_record writes, so change both together.
Json event_item(std::string_view type, Json payload) {
  return item(Json{{"entity", "event"}, {"value", "event:v1:b3:ee"}},
              Json{{"entity", "event"}, {"record", event_record(type, std::move(payload))}});
}

Json selection_field(Json values) {
  // The size is taken before the array is moved into the object. Both counts get it, so a list of
  // two reads as total 2, returned 2, not truncated.
  const std::size_t n = values.size();
  // An empty array still gives the state recorded, with counts of 0. That is a different statement
  // from not_recorded, which kDecisionItem writes out by hand with a reason.
  return Json{{"state", "recorded"},
              {"values", Json{{"total", n}, {"returned", n}, {"truncated", false}, {"items", std::move(values)}}},
              {"reason", nullptr}};
}

// A decision that reaches several accepted forms at once: nullable IDs left null, one field not
// recorded with its reason, empty recorded fields, and a repeated criterion, which the schema
// allows. Rows that change one field start from this as the second item of the results.
const Json kDecisionItem = item(
    Json{{"entity", "decision"}, {"value", "event:v1:b3:dd"}},
    Json{{"entity", "decision"},
         {"record",
          Json{{"acceptance_event_id", "event:v1:b3:dd"},
               {"selection_decision_id", nullptr},
               {"accepted_at", kTime},
               {"decision_actor_id", "actor:v1:aa"},
               {"change_id", "change:v1:b3:cc"},
               {"selected_candidate_run_id", "run:v1:b3:rr"},
               {"target_checkpoint_id", "checkpoint:v1:b3:kk"},
               {"previous_main_event_id", nullptr},
               {"observed_candidates", selection_field(Json::array({"run:v1:b3:rr"}))},
               {"evaluated_candidates",
                Json{{"state", "not_recorded"},
                     {"values", Json{{"total", 0}, {"returned", 0}, {"truncated", false}, {"items", Json::array()}}},
                     {"reason", "not recorded"}}},
               {"criteria", selection_field(Json::array({"fast", "fast"}))},
               {"evidence", selection_field(Json::array())},
               {"rationales", selection_field(Json::array())},
               {"mutation", nullptr}}}});

// Both members are present, as in printed results. A path filter in a typed selector takes
// bytes_base64 alone and is refused if display is added.
Json path_json() { return Json{{"display", "a"}, {"bytes_base64", "YQ=="}}; }

// The reference of a path is an object that joins a Checkpoint ID with the path, where the other
// items built here use a plain string. The record repeats both parts.
Json path_item() {
  return item(Json{{"entity", "path"}, {"value", Json{{"checkpoint_id", "checkpoint:v1:b3:kk"}, {"path", path_json()}}}},
              Json{{"entity", "path"},
                   {"record", Json{{"path", path_json()},
                                   {"checkpoint_id", "checkpoint:v1:b3:kk"},
                                   {"basis_checkpoint_id", nullptr},
                                   {"state", "present"},
                                   {"entry", Json{{"kind", "file"}, {"executable", true}, {"object_id", "blob:v1:b3:bb"}}},
                                   {"change", nullptr},
                                   {"supporting_event_id", nullptr}}}});
}

// A Candidate that is still proposed, so its decision_event_id is null and canonical is false.
// Used as it is for the accepted run item and enlarged for the row of 33 Evidence.
Json candidate_projection() {
  return Json{{"run_id", "run:v1:b3:rr"},
              {"candidate_event_id", "event:v1:b3:ee"},
              {"completed_at", kTime},
              {"change_id", "change:v1:b3:cc"},
              {"actor_id", "actor:v1:aa"},
              {"base_checkpoint_id", "checkpoint:v1:b3:00"},
              {"result_checkpoint_id", "checkpoint:v1:b3:kk"},
              {"mode", "normal"},
              {"status", "proposed"},
              {"decision_event_id", nullptr},
              {"canonical", false},
              {"evidence_ids", Json{{"total", 0}, {"returned", 0}, {"truncated", false}, {"items", Json::array()}}}};
}

// The wrapper that lists in records share: how many there are, how many are listed, whether the
// list was cut short, and the items.
Json empty_collection() { return Json{{"total", 0}, {"returned", 0}, {"truncated", false}, {"items", Json::array()}}; }

// Takes the projection, or nullptr for a JSON null. The candidate flag inside run stays true in
// both cases and both are accepted, so the schema does not tie the flag to the projection.
Json run_item(Json candidate) {
  const Json run{{"run_id", "run:v1:b3:rr"},
                 {"started_event_id", "event:v1:b3:ss"},
                 {"started_at", kTime},
                 {"terminal_event_id", "event:v1:b3:ee"},
                 {"finished_at", kTime},
                 {"change_id", "change:v1:b3:cc"},
                 {"actor_id", "actor:v1:aa"},
                 {"base_checkpoint_id", "checkpoint:v1:b3:00"},
                 {"mode", "normal"},
                 {"status", "completed"},
                 {"result_checkpoint_id", "checkpoint:v1:b3:kk"},
                 {"reason", nullptr},
                 {"candidate", true}};
  return item(Json{{"entity", "run"}, {"value", "run:v1:b3:rr"}},
              Json{{"entity", "run"},
                   {"record", Json{{"run", run}, {"candidate", std::move(candidate)},
                                   {"exact_result_evidence", empty_collection()}}}});
}

// A Checkpoint with one capture record, whose IDs agree with those of the run item: the same Run,
// base and result.
Json checkpoint_item() {
  const Json stats{{"regular_files", 1}, {"directories", 0}, {"symlinks", 0}, {"file_bytes", 4}};
  // A copy, because the capture counts written and reused objects as well: six members here
  // against four in the Checkpoint's own stats.
  Json capture_stats = stats;
  capture_stats["objects_written"] = 1;
  capture_stats["objects_reused"] = 0;
  // The digest in its numeric form: 32 entries, each 255, the largest value of a byte. The
  // decision row further down uses the values 0 to 31.
  Json digest = Json::array();
  for (int i = 0; i < 32; ++i) digest.push_back(255);
  const Json capture{{"capture_event_id", "event:v1:b3:ee"},
                     {"captured_at", kTime},
                     {"actor_id", "actor:v1:aa"},
                     {"change_id", "change:v1:b3:cc"},
                     {"run_id", "run:v1:b3:rr"},
                     {"workspace_id", "workspace:v1:" + kHex32},
                     {"checkpoint_id", "checkpoint:v1:b3:kk"},
                     {"parent_checkpoint_id", "checkpoint:v1:b3:00"},
                     {"capture_policy_id", "capture-policy:v1:b3:pp"},
                     {"stats", capture_stats},
                     {"mutation", Json{{"actor_id", "actor:v1:aa"}, {"idempotency_key", "k"}, {"request_digest", digest}}}};
  return item(Json{{"entity", "checkpoint"}, {"value", "checkpoint:v1:b3:kk"}},
              Json{{"entity", "checkpoint"},
                   {"record", Json{{"checkpoint", Json{{"checkpoint_id", "checkpoint:v1:b3:kk"},
                                                       {"root_tree_id", "tree:v1:b3:tt"},
                                                       {"parents", empty_collection()},
                                                       {"stats", stats},
                                                       {"capture_records", Json{{"total", 1},
                                                                                {"returned", 1},
                                                                                {"truncated", false},
                                                                                {"items", Json::array({capture})}}}}},
                                   {"associated_run_ids", empty_collection()},
                                   {"history_visible", true}}}});
}

// The accepted version 1 result from which the rows start. Positions matter to the edits: item 0
// is the run_started event and item 1 the decision. Its selector is in the printed form, with
// plural entity names and each filter member written out as an empty list or null; the typed form
// in kSelector is refused in this place.
const Json kResult1 = [] {
  Json d{{"document_kind", "quorl.query_result"},
         {"query_language_version", 1},
         {"selector",
          Json::parse(R"({"version":1,"entity":{"entity":"events","filter":{"event_ids":[],"actor_ids":[],
            "change_ids":[],"run_ids":[],"event_types":["run_started"],"ancestor_of":null,"descendant_of":null}},
            "relations":[]})")},
         {"selector_digest_hex", kHex64},
         {"snapshot", Json{{"causal_cut", ids(1)}, {"event_set_fingerprint", "f"}, {"evaluated_at", kTime}}},
         {"items", Json::array({event_item("run_started", Json{{"run_id", "run:v1:b3:rr"}}), kDecisionItem})},
         {"page", Json{{"limit", 10}, {"matched", 2}, {"returned", 2}, {"next_cursor", nullptr}}},
         {"usage", Json{{"history_events_loaded", 5}, {"checkpoint_tree_entries_examined", 0}}}};
  // The thirteen limits are named one by one since the schema wants the full set; the row that
  // drops maximum_event_parents is refused.
  Json bounds = Json::object();
  for (const char* name :
       {"maximum_history_events", "maximum_causal_tips", "maximum_exact_result_evidence",
        "maximum_candidate_evidence_ids", "maximum_checkpoint_parents", "maximum_checkpoint_capture_records",
        "maximum_checkpoint_associated_run_ids", "maximum_checkpoint_tree_entries_examined",
        "maximum_decision_items_per_field", "maximum_event_parents", "maximum_event_payload_items",
        "maximum_relation_edges_per_item", "maximum_total_relation_edges"}) {
    // The value itself carries no meaning, as the schema takes numbers from 0 up to the largest
    // 64-bit one.
    bounds[name] = 100;
  }
  d["bounds"] = bounds;
  return d;
}();
// Both version numbers have to move together, the document's and the one inside its selector. The
// history validation record is left out, which version 2 accepts.
const Json kResult2 = [] {
  Json d = kResult1;
  d["query_language_version"] = 2;
  d["selector"]["version"] = 2;
  return d;
}();

// An integration that succeeded: the result is set and the conflict set is null. The test derives
// the other three combinations from it.
const Json kApplied = Json{{"run_id", "run:v1:b3:rr"},
                           {"integration_plan_id", "integration:v1:b3:pp"},
                           {"result_checkpoint_id", "checkpoint:v1:b3:kk"},
                           {"conflict_set_id", nullptr},
                           {"mutation", kMutation}};
// The payload for tag_created, tried against both versions; rows about the tag's name change a
// copy.
const Json kTagPayload = Json{{"tag", Json{{"declaring_actor_id", "actor:v1:aa"},
                                           {"name", "v1"},
                                           {"target_main_event_id", "event:v1:b3:mm"},
                                           {"target_checkpoint_id", "checkpoint:v1:b3:kk"}}}};

// Makes an edit that replaces item 0 with a new event. The payload is captured by value, but type
// stays a view, so it must refer to text that lives until the edit runs, such as the literals used
// here.
Edit set_event(std::string_view type, Json payload) {
  return [type, payload](Json& d) { d["items"][0] = event_item(type, payload); };
}
// The first record is the wrapper with the entity name, the second the event itself. It returns a
// reference, so what a row assigns or erases lands in the document being edited.
Json& event_at(Json& d) { return d["items"][0]["record"]["record"]; }

// Judges whole results as printed. Nearly all rows start from kResult1 or kResult2 and touch one
// place, so a verdict can be read as a verdict on that place.
TEST(QuerySchemasTest, ResultsAreJudgedAsTheQueryPrintsThem) {
  const Json v1 = *schema_document("urn:quorl:schema:query-result:v1");
  // Made straight from the builder, so the draft has to be added by hand; v1 comes from the
  // catalogue.
  const Json v2 = decorated(query_result_schema(2));
  // Exactly one of result and conflict set may be given. The four rows on applied integrations
  // cover this: result only and conflicts only pass, both and neither are refused.
  Json conflicted = kApplied;
  conflicted["result_checkpoint_id"] = nullptr;
  conflicted["conflict_set_id"] = "conflict:v1:b3:xx";
  Json both = kApplied;
  both["conflict_set_id"] = "conflict:v1:b3:xx";
  // Taken from conflicted, where the result is already null, so clearing the conflict set leaves
  // both null.
  Json neither = conflicted;
  neither["conflict_set_id"] = nullptr;
  // The IDs in resolution_ids are different, as the schema refuses a repeat. Rows below change a
  // copy of this inside lambdas that capture it by reference.
  const Json resolution = Json{{"run_id", "run:v1:b3:rr"},
                               {"conflict_set_id", "conflict:v1:b3:xx"},
                               {"result_checkpoint_id", "checkpoint:v1:b3:kk"},
                               {"resolution_ids", ids(2)},
                               {"mutation", kMutation}};
  // The entity canonical_main is accepted as the end of a relation, though an item's record may
  // not be of that entity.
  const Json relation = Json{{"relation", "integrates"},
                             {"from", Json{{"entity", "change"}, {"value", "change:v1:b3:cc"}}},
                             {"to", Json{{"entity", "canonical_main"}, {"value", "event:v1:b3:mm"}}},
                             {"classification", kClaim}};
  const Json field = Json{{"field", "decision.selection_decision_id"}, {"classification", kClaim}};
  const std::vector<Case> table{
      {"events and a decision", &v1, &kResult1, kAsIs, true},
      {"version 2 document against version 1", &v1, &kResult2, kAsIs, false},
      {"version 2 without history validation", &v2, &kResult2, kAsIs, true},
      {"history validation in version 1", &v1, &kResult1,
       [](Json& d) { d["history_validation"] = Json{{"coverage", "requested_causal_cut"}}; }, false},
      {"no items", &v1, &kResult1,
       [](Json& d) {
         // The schema does not compare counts with the list: matched stays 2 here, and the row of
         // 100 items leaves returned at 2, yet both are accepted.
         d["items"] = Json::array();
         d["page"]["returned"] = 0;
       },
       true},
      {"100 items", &v1, &kResult1, [](Json& d) { d["items"] = repeat(d["items"][1], 100); }, true},
      {"101 items", &v1, &kResult1, [](Json& d) { d["items"] = repeat(d["items"][1], 101); }, false},
      {"limit 0", &v1, &kResult1, [](Json& d) { d["page"]["limit"] = 0; }, false},
      {"returned 101", &v1, &kResult1, [](Json& d) { d["page"]["returned"] = 101; }, false},
      {"cursor of 16384 characters", &v1, &kResult1, [](Json& d) { d["page"]["next_cursor"] = std::string(16384, 'q'); },
       true},
      {"cursor of 16385 characters", &v1, &kResult1, [](Json& d) { d["page"]["next_cursor"] = std::string(16385, 'q'); },
       false},
      {"version 2 cursor of 98304 characters", &v2, &kResult2,
       [](Json& d) { d["page"]["next_cursor"] = std::string(98304, 'q'); }, true},
      {"version 2 cursor of 98305 characters", &v2, &kResult2,
       [](Json& d) { d["page"]["next_cursor"] = std::string(98305, 'q'); }, false},
      {"128 causal tips", &v1, &kResult1, [](Json& d) { d["snapshot"]["causal_cut"] = ids(128); }, true},
      {"129 causal tips", &v1, &kResult1, [](Json& d) { d["snapshot"]["causal_cut"] = ids(129); }, false},
      {"version 2 with 1536 causal tips", &v2, &kResult2, [](Json& d) { d["snapshot"]["causal_cut"] = ids(1536); },
       true},
      {"version 2 with 1537 causal tips", &v2, &kResult2, [](Json& d) { d["snapshot"]["causal_cut"] = ids(1537); },
       false},
      {"repeated causal tip", &v1, &kResult1,
       [](Json& d) { d["snapshot"]["causal_cut"] = Json::array({"event:v1:b3:0", "event:v1:b3:0"}); }, false},
      {"digest in upper case", &v1, &kResult1,
       [](Json& d) { d["selector_digest_hex"] = "0123456789ABCDEF" + kHex64.substr(16); }, false},
      {"bounds of any size", &v1, &kResult1,
       [](Json& d) {
         // The two ends of the range in one document: 0 and the largest unsigned 64-bit number,
         // which needs the ULL suffix. The next row shows that -1 falls outside.
         d["bounds"]["maximum_history_events"] = 0;
         d["bounds"]["maximum_total_relation_edges"] = 18446744073709551615ULL;
       },
       true},
      {"negative bound", &v1, &kResult1, [](Json& d) { d["bounds"]["maximum_causal_tips"] = -1; }, false},
      {"bounds without one limit", &v1, &kResult1, [](Json& d) { d["bounds"].erase("maximum_event_parents"); }, false},
      {"event without a Change", &v1, &kResult1, [](Json& d) { event_at(d)["change_id"] = nullptr; }, true},
      {"event omitting its Run", &v1, &kResult1, [](Json& d) { event_at(d).erase("run_id"); }, false},
      {"event of a type with another payload", &v1, &kResult1, [](Json& d) { event_at(d)["event_type"] = "lease_acquired"; },
       false},
      {"payload with an extra property", &v1, &kResult1, [](Json& d) { event_at(d)["payload"]["reason"] = nullptr; },
       false},
      {"64 parents", &v1, &kResult1,
       [](Json& d) { event_at(d)["parents"] = Json{{"total", 90}, {"returned", 64}, {"truncated", true}, {"items", ids(64)}}; },
       true},
      {"65 parents listed", &v1, &kResult1,
       [](Json& d) { event_at(d)["parents"] = Json{{"total", 65}, {"returned", 64}, {"truncated", false}, {"items", ids(65)}}; },
       false},
      {"parents returned 65", &v1, &kResult1, [](Json& d) { event_at(d)["parents"]["returned"] = 65; }, false},
      {"failed Run without result or reason", &v1, &kResult1,
       set_event("run_failed", Json{{"run_id", "run:v1:b3:rr"}, {"result_checkpoint_id", nullptr}, {"reason", nullptr}}),
       true},
      {"integration applied with a result", &v1, &kResult1, set_event("integration_applied", kApplied), true},
      {"integration applied with conflicts", &v1, &kResult1, set_event("integration_applied", conflicted), true},
      {"integration applied with both", &v1, &kResult1, set_event("integration_applied", both), false},
      {"integration applied with neither", &v1, &kResult1, set_event("integration_applied", neither), false},
      {"conflicts resolved", &v1, &kResult1, set_event("integration_conflicts_resolved", resolution), true},
      {"a repeated resolution", &v1, &kResult1,
       [&](Json& d) {
         // Works on a copy, since resolution is const and the next row needs it unchanged.
         Json p = resolution;
         p["resolution_ids"] = Json::array({"r", "r"});
         // Here set_event is used on the spot: it returns an edit, which is called at once on this
         // row's document.
         set_event("integration_conflicts_resolved", p)(d);
       },
       false},
      {"65 resolutions", &v1, &kResult1,
       [&](Json& d) {
         Json p = resolution;
         // The 65 IDs are all different, so this row does not repeat the refusal of the one above.
         p["resolution_ids"] = ids(65);
         set_event("integration_conflicts_resolved", p)(d);
       },
       false},
      {"mutation key with a line feed", &v1, &kResult1,
       [&](Json& d) {
         Json p = kApplied;
         // The escape puts a real line feed inside the key. The rest is kApplied, which is
         // accepted in an earlier row, so the key is what gets refused.
         p["mutation"]["idempotency_key"] = "a\nb";
         set_event("integration_applied", p)(d);
       },
       false},
      {"declared relation", &v1, &kResult1,
       set_event("relation_declared",
                 Json{{"relation", Json{{"declaring_actor_id", "actor:v1:aa"},
                                        {"kind", "retry_of"},
                                        {"subject", Json{{"kind", "run"}, {"id", "run:v1:b3:1"}}},
                                        {"antecedent", Json{{"kind", "run"}, {"id", "run:v1:b3:0"}}}}}}),
       true},
      {"tag created in version 1", &v1, &kResult1, set_event("tag_created", kTagPayload), false},
      {"tag created in version 2", &v2, &kResult2, set_event("tag_created", kTagPayload), true},
      {"tag of an empty name", &v2, &kResult2,
       [](Json& d) {
         Json p = kTagPayload;
         // The same payload with its name intact is accepted in the row above.
         p["tag"]["name"] = "";
         set_event("tag_created", p)(d);
       },
       false},
      {"tag name of 129 characters", &v2, &kResult2,
       [](Json& d) {
         Json p = kTagPayload;
         p["tag"]["name"] = std::string(129, 'a');
         set_event("tag_created", p)(d);
       },
       false},
      {"version 2 selector of tags", &v2, &kResult2,
       [](Json& d) { d["selector"]["entity"]["filter"]["event_types"] = Json::array({"tag_created"}); }, true},
      {"version 1 selector of tags", &v1, &kResult1,
       [](Json& d) { d["selector"]["entity"]["filter"]["event_types"] = Json::array({"tag_created"}); }, false},
      {"selector in input form", &v1, &kResult1, [](Json& d) { d["selector"] = kSelector; }, false},
      {"selector of paths", &v1, &kResult1,
       [](Json& d) {
         // The printed view says at_checkpoint with an id, where the typed selector says at with a
         // checkpoint_id.
         d["selector"]["entity"] = Json::parse(R"({"entity":"paths","filter":{"path":{"display":"a","bytes_base64":"YQ=="},
           "view":{"kind":"at_checkpoint","id":"checkpoint:v1:b3:kk"},"states":[]}})");
       },
       true},
      {"selector of a main view with an ID", &v1, &kResult1,
       [](Json& d) {
         // Differs from the row above in the kind of view: main takes no ID, so the same id now
         // makes the view invalid.
         d["selector"]["entity"] = Json::parse(R"({"entity":"paths","filter":{"path":{"display":"a","bytes_base64":"YQ=="},
           "view":{"kind":"main","id":"checkpoint:v1:b3:kk"},"states":[]}})");
       },
       false},
      {"selector of null paths", &v1, &kResult1,
       [](Json& d) {
         // The view is main without an ID, the valid form, which leaves the null path as the thing
         // refused.
         d["selector"]["entity"] =
             Json::parse(R"({"entity":"paths","filter":{"path":null,"view":{"kind":"main"},"states":[]}})");
       },
       false},
      {"selector of a singular entity", &v1, &kResult1, [](Json& d) { d["selector"]["entity"]["entity"] = "event"; },
       false},
      {"selector without relations", &v1, &kResult1, [](Json& d) { d["selector"].erase("relations"); }, false},
      {"relation to canonical main", &v1, &kResult1, [&](Json& d) { d["items"][1]["relations"] = Json::array({relation}); },
       true},
      {"32 relations on an item", &v1, &kResult1, [&](Json& d) { d["items"][1]["relations"] = repeat(relation, 32); },
       true},
      {"33 relations on an item", &v1, &kResult1, [&](Json& d) { d["items"][1]["relations"] = repeat(relation, 33); },
       false},
      {"200 field classifications", &v1, &kResult1,
       [&](Json& d) { d["items"][1]["field_classifications"] = repeat(field, 200); }, true},
      {"empty field name", &v1, &kResult1,
       [](Json& d) { d["items"][1]["field_classifications"] = Json::array({Json{{"field", ""}, {"classification", kClaim}}}); },
       false},
      {"reference to a canonical entity", &v1, &kResult1,
       [](Json& d) { d["items"][1]["entity"] = Json{{"entity", "canonical"}, {"value", "event:v1:b3:mm"}}; }, false},
      {"reference to an Actor", &v1, &kResult1,
       [](Json& d) { d["items"][1]["entity"] = Json{{"entity", "actor"}, {"value", "actor:v1:aa"}}; }, true},
      {"path reference without its Checkpoint", &v1, &kResult1,
       [](Json& d) {
         // The value holds the path but not the checkpoint_id that path_item puts beside it.
         d["items"][1]["entity"] = Json{{"entity", "path"}, {"value", Json{{"path", {{"display", "a"}, {"bytes_base64", "YQ=="}}}}}};
       },
       false},
      {"record of canonical_main", &v1, &kResult1, [](Json& d) { d["items"][1]["record"]["entity"] = "canonical_main"; },
       false},
      {"decision of 65 criteria", &v1, &kResult1,
       [](Json& d) { d["items"][1]["record"]["record"]["criteria"] = selection_field(repeat("c", 65)); }, false},
      {"selection field without reason", &v1, &kResult1,
       [](Json& d) { d["items"][1]["record"]["record"]["evidence"].erase("reason"); }, false},
      {"selection field of an unknown state", &v1, &kResult1,
       [](Json& d) { d["items"][1]["record"]["record"]["evidence"]["state"] = "partial"; }, false},
      {"path item", &v1, &kResult1, [](Json& d) { d["items"][1] = path_item(); }, true},
      {"path item of an unknown state", &v1, &kResult1,
       [](Json& d) {
         // Starts from the path item accepted in the row above and changes its state alone.
         d["items"][1] = path_item();
         d["items"][1]["record"]["record"]["state"] = "renamed";
       },
       false},
      {"run item with its Candidate", &v1, &kResult1, [](Json& d) { d["items"][1] = run_item(candidate_projection()); },
       true},
      {"run item without a Candidate", &v1, &kResult1, [](Json& d) { d["items"][1] = run_item(nullptr); }, true},
      {"Candidate of 33 Evidence", &v1, &kResult1,
       [](Json& d) {
         // The counts agree with the 33 listed IDs, and the IDs are different, so neither a wrong
         // count nor a repeat clouds the refusal.
         Json c = candidate_projection();
         c["evidence_ids"] = Json{{"total", 33}, {"returned", 33}, {"truncated", false}, {"items", ids(33)}};
         d["items"][1] = run_item(c);
       },
       false},
      {"candidate item without a Candidate", &v1, &kResult1,
       [](Json& d) {
         // Turns a run item into a candidate record by renaming its entity and dropping run, which
         // leaves candidate as null. A run record may hold that null, as the row without a
         // Candidate shows, but a candidate record may not.
         d["items"][1] = run_item(nullptr);
         d["items"][1]["record"]["entity"] = "candidate";
         d["items"][1]["record"]["record"].erase("run");
       },
       false},
      {"checkpoint item", &v1, &kResult1, [](Json& d) { d["items"][1] = checkpoint_item(); }, true},
      {"checkpoint capture of other stats", &v1, &kResult1,
       [](Json& d) {
         // Drops one of the two counts that a capture has beyond the plain stats, from an item
         // that the row above accepts whole.
         d["items"][1] = checkpoint_item();
         d["items"][1]["record"]["record"]["checkpoint"]["capture_records"]["items"][0]["stats"].erase("objects_reused");
       },
       false},
      {"decision with a mutation", &v1, &kResult1,
       [](Json& d) {
         // Thirty-two numbers from 0 to 31, in the array form that records use. With the base row,
         // where mutation is null, this shows that a decision may carry one or not.
         Json digest = Json::array();
         for (int i = 0; i < 32; ++i) digest.push_back(i);
         d["items"][1]["record"]["record"]["mutation"] =
             Json{{"actor_id", "actor:v1:aa"}, {"idempotency_key", "k"}, {"request_digest", digest}};
       },
       true},
  };
  // As in the selector test, the table is judged while the locals captured by reference are still
  // in scope.
  const auto answers = judge(table, {v1, v2});
  EXPECT_EQ(answers.schemas[0], std::nullopt);
  EXPECT_EQ(answers.schemas[1], std::nullopt);
  // Runs even if a schema check above failed, because those are EXPECTs, so the verdicts on the
  // rows are still shown.
  report(table, answers);
}

}  // namespace query_schemas_test
}  // namespace
}  // namespace quorl::schemas
