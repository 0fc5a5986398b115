// The run context schemas of versions 1 to 3: how the versions relate, the
// definitions each carries, the bounds they share with the program, and
// documents accepted and refused as the contract says, judged by the
// independent validator.
#include <gtest/gtest.h>

#include <functional>

#include "agent_query/bounded_load.hpp"
#include "cli/schemas/schema_rows.hpp"
#include "cli/schemas/validator.hpp"
#include "run_context/packet.hpp"
#include "schemas/candidate_projection.hpp"
#include "schemas/catalog.hpp"
#include "schemas/history_validation.hpp"
#include "schemas/run_context.hpp"

namespace quorl::schemas {
namespace {
namespace run_context_schema_test {

using Edit = std::function<void(Json&)>;

// Exactly 64 lower-case hex digits. The digest rows are built from this value: substr(1) gives 63
// digits, adding "0" gives 65, and "ABCDEF" + substr(6) keeps the length at 64, so that row can
// fail only on the letter case. Changing the length here would break all three.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Joins the member names in iteration order, each followed by a space, so an expected string must
// end with a space too. Comparing one string catches an added, dropped or renamed member at once,
// and a failure prints the whole list.
std::string names_of(const Json& object) {
  std::string out;
  for (const auto& [name, value] : object.items()) out += name + " ";
  return out;
}

// Builds prefix0 up to prefix(n-1), so ids("event:", 3) is event:0, event:1, event:2, and n of 0
// gives an empty array. The entries are all different, so a row that goes over a length limit
// cannot be refused for a repeated entry instead.
Json ids(std::string_view prefix, std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

TEST(RunContextSchemaTest, EachVersionCarriesItsDefinitions) {
  const std::string shared =
      "actor candidate canonicalMain change classification derivedAlgorithm diffEntry entryState evidence id "
      "intentTarget path pathScope relationEndpoint relationView run ";
  const Json v1 = run_context_schema_v1();
  const Json v2 = run_context_schema_v2();
  const Json v3 = run_context_schema_v3();
  // Version 1 defines runQueryView where version 2 defines relevantRun and runSummary. That is why
  // the first list has 21 names and the second 22. The other twenty names are the same in both
  // lists.
  EXPECT_EQ(names_of(v1["$defs"]),
            "actor candidate canonicalMain change classification derivedAlgorithm diffEntry entryState evidence id "
            "intentTarget path pathScope relationEndpoint relationView run runQueryView snapshot timestamp "
            "workingCopyStatus workspaceRecovery ");
  EXPECT_EQ(v1["$defs"].size(), 21u);
  EXPECT_EQ(names_of(v2["$defs"]),
            "actor candidate canonicalMain change classification derivedAlgorithm diffEntry entryState evidence id "
            "intentTarget path pathScope relationEndpoint relationView relevantRun run runSummary snapshot timestamp "
            "workingCopyStatus workspaceRecovery ");
  // Version 3 adds no definition of its own. What it changes lies inside the snapshot definition
  // and in the top-level properties.
  EXPECT_EQ(names_of(v3["$defs"]), names_of(v2["$defs"]));
  // Having the same names is not enough, so every shared definition is also compared by value in
  // all three versions. The name is streamed into the message because the loop would otherwise not
  // say which definition differs.
  for (const auto& [name, schema] : common_defs()) {
    for (const Json* root : {&v1, &v2, &v3}) EXPECT_EQ((*root)["$defs"][name], schema) << name;
  }
  // The argument is the largest number of causal tips: 128 for versions 1 and 2, and 1536 for
  // version 3.
  EXPECT_EQ(v1["$defs"]["snapshot"], snapshot_schema(128));
  EXPECT_EQ(v2["$defs"]["snapshot"], snapshot_schema(128));
  EXPECT_EQ(v3["$defs"]["snapshot"], snapshot_schema(1536));
  // Reads the limit through to the place where it takes effect. The three comparisons above would
  // still hold if snapshot_schema put its argument in the wrong keyword, since both sides would
  // then be wrong alike.
  EXPECT_EQ(v1["$defs"]["snapshot"]["properties"]["causal_cut"]["maxItems"], 128);
  // The recovery definitions are the same JSON in every version.
  for (const Json* root : {&v1, &v2, &v3}) {
    EXPECT_EQ((*root)["$defs"]["workspaceRecovery"], workspace_recovery_schema());
    EXPECT_EQ((*root)["$defs"]["workingCopyStatus"], working_copy_status_schema());
  }
  // The top-level keywords are compared too. Version 2 has allOf and oneOf where version 1 has
  // neither; the single allOf entry holds the expansion states tested further down.
  EXPECT_EQ(names_of(v1), "$defs additionalProperties properties required type ");
  EXPECT_EQ(names_of(v2), "$defs additionalProperties allOf oneOf properties required type ");
}

TEST(RunContextSchemaTest, RequiredNamesKeepTheirOrder) {
  // JSON arrays compare element by element, so these checks fix the order as well as the set of
  // names. A validator does not care about the order of required, so no document row would notice
  // a reordering; only this test does.
  EXPECT_EQ(run_context_schema_v1()["required"],
            Json::parse(R"(["document_kind","packet_version","version","snapshot","subject","canonical_main",
              "base_state","relevant_attempts","coordination","legal_transitions","recovery","bounds","usage"])"));
  EXPECT_EQ(run_context_schema_v2()["required"],
            Json::parse(R"(["document_kind","packet_version","version","projection","snapshot","subject",
              "canonical_main","base_state","relevant_runs","coordination","legal_transitions","recovery","bounds",
              "usage"])"));
  // Counters and maxima interleave as the report reads, not alphabetically.
  EXPECT_EQ(history_validation_schema()["required"],
            Json::parse(R"(["coverage","current_graph_events","current_graph_canonical_bytes","replayed_events",
              "replay_definitions","replay_definition_canonical_bytes","maximum_replay_definitions",
              "maximum_replay_definition_canonical_bytes","projected_records","maximum_graph_events",
              "maximum_graph_canonical_bytes"])"));
  // With no counters the schema still writes out "properties" and "required" as empty values and
  // stays closed to extra members. It does not leave the keywords out.
  EXPECT_EQ(counter_object_schema({}), Json::parse(R"({"type":"object","additionalProperties":false,
              "properties":{},"required":[]})"));
  // The names are passed as b, a to show that required follows the order of the arguments and is
  // not sorted. Each counter is an integer of at least 0 with no maximum.
  EXPECT_EQ(counter_object_schema({"b", "a"}),
            Json::parse(R"({"type":"object","additionalProperties":false,"required":["b","a"],
              "properties":{"a":{"type":"integer","minimum":0},"b":{"type":"integer","minimum":0}}})"));
}

TEST(RunContextSchemaTest, LaterVersionsDifferOnlyWhereTheyShould) {
  const Json v1 = run_context_schema_v1();
  const Json v2 = run_context_schema_v2();
  // Left out of this list are version and packet_version, whose constants differ, and the members
  // that only one of the two versions has: relevant_attempts in version 1, projection and
  // relevant_runs in version 2.
  for (const char* name : {"document_kind", "snapshot", "subject", "canonical_main", "base_state", "coordination",
                           "legal_transitions", "recovery", "bounds", "usage"}) {
    EXPECT_EQ(v1["properties"][name], v2["properties"][name]) << name;
  }
  // The relevance classification of an attempt and of a relevant Run.
  EXPECT_EQ(v1["$defs"]["runQueryView"]["properties"]["candidate"], nullable(agent_candidate_projection_schema()));
  // Version 1 holds this schema inline under each attempt, while version 2 holds it in a
  // definition. The comparison keeps the two in step, so the limit on supporting Events, which
  // accepts 5 and refuses 6, cannot move in one version alone.
  EXPECT_EQ(v1["properties"]["relevant_attempts"]["properties"]["attempts"]["items"]["properties"]["classification"],
            v2["$defs"]["relevantRun"]["properties"]["classification"]);

  // Version 3 is version 2 with exactly these changes.
  Json v3 = run_context_schema_v3();
  EXPECT_EQ(v3["properties"]["history_validation"], history_validation_schema());
  EXPECT_EQ(v3["required"].back(), "history_validation");
  EXPECT_EQ(v3["properties"]["version"], Json::parse(R"({"const":3})"));
  EXPECT_EQ(v3["properties"]["packet_version"], Json::parse(R"({"const":3})"));
  v3["properties"].erase("history_validation");
  // Removes the last name by its index, which is right only because the check above found
  // history_validation at the end. If the name moved, a different one would be dropped here and
  // the final comparison would fail as well.
  v3["required"].erase(v3["required"].size() - 1);
  v3["properties"]["version"]["const"] = 2;
  v3["properties"]["packet_version"]["const"] = 2;
  v3["$defs"]["snapshot"] = snapshot_schema(128);
  // This is the check that finds unplanned differences. Anything version 3 changes beyond the
  // steps undone above is still in the value and makes it unequal to version 2. A deliberate new
  // difference needs its own check and its own undo step before this line.
  EXPECT_EQ(v3, v2);

  // Each build is the same value.
  EXPECT_EQ(run_context_schema_v1(), v1);
  // The schemas are built a second time and compared with the first build, so a builder that kept
  // state between calls or altered a shared value would show up here.
  EXPECT_EQ(run_context_schema_v2(), v2);
  EXPECT_EQ(compact_text(*schema_document("run-context")), compact_text(*schema_document("run-context")));
}

TEST(RunContextSchemaTest, ExpansionStatesAreTheFourFragments) {
  const Json v2 = run_context_schema_v2();
  // ASSERT rather than EXPECT, because the lines below index into allOf and oneOf. Going on after
  // a wrong size would read elements that are not there.
  ASSERT_EQ(v2["allOf"].size(), 1u);
  const Json& states = v2["allOf"][0]["oneOf"];
  ASSERT_EQ(states.size(), 4u);
  // The index works as two flags: the low bit stands for candidate and the high bit for evidence.
  // So 0 is neither, 1 is candidate, 2 is evidence and 3 is both. The two conditions in the loop
  // rebuild the flags from it; for i = 2 they give false and true, which fits ["evidence"].
  const Json lists = Json::parse(R"([[],["candidate"],["evidence"],["candidate","evidence"]])");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(states[i], run_context_v2_expansion_state_schema(lists[i], i == 1 || i == 3, i >= 2)) << i;
    // The list is a const, and a const array matches only in the same order. That is why a
    // document that writes evidence before candidate fits none of the four states.
    EXPECT_EQ(states[i]["properties"]["projection"]["properties"]["expanded"]["const"], lists[i]);
  }
  // The fragment for a collection with nothing in it and nothing held back: total 0, returned 0,
  // not truncated. It is the first choice in each oneOf below.
  const std::string empty = R"({"properties":{"total":{"const":0},"returned":{"const":0},"truncated":{"const":false},
    "items":{"maxItems":0}}})";
  // With nothing expanded, a collection is either empty or withheld. Withheld means returned 0 and
  // truncated true, with a total of exactly 1 for a Candidate and at least 1 for Evidence. The
  // choices differ in total, so no collection can match both, as oneOf demands. The two usage
  // counters are held at 0 because no record is shown that they could count.
  EXPECT_EQ(states[0], Json::parse(R"({"properties":{
    "projection":{"properties":{"expanded":{"const":[]}}},
    "relevant_runs":{"properties":{"runs":{"items":{"properties":{
      "candidate":{"oneOf":[)" + empty +
                                   R"(,{"properties":{"total":{"const":1},"returned":{"const":0},
        "truncated":{"const":true},"items":{"maxItems":0}}}]},
      "exact_result_evidence":{"oneOf":[)" +
                                   empty + R"(,{"properties":{"total":{"type":"integer","minimum":1},
        "returned":{"const":0},"truncated":{"const":true},"items":{"maxItems":0}}}]}}}}}},
    "usage":{"properties":{"candidate_evidence_ids_returned":{"const":0},"evidence_returned":{"const":0}}}}})"));
  // With both expanded, a Candidate is either absent or shown as exactly one item; the withheld
  // form is no longer allowed. The empty object for Evidence and the empty usage properties accept
  // any value, so at those places only the rest of the schema sets limits.
  EXPECT_EQ(states[3], Json::parse(R"({"properties":{
    "projection":{"properties":{"expanded":{"const":["candidate","evidence"]}}},
    "relevant_runs":{"properties":{"runs":{"items":{"properties":{
      "candidate":{"oneOf":[)" + empty +
                                   R"(,{"properties":{"total":{"const":1},"returned":{"const":1},
        "truncated":{"const":false},"items":{"minItems":1,"maxItems":1}}}]},
      "exact_result_evidence":{}}}}}},
    "usage":{"properties":{}}}})"));
  // The flags are taken as given, even when they disagree with the list.
  const Json odd = run_context_v2_expansion_state_schema(Json::array(), true, true);
  EXPECT_EQ(odd["properties"]["projection"]["properties"]["expanded"]["const"], Json::array());
  // Equal to the relevant_runs part of state 3 although the list is empty, so that part depends on
  // the flags alone and the list feeds only the expanded const. A caller must keep the list and
  // the flags in agreement itself.
  EXPECT_EQ(odd["properties"]["relevant_runs"], states[3]["properties"]["relevant_runs"]);
}

