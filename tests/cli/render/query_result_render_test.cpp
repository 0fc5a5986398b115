// The `query select` document over a history of every record family: each
// record kind's body with every member written (absent values as null), the
// item, label and edge shapes, the page with its cursor as text, the bounds,
// and "history_validation" present exactly for the sparse load.
#include "render/query_result_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_query/agent_query_lab.hpp"
#include "agent_query/query.hpp"
#include "ledger/full_history.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"

namespace quorl::cli {
namespace {
namespace query_result_render_test {

using nlohmann::json;
namespace aq = agent_query;

// An nlohmann::json object iterates its keys in sorted order, not insertion order, so the expected
// key lists in these tests are alphabetical. Comparing the whole vector catches a missing key and
// an extra one alike, and a key whose value is null still appears.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Member order matters here: f is built from lab, so lab must be declared first. The constructor
// body runs after both members are initialised, which means store_events() is called once the full
// history has been added to the lab.
struct Scene {
  ledger::test::HistoryLab lab;
  ledger::test::FullHistory f = ledger::test::build_full_history(lab);
  Scene() { lab.store_events(); }

  // The defaults ask for selector version 1, no relations and up to 100 items, so a test states
  // only what it varies. The entity and relations are taken by value and moved into the request;
  // the two nullopt arguments stay fixed for all callers.
  aq::AgentQueryResult query(aq::AgentEntitySelector entity, std::uint16_t version = 1,
                             std::vector<aq::AgentRelationKind> relations = {}, std::uint16_t limit = 100) {
    return aq::test::must(aq::query_agents(
        lab.repo(), aq::AgentQueryRequest{aq::AgentSelectorV1{version, std::move(entity), std::move(relations)},
                                          std::nullopt, std::nullopt, limit}));
  }
  // Runs query() with the same arguments and renders its result, so a test that needs both the
  // typed result and the document calls the two steps itself, as the page test does.
  json document(aq::AgentEntitySelector entity, std::uint16_t version = 1,
                std::vector<aq::AgentRelationKind> relations = {}, std::uint16_t limit = 100) {
    return aq::test::must(agent_query_document_json(query(std::move(entity), version, std::move(relations), limit)));
  }
};

using Keys = std::vector<std::string>;
// Sorted key sets shared by several checks below. kCollection is the wrapper around a bounded
// list: the items themselves, how many were returned, how many exist, and whether the two differ.
const Keys kClassification{"algorithm", "authority", "epistemic", "supporting_event_ids", "supporting_object_ids"};
const Keys kCollection{"items", "returned", "total", "truncated"};

// Works in two passes: a table checks the exact key set for one record of each kind, then single
// documents are read again for values and nulls that a key comparison cannot see.
TEST(QueryResultDocument, EveryRecordKindWritesEveryMember) {
  Scene s;
  const auto& f = s.f;
  // name labels a failing row, kind is the expected text of the record's own "entity" member, and
  // body holds the record's keys in sorted order.
  struct Row {
    std::string name;
    aq::AgentEntitySelector entity;
    std::string kind;
    Keys body;
  };
  // Each selector must match exactly one item in the full history. The decision and canonical rows
  // name no ID, so they rely on the history yielding a single record of that kind; adding a second
  // one to it would break the size check below.
  const std::vector<Row> rows = {
      {"change", aq::ChangeSelectorV1{.change_ids = {f.open_change}}, "change",
       {"accepted_candidate_run_id", "change_id", "created_at", "created_by_actor_id", "created_event_id", "decided_at",
        "decision_actor_id", "decision_event_id", "decision_reason", "intent", "status", "successor_change_id"}},
      {"run", aq::RunSelectorV1{.run_ids = {f.failed_run}}, "run", {"candidate", "exact_result_evidence", "run"}},
      {"candidate", aq::CandidateSelectorV1{.run_ids = {f.r2}}, "candidate", {"candidate", "exact_result_evidence"}},
      {"checkpoint", aq::CheckpointSelectorV1{.checkpoint_ids = {f.r1_result}}, "checkpoint",
       {"associated_run_ids", "checkpoint", "history_visible"}},
      {"event", aq::EventSelectorV1{.event_ids = {f.b.registration}}, "event",
       {"actor_id", "change_id", "event_id", "event_type", "parents", "payload", "run_id", "timestamp"}},
      {"evidence", aq::EvidenceSelectorV1{.evidence_ids = {f.about_base}}, "evidence",
       {"artifact_id", "attached_at", "attachment_event_id", "change_id", "checkpoint_id", "command", "evidence_id",
        "producer_actor_id", "result", "run_id", "type"}},
      {"decision", aq::DecisionSelectorV1{}, "decision",
       {"acceptance_event_id", "accepted_at", "change_id", "criteria", "decision_actor_id", "evaluated_candidates",
        "evidence", "mutation", "observed_candidates", "previous_main_event_id", "rationales",
        "selected_candidate_run_id", "selection_decision_id", "target_checkpoint_id"}},
      {"path", aq::PathSelectorV1{origin::QueryPath::from_bytes("g"), aq::PathViewMain{}, {}}, "path",
       {"basis_checkpoint_id", "change", "checkpoint_id", "entry", "path", "state", "supporting_event_id"}},
      {"canonical", aq::CanonicalSelectorV1{false}, "canonical",
       {"accepted_change_id", "candidate_run_id", "decision_actor_id", "name", "target_checkpoint_id",
        "update_event_id", "updated_at"}},
  };
  for (const Row& row : rows) {
    const json doc = s.document(row.entity);
    // Fatal on purpose: doc is const, and indexing a const JSON array past its end is undefined,
    // so items[0] may be read only once the size is known. A failure here ends the whole test,
    // including the rows after it.
    ASSERT_EQ(doc["items"].size(), 1u) << row.name;
    const json& item = doc["items"][0];
    EXPECT_EQ(keys(item), (Keys{"classification", "entity", "field_classifications", "record", "relations"}))
        << row.name;
    EXPECT_EQ(keys(item["classification"]), kClassification) << row.name;
    EXPECT_EQ(item["record"]["entity"], row.kind) << row.name;
    // A null member still counts as a key, so a renderer that dropped absent values instead of
    // writing null would fail on this line.
    EXPECT_EQ(keys(item["record"]["record"]), row.body) << row.name;
    // No relations were requested, so the member is an empty array and is neither omitted nor
    // null.
    EXPECT_EQ(item["relations"], json::array()) << row.name;
  }

  // The record is copied out into a json value. The document is a temporary that dies at the end
  // of this statement, so binding a reference to the indexed element would leave it dangling.
  const json run = s.document(aq::RunSelectorV1{.run_ids = {f.failed_run}})["items"][0]["record"]["record"];
  EXPECT_TRUE(run["candidate"].is_null());
  // A run without a candidate has a null "candidate", but its evidence is still a complete
  // collection with zero counts, so a reader can use the same wrapper in both cases.
  EXPECT_EQ(run["exact_result_evidence"], (json{{"items", json::array()}, {"returned", 0}, {"total", 0}, {"truncated", false}}));
  const json candidate = s.document(aq::CandidateSelectorV1{.run_ids = {f.r2}})["items"][0]["record"]["record"];
  EXPECT_EQ(keys(candidate["candidate"]["evidence_ids"]), kCollection);
  EXPECT_EQ(candidate["exact_result_evidence"]["items"][0]["evidence_id"], f.about_result.to_string());
  const json checkpoint = s.document(aq::CheckpointSelectorV1{.checkpoint_ids = {f.r1_result}})["items"][0]["record"]["record"];
  EXPECT_EQ(keys(checkpoint["checkpoint"]), (Keys{"capture_records", "checkpoint_id", "parents", "root_tree_id", "stats"}));
  // The result checkpoint of r1 has the base checkpoint as its sole parent, so this one-element
  // array pins the IDs inside the collection as well as its shape.
  EXPECT_EQ(checkpoint["checkpoint"]["parents"]["items"], json::array({f.b.base.to_string()}));
  EXPECT_EQ(keys(checkpoint["associated_run_ids"]), kCollection);
  const json event = s.document(aq::EventSelectorV1{.event_ids = {f.b.registration}})["items"][0]["record"]["record"];
  // Registering an actor belongs to no change and no run, which makes this event a case where both
  // members must be written as null.
  EXPECT_TRUE(event["change_id"].is_null());
  EXPECT_TRUE(event["run_id"].is_null());
  EXPECT_EQ(event["event_type"], "actor_registered");
  const json decision = s.document(aq::DecisionSelectorV1{})["items"][0]["record"]["record"];
  EXPECT_EQ(keys(decision["observed_candidates"]), (Keys{"reason", "state", "values"}));
  EXPECT_EQ(keys(decision["observed_candidates"]["values"]), kCollection);
  const json path = s.document(aq::PathSelectorV1{origin::QueryPath::from_bytes("g"), aq::PathViewMain{}, {}})["items"][0];
  // A path is written twice, as base64 of its raw bytes and as display text. The byte of "g" is
  // 0x67, bits 01100111; split into 011001 and 110000 it gives 25 and 48, which are "Z" and "w",
  // and two padding signs complete "Zw==".
  EXPECT_EQ(path["entity"], (json{{"entity", "path"},
                                  {"value", {{"checkpoint_id", f.r1_result.to_string()},
                                             {"path", {{"bytes_base64", "Zw=="}, {"display", "g"}}}}}}));
  // A path that does not exist in the checkpoint still yields one item. Its state says "absent",
  // while entry and change are null.
  EXPECT_EQ(path["record"]["record"]["state"], "absent");
  EXPECT_TRUE(path["record"]["record"]["entry"].is_null());
  EXPECT_TRUE(path["record"]["record"]["change"].is_null());
}

TEST(QueryResultDocument, PageBoundsEdgesAndSelector) {
  Scene s;
  const auto& f = s.f;
  // Two runs match this change and the limit is 1, which forces a partial page with a cursor. The
  // typed result is kept because the checks below compare the document against it.
  const aq::AgentQueryResult result =
      s.query(aq::RunSelectorV1{.change_ids = {f.b.change}}, 1, {aq::AgentRelationKind::PerformedBy}, 1);
  const json doc = aq::test::must(agent_query_document_json(result));
  // This is version 1, and the exact key list has no "history_validation", so the test also fails
  // if that member leaks into this form.
  EXPECT_EQ(keys(doc), (Keys{"bounds", "document_kind", "items", "page", "query_language_version", "selector",
                             "selector_digest_hex", "snapshot", "usage"}));
  EXPECT_EQ(doc["selector_digest_hex"], selector::selector_digest(result.selector));
  // Must be fatal, since the next statements dereference the optional cursor.
  ASSERT_TRUE(result.page.next_cursor);
  EXPECT_EQ(doc["page"], (json{{"limit", 1}, {"matched", 2}, {"next_cursor", *selector::encode_cursor(*result.page.next_cursor)},
                              {"returned", 1}}));
  // The cursor text decodes to the page's cursor.
  EXPECT_EQ(*selector::decode_cursor(doc["page"]["next_cursor"].get<std::string>(), result.selector),
            *result.page.next_cursor);
  EXPECT_EQ(keys(doc["bounds"]).size(), 13u);
  EXPECT_EQ(doc["bounds"]["maximum_total_relation_edges"], 500);
  EXPECT_EQ(keys(doc["usage"]), (Keys{"checkpoint_tree_entries_examined", "history_events_loaded"}));
  const json& edge = doc["items"][0]["relations"][0];
  EXPECT_EQ(keys(edge), (Keys{"classification", "from", "relation", "to"}));
  EXPECT_EQ(edge["relation"], "performed_by");
  EXPECT_EQ(edge["to"], (json{{"entity", "actor"}, {"value", f.b.actor.to_string()}}));
  // Comparing parsed JSON makes the line break inside the raw string and the key order irrelevant.
  // Filters that were not given still appear, lists as empty arrays and "changed_path" as null.
  EXPECT_EQ(doc["selector"],
            json::parse(R"({"entity":{"entity":"runs","filter":{"actor_ids":[],"candidate_statuses":[],"change_ids":[")" +
                        f.b.change.to_string() +
                        R"("],"changed_path":null,"exact_evidence_results":[],"exact_evidence_types":[],"modes":[],
                        "run_ids":[],"statuses":[]}},"relations":["performed_by"],"version":1})"));
  // The human line gives returned and matched counts, here 1 and 2, followed by the fingerprint of
  // the snapshot that was queried.
  EXPECT_EQ(display_agent_query(result), "1 of 2 matching item(s) at " + result.snapshot.event_set_fingerprint);

  // With limit 2 both matching runs fit on the page, so "next_cursor" is present but null.
  const json last = s.document(aq::RunSelectorV1{.change_ids = {f.b.change}}, 1, {}, 2);
  EXPECT_TRUE(last["page"]["next_cursor"].is_null());

  // Selector version 2 is what brings in "history_validation"; the same lab and the same kind of
  // selector are used as before.
  const json sparse = s.document(aq::RunSelectorV1{.run_ids = {f.r2}}, 2);
  EXPECT_EQ(keys(sparse["history_validation"]),
            (Keys{"coverage", "current_graph_canonical_bytes", "current_graph_events", "maximum_graph_canonical_bytes",
                  "maximum_graph_events", "maximum_replay_definition_canonical_bytes", "maximum_replay_definitions",
                  "projected_records", "replay_definition_canonical_bytes", "replay_definitions", "replayed_events"}));
  EXPECT_EQ(sparse["history_validation"]["coverage"], "requested_causal_cut");
  // A view without parameters is written as an object holding its kind, not as a bare string.
  EXPECT_EQ(s.document(aq::PathSelectorV1{origin::QueryPath::from_bytes("f"), aq::PathViewMain{}, {}}, 1)["selector"]
                ["entity"]["filter"]["view"],
            (json{{"kind", "main"}}));
}

}  // namespace query_result_render_test
}  // namespace
}  // namespace quorl::cli