// The numbers of the schemas are the program's own bounds of the same
// meaning: a change to either shows here.
TEST(RunContextSchemaTest, BoundsAreTheProgramsBounds) {
  namespace rc = run_context;
  const Json v1 = run_context_schema_v1();
  // This reference and those taken from it below point into v1, so v1 has to stay a named local
  // for as long as they are used.
  const Json& props = v1["properties"];
  EXPECT_EQ(run_context_schema_v2()["$defs"]["snapshot"]["properties"]["causal_cut"]["maxItems"],
            rc::kMaximumCausalTips);
  EXPECT_EQ(run_context_schema_v3()["$defs"]["snapshot"]["properties"]["causal_cut"]["maxItems"],
            rc::kMaximumCausalTipsV3);
  const Json& attempts = props["relevant_attempts"]["properties"];
  // The same limit stands in two places, on the length of the list and on the returned number, and
  // each is checked. The schema does not compare the two with each other: the rows accept a
  // coordination section that says returned 0 while it lists overlaps.
  EXPECT_EQ(attempts["attempts"]["maxItems"], rc::kMaximumAttemptLimit);
  EXPECT_EQ(attempts["returned"]["maximum"], rc::kMaximumAttemptLimit);
  const Json& attempt = attempts["attempts"]["items"]["properties"];
  EXPECT_EQ(attempt["classification"]["properties"]["supporting_event_ids"]["maxItems"],
            rc::kMaximumRelevanceSupportingEvents);
  const Json& view = v1["$defs"]["runQueryView"]["properties"];
  EXPECT_EQ(view["exact_result_evidence"]["properties"]["items"]["maxItems"], rc::kMaximumEvidencePerAttempt);
  // The Candidate of an attempt may be null, and nullable puts the real schema first in its oneOf.
  // Index 0 is therefore the projection; reordering nullable would break this path.
  EXPECT_EQ(view["candidate"]["oneOf"][0]["properties"]["evidence_ids"]["properties"]["items"]["maxItems"],
            rc::kMaximumCandidateEvidenceIdsPerAttempt);
  const Json& coordination = props["coordination"]["properties"];
  // The limit is shared by both kinds of overlap, yet each list by itself may be as long as the
  // whole limit. The schema sets no bound on the two lengths added together.
  for (const char* name : {"lease_overlaps", "intent_overlaps"}) {
    EXPECT_EQ(coordination[name]["maxItems"], rc::kMaximumOverlapLimit) << name;
  }
  EXPECT_EQ(coordination["shared_limit"]["maximum"], rc::kMaximumOverlapLimit);
  EXPECT_EQ(coordination["returned"]["maximum"], rc::kMaximumOverlapLimit);
  const Json& lease = coordination["lease_overlaps"]["items"]["properties"];
  // These inner limits apply to what one overlap lists, not to the section as a whole. The rows go
  // one past three of them: 17 matching scopes, 9 targets and 17 tags are refused.
  EXPECT_EQ(lease["matching_scopes"]["properties"]["items"]["maxItems"], rc::kMaximumMatchingScopesPerOverlap);
  const Json& intent = coordination["intent_overlaps"]["items"]["properties"];
  EXPECT_EQ(intent["targets"]["properties"]["items"]["maxItems"], rc::kMaximumTargetsPerOverlap);
  EXPECT_EQ(intent["path_scopes"]["properties"]["items"]["maxItems"], rc::kMaximumPathScopesPerOverlap);
  EXPECT_EQ(intent["tags"]["properties"]["items"]["maxItems"], rc::kMaximumTagsPerOverlap);
  const Json& recovery = props["recovery"]["properties"];
  EXPECT_EQ(recovery["changes_summary"]["properties"]["returned"]["maximum"], rc::kMaximumWorkingCopyChanges);
  EXPECT_EQ(recovery["foreign_mounts_summary"]["properties"]["returned"]["maximum"], rc::kMaximumForeignMounts);
  // The working copy lists are limited in their own definition, while the summaries checked just
  // above limit only the returned number. Both have to follow the same program constant, or a full
  // list could carry a summary that is refused.
  const Json status = working_copy_status_schema();
  EXPECT_EQ(status["properties"]["changes"]["maxItems"], rc::kMaximumWorkingCopyChanges);
  EXPECT_EQ(status["properties"]["foreign_mounts"]["maxItems"], rc::kMaximumForeignMounts);

  // Held as a value of its own, so the checks below do not depend on how long the schema returned
  // by the call lives.
  const Json history = history_validation_schema()["properties"];
  // These limits are const in the schema, not maxima, and are compared with the
  // default-constructed bounds. Changing a default in the program therefore makes version 3
  // documents that report it invalid until the schema changes too, and v3_document spells out the
  // same numbers.
  EXPECT_EQ(history["maximum_graph_events"]["const"], agent_query::GraphBounds{}.events);
  EXPECT_EQ(history["maximum_graph_canonical_bytes"]["const"], agent_query::GraphBounds{}.canonical_bytes);
  EXPECT_EQ(history["maximum_replay_definitions"]["const"], agent_query::ReplayDefinitionBounds{}.definitions);
  EXPECT_EQ(history["maximum_replay_definition_canonical_bytes"]["const"],
            agent_query::ReplayDefinitionBounds{}.canonical_bytes);
  EXPECT_EQ(history["coverage"]["const"], std::string(agent_query::kRequestedCausalCutCoverage));
}

// ---------------------------------------------------------------------------
// Documents judged by the independent validator.

Json ts() { return Json{{"seconds", 1}, {"nanoseconds", 0}}; }
// The smallest classification the schemas accept here: both lists of supporting IDs empty and the
// algorithm null. It is used in every section that needs one, and the rows about supporting Events
// replace just one of its lists.
Json claim() {
  return Json{{"authority", "derived"},
              {"epistemic", "derived"},
              {"supporting_event_ids", Json::array()},
              {"supporting_object_ids", Json::array()},
              {"algorithm", nullptr}};
}
// The bytes stay the same whatever the display text is. Documents with "src", "a" and "mnt" are
// all accepted, which shows that the schema does not compare the two members.
Json path(const std::string& display) { return Json{{"display", display}, {"bytes_base64", "YQ=="}}; }
Json scope() { return Json{{"kind", "prefix"}, {"path", path("src")}}; }
// Wraps a list with its counts. truncated is worked out, not passed: 16 items with a total of 40
// give returned 16 and truncated true, while 17 items with a total of 17 give false. An empty list
// with a total above 0 is the withheld form of version 2.
Json collection(Json items, std::uint64_t total) {
  // The size is read before the list is moved into the result. Reading it inside the initializer
  // would tie it to the order in which the members are built.
  const std::size_t returned = items.size();
  return Json{{"total", total}, {"returned", returned}, {"truncated", total > returned}, {"items", std::move(items)}};
}
// Total 0 and not truncated, meaning there is nothing to show. It must not be mixed up with
// collection(Json::array(), 1), which says that one item exists but is held back.
Json empty_collection() { return collection(Json::array(), 0); }

// An active Run in its full form. The end of the Run has not happened, so the terminal Event, the
// finish time and the result checkpoint are null but still present.
Json run_record() {
  return Json{{"run_id", "run:1"},
              {"started_event_id", "event:1"},
              {"started_at", ts()},
              {"terminal_event_id", nullptr},
              {"finished_at", nullptr},
              {"change_id", "change:1"},
              {"actor_id", "actor:1"},
              {"base_checkpoint_id", "checkpoint:1"},
              {"mode", "normal"},
              {"status", "active"},
              {"result_checkpoint_id", nullptr},
              {"reason", nullptr},
              {"candidate", false}};
}
// The summary form is the full record without the reason member. That one member tells the forms
// apart in the rows, which swap them to show that each detail level refuses the other form. The
// optional reason_* members of a summary are added by the rows that need them.
Json run_summary() {
  Json summary = run_record();
  summary.erase("reason");
  return summary;
}
// Belongs to run:2, although the Run beside it in the documents is run:1. The documents are
// accepted all the same, since a JSON Schema checks the shape of these IDs and not whether they
// refer to the same thing.
Json candidate_projection() {
  return Json{{"run_id", "run:2"},
              {"candidate_event_id", "event:2"},
              {"completed_at", ts()},
              {"change_id", "change:1"},
              {"actor_id", "actor:1"},
              {"base_checkpoint_id", "checkpoint:1"},
              {"result_checkpoint_id", "checkpoint:2"},
              {"mode", "normal"},
              {"status", "proposed"},
              {"decision_event_id", nullptr},
              {"canonical", false},
              {"evidence_ids", collection(Json::array({"evidence:1"}), 1)}};
}
Json evidence() {
  return Json{{"evidence_id", "evidence:1"},
              {"producer_actor_id", "actor:1"},
              {"change_id", "change:1"},
              {"run_id", "run:2"},
              {"checkpoint_id", "checkpoint:2"},
              {"type", "test"},
              {"result", "pass"},
              {"command", nullptr},
              {"artifact_id", nullptr},
              {"attached_at", ts()},
              {"attachment_event_id", "event:3"}};
}
// A Workspace waiting to be restored. blocked_reason is null but has to be there: the row that
// erases it is refused. The operation ID is built on kHex64 as well, so a change to that constant
// reaches two members.
Json workspace_recovery() {
  return Json{{"workspace_id", "workspace:1"},
              {"run_id", "run:1"},
              {"operation_id", "workspace-operation:v1:b3:" + kHex64},
              {"kind", "restore"},
              {"state", "required"},
              {"actor_id", "actor:1"},
              {"idempotency_key", "k"},
              {"request_digest_hex", kHex64},
              {"authoritative_event_id", "event:4"},
              {"checkpoint_id", "checkpoint:1"},
              {"path", path("a")},
              {"legacy_journal", false},
              {"blocked_reason", nullptr}};
}
// An added path, so there is no state before it and before is null, while after describes the new
// file.
Json diff_entry() {
  return Json{{"path", path("a")},
              {"change", "added"},
              {"before", nullptr},
              {"after", Json{{"kind", "file"}, {"executable", false}, {"object_id", "blob:1"}}}};
}
Json foreign_mount() { return Json{{"path", path("mnt")}, {"device", 1}, {"inode", 2}, {"kind", "directory"}}; }
// Takes the counter names from the required list of the schema and gives each the same value. A
// counter added to the schema thus appears in the documents by itself. These documents therefore
// say nothing about which names are right; they only have the shape the schema asks for.
Json counters(const Json& schema_object, std::uint64_t value) {
  Json out = Json::object();
  for (const Json& name : schema_object["required"]) out[name.get<std::string>()] = value;
  return out;
}

// A version 1 document touching every section: an existing subject, one
// attempt, one overlap of each kind, a Workspace to recover.
const Json& v1_document() {
  // Built on the first call and kept until the program ends. The rows store the address of this
  // document, so it may not be a temporary, and it is const because many rows start from it: an
  // edit has to work on a copy.
  static const Json document = [] {
    const Json schema = run_context_schema_v1();
    Json d;
    d["document_kind"] = "quorl.run_context";
    d["packet_version"] = 1;
    d["version"] = 1;
    d["snapshot"] =
        Json{{"causal_cut", Json::array({"event:9"})}, {"event_set_fingerprint", "f"}, {"evaluated_at", ts()}};
    // kind and run belong together: existing_run needs a Run here, and prospective_run needs null.
    d["subject"] = Json{{"kind", "existing_run"},
                        {"run", run_record()},
                        {"change", Json::parse(R"({"change_id":"change:1","created_event_id":"event:0",
                           "created_at":{"seconds":0,"nanoseconds":0},"created_by_actor_id":"actor:1","intent":"x",
                           "status":"active","decision_event_id":null,"decided_at":null,"decision_actor_id":null,
                           "accepted_candidate_run_id":null,"successor_change_id":null,"decision_reason":null})")},
                        {"actor", Json::parse(R"({"actor_id":"actor:1","registration_event_id":"event:0",
                           "registered_at":{"seconds":0,"nanoseconds":0},"actor_type":"agent","name":"bot",
                           "system":null,"model":null,"principal":null})")},
                        {"base_checkpoint_id", "checkpoint:1"}};
    // A history with no canonical main yet. The same state is told again in base_state, where the
    // relation is unborn and the main checkpoint null, and in the working copy, whose canonical
    // state is unborn.
    d["canonical_main"] = Json{{"value", nullptr}, {"classification", claim()}};
    d["base_state"] = Json{{"relation", "unborn"},
                           {"base_checkpoint_id", "checkpoint:1"},
                           {"main_checkpoint_id", nullptr},
                           {"canonical_transitions_behind", nullptr},
                           {"classification", claim()}};
    // In version 1 the Run, its Candidate and its Evidence sit one level down, under "attempt",
    // with the reasons and the classification beside it. Version 2 puts all five at one level, as
    // relevant_run does.
    d["relevant_attempts"] =
        Json{{"algorithm", Json{{"name", "run_context_relevance_bounded"}, {"version", 1}}},
             {"attempts",
              Json::array({Json{{"attempt", Json{{"run", run_record()},
                                                 {"candidate", candidate_projection()},
                                                 {"exact_result_evidence", collection(Json::array({evidence()}), 1)}}},
                                {"reasons", Json::array({"same_change"})},
                                {"classification", claim()}}})},
             {"total_matches", 1},
             {"returned", 1},
             {"truncated", false}};
    // The totals add up: one lease overlap and one intent overlap make total_matches 2 and
    // returned 2, well under the shared limit of 50, so nothing is truncated.
    d["coordination"] =
        Json{{"evaluated_at", ts()},
             {"shared_limit", 50},
             {"total_matches", 2},
             {"returned", 2},
             {"truncated", false},
             {"lease_state", "evaluated"},
             {"lease_overlaps", Json::array({Json{{"lease_id", "lease:1"},
                                                  {"actor_id", "actor:1"},
                                                  {"change_id", "change:2"},
                                                  {"run_id", "run:3"},
                                                  {"scope", scope()},
                                                  {"mode", "advisory"},
                                                  {"status", "active"},
                                                  {"expires_at", ts()},
                                                  {"latest_event_id", "event:5"},
                                                  {"matching_scopes", collection(Json::array({scope()}), 1)},
                                                  {"classification", claim()}}})},
             {"lease_total_matches", 1},
             {"intent_state", "evaluated"},
             {"intent_overlaps",
              Json::array({Json{{"intent_reservation_id", "intent:1"},
                                {"actor_id", "actor:1"},
                                {"change_id", "change:2"},
                                {"run_id", "run:3"},
                                {"operation", "edit"},
                                {"summary", "docs"},
                                {"targets", collection(Json::array({Json{{"value", "API"}, {"normalized", "api"}}}), 1)},
                                {"path_scopes", collection(Json::array(), 0)},
                                {"tags", collection(Json::array({"parser"}), 1)},
                                {"status", "active"},
                                {"latest_event_id", "event:6"},
                                {"reasons", Json::array({"normalized_target"})},
                                {"classification", claim()}}})},
             {"intent_total_matches", 1}};
    d["legal_transitions"] = Json::array({Json{{"transition", "run.complete"},
                                               {"availability", "allowed"},
                                               {"blocking_codes", Json::array()},
                                               {"guards", Json::array({"run_active"})},
                                               {"execution_revalidates_under_lock", true},
                                               {"classification", claim()}}});
    // coherent_with_history_snapshot can only be false; the row that sets it to true is refused.
    // Both summaries say 1 because the working copy lists one change and one foreign mount.
    d["recovery"] = Json{
        {"workspace", workspace_recovery()},
        {"working_copy", Json{{"source_state", "dirty"},
                              {"canonical_state", "unborn"},
                              {"recovery_state", "none"},
                              {"applied_checkpoint_id", nullptr},
                              {"applied_main_event_id", nullptr},
                              {"current_main", nullptr},
                              {"root_tree_id", "tree:1"},
                              {"changes", Json::array({diff_entry()})},
                              {"foreign_mounts", Json::array({foreign_mount()})}}},
        {"changes_summary", Json{{"total", 1}, {"returned", 1}, {"truncated", false}}},
        {"foreign_mounts_summary", Json{{"total", 1}, {"returned", 1}, {"truncated", false}}},
        {"hints", Json::array({Json{{"code", "WORKSPACE_RECOVERY_REQUIRED"}, {"inspect", "qz x"}, {"action", "y"}}})},
        {"classification", claim()},
        {"coherent_with_history_snapshot", false}};
    d["bounds"] = counters(schema["properties"]["bounds"], 7);
    // The zeros matter beyond version 1. v2_document takes this section over unchanged, and with
    // nothing expanded its schema holds evidence_returned and candidate_evidence_ids_returned at
    // 0. The 7 used for the bounds has no such role.
    d["usage"] = counters(schema["properties"]["usage"], 0);
    return d;
  }();
  return document;
}

// Builds one entry of relevant_runs. The caller must pass a Run in the form that the detail of the
// projection calls for, a summary or a full record, and collections that fit what is expanded;
// nothing is checked here.
Json relevant_run(Json run, Json candidate, Json evidence_list) {
  return Json{{"run", std::move(run)},
              {"candidate", std::move(candidate)},
              {"exact_result_evidence", std::move(evidence_list)},
              {"reasons", Json::array({"same_change"})},
              {"classification", claim()}};
}

// Version 2, summaries, nothing expanded: one Run whose Candidate and
// Evidence are withheld, one with neither.
const Json& v2_document() {
  static const Json document = [] {
    // A copy, so the changes below leave the version 1 document as it was. Anything changed in
    // v1_document also reaches versions 2 and 3 through this line.
    Json d = v1_document();
    // The schema refuses a version 2 document that still has relevant_attempts, so the member has
    // to go and not just be joined by relevant_runs.
    d.erase("relevant_attempts");
    d["packet_version"] = 2;
    d["version"] = 2;
    d["projection"] = Json{{"version", 1}, {"detail", "summary"}, {"expanded", Json::array()}};
    // The two Runs cover both choices an unexpanded collection has. The first gives total 1 and
    // total 3 with returned 0 and truncated true, which is the withheld form. The second gives
    // zeros and false, which is the empty form.
    d["relevant_runs"] = Json{
        {"algorithm", Json{{"name", "run_context_relevance_bounded"}, {"version", 1}}},
        {"runs", Json::array({relevant_run(run_summary(), collection(Json::array(), 1), collection(Json::array(), 3)),
                              relevant_run(run_summary(), empty_collection(), empty_collection())})},
        {"total_matches", 2},
        {"returned", 2},
        {"truncated", false}};
    return d;
  }();
  return document;
}

// Version 2, full records, both expanded.
const Json& v2_expanded_document() {
  static const Json document = [] {
    Json d = v2_document();
    d["projection"] = Json{{"version", 1}, {"detail", "full"}, {"expanded", Json::array({"candidate", "evidence"})}};
    // The list goes from two Runs to one, so returned and total_matches are set to 1 below. The
    // shown Candidate and Evidence fill their collections completely, and neither is truncated.
    d["relevant_runs"]["runs"] = Json::array({relevant_run(
        run_record(), collection(Json::array({candidate_projection()}), 1), collection(Json::array({evidence()}), 1))});
    d["relevant_runs"]["returned"] = 1;
    d["relevant_runs"]["total_matches"] = 1;
    // With both expanded, the expansion state puts no condition on these counters. They are set to
    // 1 to agree with the one Evidence record and the one Evidence ID that the document shows.
    d["usage"]["evidence_returned"] = 1;
    d["usage"]["candidate_evidence_ids_returned"] = 1;
    return d;
  }();
  return document;
}

const Json& v3_document() {
  static const Json document = [] {
    Json d = v2_document();
    d["packet_version"] = 3;
    d["version"] = 3;
    // The coverage and the four maximum_ values must equal the constants of the schema exactly.
    // The remaining counters only have to be integers of at least 0, so their values here are
    // free.
    d["history_validation"] = Json{{"coverage", "requested_causal_cut"},
                                   {"current_graph_events", 12},
                                   {"current_graph_canonical_bytes", 4000},
                                   {"replayed_events", 12},
                                   {"replay_definitions", 3},
                                   {"replay_definition_canonical_bytes", 300},
                                   {"maximum_replay_definitions", 1000000},
                                   {"maximum_replay_definition_canonical_bytes", 536870912},
                                   {"projected_records", 9},
                                   {"maximum_graph_events", 1000000},
                                   {"maximum_graph_canonical_bytes", 536870912}};
    return d;
  }();
  return document;
}

using Row = SchemaRow;

// The first field of each row names the schema that judges the document. Rows of different
// versions may share a description, such as "129 causal tips", so it takes both fields to tell
// them apart.
constexpr std::string_view kRc1 = "urn:quorl:schema:run-context:v1";
constexpr std::string_view kRc2 = "urn:quorl:schema:run-context:v2";
constexpr std::string_view kRc3 = "urn:quorl:schema:run-context:v3";

// The edit for rows that judge a base document unchanged. If one of these rows fails for its own
// version, the refusals among the rows built on that document prove little, as it would be refused
// before any edit.
const Edit kAsIs = [](Json&) {};

Json& recovery_of(Json& d) { return d["recovery"]["workspace"]; }
Json& working_copy_of(Json& d) { return d["recovery"]["working_copy"]; }
// Returns the entry around the attempt, where the reasons and the classification are. The
// Candidate and the Evidence are one level further down, under ["attempt"]. Like its neighbours it
// returns a reference into the document, so assigning to the result changes the document.
Json& attempt_of(Json& d) { return d["relevant_attempts"]["attempts"][0]; }
// Needs at least one Run in the list. The rows that empty the list do not call it.
Json& first_run(Json& d) { return d["relevant_runs"]["runs"][0]; }

// Each row starts from a base document and makes the smallest edit that shows its point, with the
// expected verdict last. Where an edit has to touch several members, the others are kept
// consistent so that a refusal has one cause. Many limits are tried on both sides, such as a
// shared limit of 200 and of 201.
std::vector<Row> rows() {
  return {
      // Version 1.
      {kRc1, "whole document", &v1_document(), kAsIs, true},
      {kRc1, "existing subject without its Run", &v1_document(), [](Json& d) { d["subject"]["run"] = nullptr; }, false},
      {kRc1, "prospective subject with a Run", &v1_document(), [](Json& d) { d["subject"]["kind"] = "prospective_run"; }, false},
      {kRc1, "prospective subject", &v1_document(),
       [](Json& d) {
         // Both members change together. The two rows before this one change one member each and
         // are refused, so the three rows show that the rule ties kind and run to each other.
         d["subject"]["kind"] = "prospective_run";
         d["subject"]["run"] = nullptr;
       },
       true},
      {kRc1, "version 2", &v1_document(), [](Json& d) { d["version"] = 2; }, false},
      {kRc1, "packet version 2", &v1_document(), [](Json& d) { d["packet_version"] = 2; }, false},
      {kRc1, "recovery coherent with the snapshot", &v1_document(),
       [](Json& d) { d["recovery"]["coherent_with_history_snapshot"] = true; }, false},
      {kRc1, "transition not revalidated under the lock", &v1_document(),
       [](Json& d) { d["legal_transitions"][0]["execution_revalidates_under_lock"] = false; }, false},
      {kRc1, "unknown transition", &v1_document(), [](Json& d) { d["legal_transitions"][0]["transition"] = "run.merge"; }, false},
      {kRc1, "shared limit 0", &v1_document(), [](Json& d) { d["coordination"]["shared_limit"] = 0; }, false},
      {kRc1, "shared limit 1", &v1_document(), [](Json& d) { d["coordination"]["shared_limit"] = 1; }, true},
      {kRc1, "shared limit 200", &v1_document(), [](Json& d) { d["coordination"]["shared_limit"] = 200; }, true},
      {kRc1, "shared limit 201", &v1_document(), [](Json& d) { d["coordination"]["shared_limit"] = 201; }, false},
      {kRc1, "coordination returned 0", &v1_document(), [](Json& d) { d["coordination"]["returned"] = 0; }, true},
      {kRc1, "coordination returned 201", &v1_document(), [](Json& d) { d["coordination"]["returned"] = 201; }, false},
      {kRc1, "201 lease overlaps", &v1_document(),
       [](Json& d) { d["coordination"]["lease_overlaps"] = repeat(d["coordination"]["lease_overlaps"][0], 201); },
       false},
      {kRc1, "lease status ended", &v1_document(), [](Json& d) { d["coordination"]["lease_overlaps"][0]["status"] = "ended"; },
       false},
      {kRc1, "intent status expired", &v1_document(),
       [](Json& d) { d["coordination"]["intent_overlaps"][0]["status"] = "expired"; }, false},
      {kRc1, "17 matching scopes", &v1_document(),
       [](Json& d) { d["coordination"]["lease_overlaps"][0]["matching_scopes"] = collection(repeat(scope(), 17), 17); },
       false},
      {kRc1, "9 intent targets", &v1_document(),
       [](Json& d) {
         // The counts are 9 and 9, as they would be for a complete list, which leaves the length
         // of the list as the only thing to refuse. The targets may be identical.
         d["coordination"]["intent_overlaps"][0]["targets"] =
             collection(repeat(Json{{"value", "a"}, {"normalized", "a"}}, 9), 9);
       },
       false},
      {kRc1, "17 intent tags", &v1_document(),
       [](Json& d) { d["coordination"]["intent_overlaps"][0]["tags"] = collection(repeat("t", 17), 17); }, false},
      {kRc1, "attempt with 5 distinct reasons", &v1_document(),
       [](Json& d) {
         attempt_of(d)["reasons"] =
             Json::parse(R"(["same_change","exact_target","normalized_target","path_scope_overlap","shared_tag"])");
       },
       true},
      {kRc1, "attempt with 6 reasons", &v1_document(),
       [](Json& d) {
         // The sixth reason is a repeat of the first, so this list is both too long and not
         // unique. The next row has just two reasons, the same one twice, and shows that a repeat
         // is enough for a refusal.
         attempt_of(d)["reasons"] = Json::parse(
             R"(["same_change","exact_target","normalized_target","path_scope_overlap","shared_tag","same_change"])");
       },
       false},
      {kRc1, "attempt with a repeated reason", &v1_document(),
       [](Json& d) {
         // Uniqueness is asked of attempts but not of intent overlaps: the row after this one is
         // accepted with the same reason seven times.
         attempt_of(d)["reasons"] = Json::array({"shared_tag", "shared_tag"});
       },
       false},
      {kRc1, "intent overlap with a repeated reason", &v1_document(),
       [](Json& d) { d["coordination"]["intent_overlaps"][0]["reasons"] = repeat("tag", 7); }, true},
      {kRc1, "attempt supported by 5 Events", &v1_document(),
       [](Json& d) { attempt_of(d)["classification"]["supporting_event_ids"] = ids("event:", 5); }, true},
      {kRc1, "attempt supported by 6 Events", &v1_document(),
       [](Json& d) { attempt_of(d)["classification"]["supporting_event_ids"] = ids("event:", 6); }, false},
      {kRc1, "base state supported by 6 Events", &v1_document(),
       [](Json& d) { d["base_state"]["classification"]["supporting_event_ids"] = ids("event:", 6); }, true},
      {kRc1, "attempts returned 101", &v1_document(), [](Json& d) { d["relevant_attempts"]["returned"] = 101; }, false},
      {kRc1, "101 attempts", &v1_document(), [](Json& d) { d["relevant_attempts"]["attempts"] = repeat(attempt_of(d), 101); },
       false},
      {kRc1, "attempt without a Candidate", &v1_document(), [](Json& d) { attempt_of(d)["attempt"]["candidate"] = nullptr; },
       true},
      {kRc1, "attempt with 17 Evidence", &v1_document(),
       [](Json& d) { attempt_of(d)["attempt"]["exact_result_evidence"] = collection(repeat(evidence(), 17), 17); },
       false},
      {kRc1, "Candidate with 33 Evidence IDs", &v1_document(),
       [](Json& d) { attempt_of(d)["attempt"]["candidate"]["evidence_ids"] = collection(ids("evidence:", 33), 33); },
       false},
      {kRc1, "Candidate with 40 Evidence IDs, 32 listed", &v1_document(),
       [](Json& d) { attempt_of(d)["attempt"]["candidate"]["evidence_ids"] = collection(ids("evidence:", 32), 40); },
       true},
      {kRc1, "transitions behind null", &v1_document(),
       [](Json& d) { d["base_state"]["canonical_transitions_behind"] = nullptr; }, true},
      {kRc1, "transitions behind 3", &v1_document(), [](Json& d) { d["base_state"]["canonical_transitions_behind"] = 3; }, true},
      {kRc1, "transitions behind -1", &v1_document(), [](Json& d) { d["base_state"]["canonical_transitions_behind"] = -1; },
       false},
      {kRc1, "unknown base relation", &v1_document(), [](Json& d) { d["base_state"]["relation"] = "behind"; }, false},
      {kRc1, "huge bounds", &v1_document(), [](Json& d) { d["bounds"]["maximum_history_events"] = 18446744073709551615ull; },
       true},
      {kRc1, "bounds without a counter", &v1_document(), [](Json& d) { d["bounds"].erase("maximum_foreign_mounts"); }, false},
      {kRc1, "an extra usage counter", &v1_document(), [](Json& d) { d["usage"]["surprises"] = 0; }, false},
      {kRc1, "negative usage", &v1_document(), [](Json& d) { d["usage"]["causal_tips"] = -1; }, false},
      {kRc1, "extra member of an attempt", &v1_document(), [](Json& d) { attempt_of(d)["score"] = 1; }, false},
      {kRc1, "extra member of a hint", &v1_document(), [](Json& d) { d["recovery"]["hints"][0]["why"] = "x"; }, false},
      {kRc1, "128 causal tips", &v1_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 128); }, true},
      {kRc1, "129 causal tips", &v1_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 129); }, false},
      {kRc1, "relevant Runs in place of attempts", &v1_document(), [](Json& d) { d["relevant_runs"] = v2_document()["relevant_runs"]; },
       false},
      {kRc1, "changes summary returned 129", &v1_document(),
       [](Json& d) {
         // A total of 200 with truncated true makes 129 a believable partial count, so only the
         // limit of 128 stands against it. The list of changes in the working copy keeps its one
         // entry, since the schema does not compare it with the summary.
         d["recovery"]["changes_summary"] = Json{{"total", 200}, {"returned", 129}, {"truncated", true}};
       },
       false},
      {kRc1, "foreign mounts summary returned 33", &v1_document(),
       [](Json& d) {
         d["recovery"]["foreign_mounts_summary"] = Json{{"total", 40}, {"returned", 33}, {"truncated", true}};
       },
       false},
      // The recovery definitions.
      {kRc1, "no Workspace", &v1_document(), [](Json& d) { recovery_of(d) = nullptr; }, true},
      {kRc1, "recovery kind null", &v1_document(), [](Json& d) { recovery_of(d)["kind"] = nullptr; }, true},
      {kRc1, "recovery kind capture_record", &v1_document(), [](Json& d) { recovery_of(d)["kind"] = "capture_record"; }, true},
      {kRc1, "recovery kind of another word", &v1_document(), [](Json& d) { recovery_of(d)["kind"] = "purge"; }, false},
      {kRc1, "recovery state null", &v1_document(), [](Json& d) { recovery_of(d)["state"] = nullptr; }, false},
      {kRc1, "recovery state blocked", &v1_document(),
       [](Json& d) {
         // The reason is set along with the state, so the accepted document describes a complete
         // blocked recovery.
         recovery_of(d)["state"] = "blocked";
         recovery_of(d)["blocked_reason"] = "journal unreadable";
       },
       true},
      {kRc1, "request digest null", &v1_document(), [](Json& d) { recovery_of(d)["request_digest_hex"] = nullptr; }, true},
      {kRc1, "request digest of 63 digits", &v1_document(),
       [](Json& d) { recovery_of(d)["request_digest_hex"] = kHex64.substr(1); }, false},
      {kRc1, "request digest of 65 digits", &v1_document(), [](Json& d) { recovery_of(d)["request_digest_hex"] = kHex64 + "0"; },
       false},
      {kRc1, "request digest in upper case", &v1_document(),
       [](Json& d) { recovery_of(d)["request_digest_hex"] = "ABCDEF" + kHex64.substr(6); }, false},
      {kRc1, "recovery without a blocked reason", &v1_document(), [](Json& d) { recovery_of(d).erase("blocked_reason"); }, false},
      {kRc1, "working copy recovery blocked", &v1_document(), [](Json& d) { working_copy_of(d)["recovery_state"] = "blocked"; },
       false},
      {kRc1, "working copy recovery published_cleanup", &v1_document(),
       [](Json& d) { working_copy_of(d)["recovery_state"] = "published_cleanup"; }, true},
      {kRc1, "128 working copy changes", &v1_document(),
       [](Json& d) { working_copy_of(d)["changes"] = repeat(diff_entry(), 128); }, true},
      {kRc1, "129 working copy changes", &v1_document(),
       [](Json& d) { working_copy_of(d)["changes"] = repeat(diff_entry(), 129); }, false},
      {kRc1, "32 foreign mounts", &v1_document(),
       [](Json& d) { working_copy_of(d)["foreign_mounts"] = repeat(foreign_mount(), 32); }, true},
      {kRc1, "33 foreign mounts", &v1_document(),
       [](Json& d) { working_copy_of(d)["foreign_mounts"] = repeat(foreign_mount(), 33); }, false},
      {kRc1, "foreign mount on a negative device", &v1_document(),
       [](Json& d) { working_copy_of(d)["foreign_mounts"][0]["device"] = -1; }, false},
      {kRc1, "extra member of a foreign mount", &v1_document(),
       [](Json& d) { working_copy_of(d)["foreign_mounts"][0]["readonly"] = true; }, false},

      // Version 2.
      {kRc2, "summaries, nothing expanded", &v2_document(), kAsIs, true},
      {kRc2, "full records, both expanded", &v2_expanded_document(), kAsIs, true},
      {kRc2, "summary document with a full record", &v2_document(), [](Json& d) { first_run(d)["run"] = run_record(); }, false},
      {kRc2, "full document with a summary", &v2_expanded_document(), [](Json& d) { first_run(d)["run"] = run_summary(); }, false},
      {kRc2, "no relevant Runs, summary", &v2_document(),
       [](Json& d) {
         // With no Runs listed, the conditions on the form of a Run have nothing to apply to, so
         // both detail levels accept the document. total_matches stays at 2, which shows that the
         // schema does not compare it with the list.
         d["relevant_runs"]["runs"] = Json::array();
         d["relevant_runs"]["returned"] = 0;
       },
       true},
      {kRc2, "no relevant Runs, full", &v2_expanded_document(),
       [](Json& d) {
         d["relevant_runs"]["runs"] = Json::array();
         d["relevant_runs"]["returned"] = 0;
       },
       true},
      {kRc2, "unknown detail", &v2_document(), [](Json& d) { d["projection"]["detail"] = "brief"; }, false},
      {kRc2, "projection version 2", &v2_document(), [](Json& d) { d["projection"]["version"] = 2; }, false},
      {kRc2, "summary with its reason", &v2_document(),
       [](Json& d) {
         // The three reason members come together or not at all. Here a reason of 300 bytes is cut
         // to a preview of 256 characters, the longest allowed, and marked as truncated. The rows
         // that follow leave out members or add one character and are refused.
         first_run(d)["run"]["reason_byte_length"] = 300;
         first_run(d)["run"]["reason_preview"] = std::string(256, 'r');
         first_run(d)["run"]["reason_preview_truncated"] = true;
       },
       true},
      {kRc2, "summary with a preview only", &v2_document(), [](Json& d) { first_run(d)["run"]["reason_preview"] = "r"; }, false},
      {kRc2, "summary without a truncation flag", &v2_document(),
       [](Json& d) {
         first_run(d)["run"]["reason_byte_length"] = 1;
         first_run(d)["run"]["reason_preview"] = "r";
       },
       false},
      {kRc2, "preview of 257 characters", &v2_document(),
       [](Json& d) {
         first_run(d)["run"]["reason_byte_length"] = 300;
         first_run(d)["run"]["reason_preview"] = std::string(257, 'r');
         first_run(d)["run"]["reason_preview_truncated"] = true;
       },
       false},
      {kRc2, "Candidate total 2", &v2_expanded_document(), [](Json& d) { first_run(d)["candidate"]["total"] = 2; }, false},
      {kRc2, "40 Evidence, 16 listed", &v2_expanded_document(),
       [](Json& d) { first_run(d)["exact_result_evidence"] = collection(repeat(evidence(), 16), 40); }, true},
      {kRc2, "17 Evidence listed", &v2_expanded_document(),
       [](Json& d) { first_run(d)["exact_result_evidence"] = collection(repeat(evidence(), 17), 17); }, false},
      {kRc2, "101 relevant Runs", &v2_document(), [](Json& d) { d["relevant_runs"]["runs"] = repeat(first_run(d), 101); }, false},
      {kRc2, "relevant Runs returned 101", &v2_document(), [](Json& d) { d["relevant_runs"]["returned"] = 101; }, false},
      {kRc2, "relevant Run supported by 6 Events", &v2_document(),
       [](Json& d) { first_run(d)["classification"]["supporting_event_ids"] = ids("event:", 6); }, false},
      {kRc2, "relevant Run with a repeated reason", &v2_document(),
       [](Json& d) {
         first_run(d)["reasons"] = Json::array({"same_change", "same_change"});
       },
       false},
      {kRc2, "attempts in place of relevant Runs", &v2_document(),
       [](Json& d) { d["relevant_attempts"] = v1_document()["relevant_attempts"]; }, false},
      // The expansion states.
      {kRc2, "expanded in the other order", &v2_expanded_document(),
       [](Json& d) {
         // Both names are known and both collections are shown, so the order of the two names is
         // the only difference from the accepted document.
         d["projection"]["expanded"] = Json::array({"evidence", "candidate"});
       },
       false},
      {kRc2, "unknown expansion", &v2_document(), [](Json& d) { d["projection"]["expanded"] = Json::array({"run"}); }, false},
      {kRc2, "unexpanded Candidate shown", &v2_document(),
       [](Json& d) { first_run(d)["candidate"] = collection(Json::array({candidate_projection()}), 1); }, false},
      {kRc2, "unexpanded Evidence shown", &v2_document(),
       [](Json& d) { first_run(d)["exact_result_evidence"] = collection(Json::array({evidence()}), 1); }, false},
      {kRc2, "unexpanded Evidence counted as returned", &v2_document(), [](Json& d) { d["usage"]["evidence_returned"] = 1; },
       false},
      {kRc2, "unexpanded Candidate Evidence counted as returned", &v2_document(),
       [](Json& d) { d["usage"]["candidate_evidence_ids_returned"] = 1; }, false},
      {kRc2, "withheld Evidence not marked truncated", &v2_document(),
       [](Json& d) { first_run(d)["exact_result_evidence"]["truncated"] = false; }, false},
      {kRc2, "nothing withheld but marked truncated", &v2_document(),
       [](Json& d) { d["relevant_runs"]["runs"][1]["exact_result_evidence"]["truncated"] = true; }, false},
      {kRc2, "expanded Candidate withheld", &v2_expanded_document(),
       [](Json& d) { first_run(d)["candidate"] = collection(Json::array(), 1); }, false},
      {kRc2, "expanded Candidate absent", &v2_expanded_document(), [](Json& d) { first_run(d)["candidate"] = empty_collection(); },
       true},
      {kRc2, "Candidate expanded alone", &v2_expanded_document(),
       [](Json& d) {
         // Narrowing the expansion takes three steps: the list names only candidate, the Evidence
         // becomes withheld with total 1 and returned 0, and its usage counter goes back to 0.
         // candidate_evidence_ids_returned may stay at 1, because the Candidate is still shown.
         d["projection"]["expanded"] = Json::array({"candidate"});
         first_run(d)["exact_result_evidence"] = collection(Json::array(), 1);
         d["usage"]["evidence_returned"] = 0;
       },
       true},
      {kRc2, "Candidate expanded alone, Evidence shown", &v2_expanded_document(),
       [](Json& d) {
         // The usage counter is set to 0 as it should be, so the refusal comes from the Evidence
         // record that is still listed.
         d["projection"]["expanded"] = Json::array({"candidate"});
         d["usage"]["evidence_returned"] = 0;
       },
       false},
      {kRc2, "Evidence expanded alone", &v2_expanded_document(),
       [](Json& d) {
         d["projection"]["expanded"] = Json::array({"evidence"});
         first_run(d)["candidate"] = collection(Json::array(), 1);
         d["usage"]["candidate_evidence_ids_returned"] = 0;
         // Accepted with 9 although one record is listed. Once Evidence is expanded its counter is
         // no longer held at 0, and the schema does not count the records to compare them.
         d["usage"]["evidence_returned"] = 9;
       },
       true},
      {kRc2, "the version 1 subject rules", &v2_document(), [](Json& d) { d["subject"]["run"] = nullptr; }, false},
      {kRc2, "129 causal tips", &v2_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 129); }, false},
      {kRc2, "1536 causal tips", &v2_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 1536); }, false},
      {kRc2, "a version 3 document", &v3_document(), kAsIs, false},
      {kRc2, "with a history validation", &v2_document(), [](Json& d) { d["history_validation"] = v3_document()["history_validation"]; },
       false},

      // Version 3.
      {kRc3, "whole document", &v3_document(), kAsIs, true},
      {kRc3, "without the history validation", &v3_document(), [](Json& d) { d.erase("history_validation"); }, false},
      {kRc3, "a version 2 document", &v2_document(), kAsIs, false},
      {kRc3, "1536 causal tips", &v3_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 1536); }, true},
      {kRc3, "1537 causal tips", &v3_document(), [](Json& d) { d["snapshot"]["causal_cut"] = ids("event:", 1537); }, false},
      {kRc3, "another graph limit", &v3_document(), [](Json& d) { d["history_validation"]["maximum_graph_events"] = 999999; },
       false},
      {kRc3, "another byte limit", &v3_document(),
       [](Json& d) { d["history_validation"]["maximum_replay_definition_canonical_bytes"] = 1000000; }, false},
      {kRc3, "another coverage", &v3_document(), [](Json& d) { d["history_validation"]["coverage"] = "all_history"; }, false},
      {kRc3, "validation without projected records", &v3_document(),
       [](Json& d) { d["history_validation"].erase("projected_records"); }, false},
      {kRc3, "negative replayed Events", &v3_document(), [](Json& d) { d["history_validation"]["replayed_events"] = -1; }, false},
      {kRc3, "full records, both expanded", &v2_expanded_document(),
       [](Json& d) {
         // Three changes turn the expanded version 2 document into one of version 3: both version
         // numbers and the added history_validation. The row shows that the expansion rules carry
         // over to version 3 for full records too.
         d["version"] = 3;
         d["packet_version"] = 3;
         d["history_validation"] = v3_document()["history_validation"];
       },
       true},
      {kRc3, "summary document with a full record", &v3_document(), [](Json& d) { first_run(d)["run"] = run_record(); }, false},
      {kRc3, "unexpanded Evidence shown", &v3_document(),
       [](Json& d) { first_run(d)["exact_result_evidence"] = collection(Json::array({evidence()}), 1); }, false},
  };
}

TEST(RunContextSchemaTest, DocumentsAreAcceptedAndRefusedAsTheContractSays) {
  // The table is built for this call alone, while the documents its rows point to are static and
  // outlast it. A new case needs only a new row in the table, not a new test.
  expect_rows_judged(rows());
}

}  // namespace run_context_schema_test
}  // namespace
}  // namespace quorl::schemas
