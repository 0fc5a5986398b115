// `qz run context` end to end over histories recorded by the program: the
// whole document of each version, the human line, every request bound at
// its edge, the refusals made when the command runs, a prospective subject,
// canonical main unborn and then moved past the base, the relevant Runs and
// overlaps of a small history, and the recovery of a Run whose Workspace
// capture was cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace run_context_test {

namespace shape = test::shape;
namespace shapes = test::shapes;
using shape::Shape;

Shape classification() {
  return shape::object({{"algorithm", shape::nullable(shape::object({{"name", shape::text()},
                                                                      {"version", shape::literal(1)}}))},
                        {"authority", shape::one_of_text({"derived", "local_operational", "missing"})},
                        {"epistemic", shape::one_of_text({"observed", "decided", "derived", "missing"})},
                        {"supporting_event_ids", shape::array_of(shapes::identifier("event"))},
                        {"supporting_object_ids", shape::array_of(shape::text())}});
}

Shape bounded(const Shape& item) { return shapes::bounded_collection(item); }

Shape scope() {
  return shape::object({{"kind", shape::one_of_text({"exact", "prefix"})}, {"path", shapes::repository_path()}});
}

Shape relevance_list(const std::string& key, const Shape& item) {
  return shape::object({{"algorithm", shape::literal({{"name", "run_context_relevance_bounded"}, {"version", 1}})},
                        {key, shape::array_of(item)},
                        {"returned", shape::unsigned_integer()},
                        {"total_matches", shape::unsigned_integer()},
                        {"truncated", shape::boolean()}});
}

Shape reasons() {
  return shape::array_of(
      shape::one_of_text({"same_change", "exact_target", "normalized_target", "path_scope_overlap", "shared_tag"}));
}

// Every key of a run context document of `version`.
Shape run_context_document(int version, bool full_detail = false) {
  using shape::object;
  using shape::unsigned_integer;
  const Shape event = shapes::identifier("event");
  const Shape checkpoint = shapes::identifier("checkpoint");
  const Shape evidence = bounded(shapes::evidence_view());
  std::vector<shape::Member> members = {
      {"base_state", object({{"base_checkpoint_id", checkpoint},
                             {"canonical_transitions_behind", shape::nullable(unsigned_integer())},
                             {"classification", classification()},
                             {"main_checkpoint_id", shape::nullable(checkpoint)},
                             {"relation", shape::one_of_text({"unborn", "current", "ancestor_of_main",
                                                              "descendant_of_main", "diverged"})}})},
      {"bounds", object({{"maximum_attempt_limit", shape::literal(100)},
                         {"maximum_candidate_evidence_ids_per_attempt", shape::literal(32)},
                         {"maximum_causal_tips", shape::literal(version == 3 ? 1536 : 128)},
                         {"maximum_derived_anchors_per_class", shape::literal(256)},
                         {"maximum_evidence_per_attempt", shape::literal(16)},
                         {"maximum_filesystem_entries_examined", shape::literal(200000)},
                         {"maximum_foreign_mounts", shape::literal(32)},
                         {"maximum_history_events", shape::literal(version == 3 ? 1000000 : 100000)},
                         {"maximum_matching_scopes_per_overlap", shape::literal(16)},
                         {"maximum_path_scopes_per_overlap", shape::literal(8)},
                         {"maximum_relevance_supporting_events", shape::literal(5)},
                         {"maximum_shared_overlap_limit", shape::literal(200)},
                         {"maximum_tags_per_overlap", shape::literal(16)},
                         {"maximum_targets_per_overlap", shape::literal(8)},
                         {"maximum_total_evidence", shape::literal(32)},
                         {"maximum_workspace_candidates", shape::literal(4096)},
                         {"maximum_working_copy_changes", shape::literal(128)},
                         {"requested_attempt_limit", unsigned_integer()},
                         {"requested_shared_overlap_limit", unsigned_integer()}})},
      {"canonical_main", object({{"classification", classification()},
                                 {"value", shape::nullable(shapes::canonical_ref())}})},
      {"coordination",
       object({{"evaluated_at", shapes::timestamp()},
               {"intent_overlaps",
                shape::array_of(object(
                    {{"actor_id", shapes::identifier("actor")},
                     {"change_id", shapes::identifier("change")},
                     {"classification", classification()},
                     {"intent_reservation_id", shapes::identifier("intent")},
                     {"latest_event_id", event},
                     {"operation", shape::text()},
                     {"path_scopes", bounded(scope())},
                     {"reasons", shape::array_of(shape::one_of_text(
                                     {"exact_target", "normalized_target", "path_scope", "tag", "same_operation"}))},
                     {"run_id", shapes::identifier("run")},
                     {"status", shape::literal("active")},
                     {"summary", shape::text()},
                     {"tags", bounded(shape::text())},
                     {"targets", bounded(object({{"normalized", shape::text()}, {"value", shape::text()}}))}}))},
               {"intent_state", shape::one_of_text({"evaluated", "not_evaluated"})},
               {"intent_total_matches", unsigned_integer()},
               {"lease_overlaps", shape::array_of(object({{"actor_id", shapes::identifier("actor")},
                                                          {"change_id", shapes::identifier("change")},
                                                          {"classification", classification()},
                                                          {"expires_at", shapes::timestamp()},
                                                          {"latest_event_id", event},
                                                          {"lease_id", shapes::identifier("lease")},
                                                          {"matching_scopes", bounded(scope())},
                                                          {"mode", shape::one_of_text({"advisory", "exclusive"})},
                                                          {"run_id", shapes::identifier("run")},
                                                          {"scope", scope()},
                                                          {"status", shape::literal("active")}}))},
               {"lease_state", shape::one_of_text({"evaluated", "not_evaluated"})},
               {"lease_total_matches", unsigned_integer()},
               {"returned", unsigned_integer()},
               {"shared_limit", unsigned_integer()},
               {"total_matches", unsigned_integer()},
               {"truncated", shape::boolean()}})},
      {"document_kind", shape::literal("quorl.run_context")},
      {"legal_transitions",
       shape::array_of(object({{"availability", shape::one_of_text({"allowed", "blocked", "not_applicable"})},
                               {"blocking_codes", shape::array_of(shape::text())},
                               {"classification", classification()},
                               {"execution_revalidates_under_lock", shape::literal(true)},
                               {"guards", shape::array_of(shape::text())},
                               {"transition", shape::one_of_text({"run.start", "run.complete", "run.fail",
                                                                  "integration.apply", "conflict-resolution.resolve",
                                                                  "change.accept"})}}))},
      {"packet_version", shape::literal(version)},
      {"recovery", object({{"changes_summary", object({{"returned", unsigned_integer()},
                                                        {"total", unsigned_integer()},
                                                        {"truncated", shape::boolean()}})},
                           {"classification", classification()},
                           {"coherent_with_history_snapshot", shape::literal(false)},
                           {"foreign_mounts_summary", object({{"returned", unsigned_integer()},
                                                               {"total", unsigned_integer()},
                                                               {"truncated", shape::boolean()}})},
                           {"hints", shape::array_of(object({{"action", shape::text()},
                                                             {"code", shape::text()},
                                                             {"inspect", shape::text()}}))},
                           {"working_copy", shapes::working_copy_status()},
                           {"workspace", shape::nullable(shape::any())}})},
      {"snapshot", object({{"causal_cut", shape::array_of(event)},
                           {"event_set_fingerprint", shapes::hex_digest()},
                           {"evaluated_at", shapes::timestamp()}})},
      {"subject", object({{"actor", shapes::actor_view()},
                          {"base_checkpoint_id", checkpoint},
                          {"change", shapes::change_view()},
                          {"kind", shape::one_of_text({"existing_run", "prospective_run"})},
                          {"run", shape::nullable(shapes::run_view())}})},
      {"usage", object({{"attempt_matches", unsigned_integer()},
                        {"attempts_examined", unsigned_integer()},
                        {"attempts_returned", unsigned_integer()},
                        {"candidate_evidence_id_matches", unsigned_integer()},
                        {"candidate_evidence_ids_returned", unsigned_integer()},
                        {"causal_tips", unsigned_integer()},
                        {"evidence_matches", unsigned_integer()},
                        {"evidence_returned", unsigned_integer()},
                        {"filesystem_entries_examined", unsigned_integer()},
                        {"foreign_mounts", unsigned_integer()},
                        {"foreign_mounts_returned", unsigned_integer()},
                        {"history_events_loaded", unsigned_integer()},
                        {"intent_overlap_matches", unsigned_integer()},
                        {"intent_overlaps_returned", unsigned_integer()},
                        {"lease_overlap_matches", unsigned_integer()},
                        {"lease_overlaps_returned", unsigned_integer()},
                        {"normalized_target_anchors", unsigned_integer()},
                        {"operation_anchors", unsigned_integer()},
                        {"overlap_matches", unsigned_integer()},
                        {"overlaps_returned", unsigned_integer()},
                        {"path_scope_anchors", unsigned_integer()},
                        {"tag_anchors", unsigned_integer()},
                        {"target_anchors", unsigned_integer()},
                        {"workspace_candidates_examined", unsigned_integer()},
                        {"working_copy_changes", unsigned_integer()},
                        {"working_copy_changes_returned", unsigned_integer()}})},
      {"version", shape::literal(version)},
  };
  if (version == 1) {
    members.push_back({"relevant_attempts",
                       relevance_list("attempts", object({{"attempt", object({{"candidate",
                                                                                shape::nullable(shapes::candidate_summary())},
                                                                               {"exact_result_evidence", evidence},
                                                                               {"run", shapes::run_view()}})},
                                                          {"classification", classification()},
                                                          {"reasons", reasons()}}))});
  } else {
    members.push_back({"projection", object({{"detail", shape::one_of_text({"full", "summary"})},
                                             {"expanded", shape::array_of(shape::one_of_text({"candidate", "evidence"}))},
                                             {"version", shape::literal(1)}})});
    members.push_back({"relevant_runs",
                       relevance_list("runs", object({{"candidate", bounded(shapes::candidate_summary())},
                                                      {"classification", classification()},
                                                      {"exact_result_evidence", evidence},
                                                      {"reasons", reasons()},
                                                      {"run", full_detail ? shapes::run_view() : shapes::run_summary()}}))});
  }
  if (version == 3)
    members.push_back({"history_validation", object({{"coverage", shape::literal("requested_causal_cut")},
                                                     {"current_graph_canonical_bytes", unsigned_integer()},
                                                     {"current_graph_events", unsigned_integer()},
                                                     {"maximum_graph_canonical_bytes", shape::literal(536870912)},
                                                     {"maximum_graph_events", shape::literal(1000000)},
                                                     {"maximum_replay_definition_canonical_bytes",
                                                      shape::literal(536870912)},
                                                     {"maximum_replay_definitions", shape::literal(1000000)},
                                                     {"projected_records", unsigned_integer()},
                                                     {"replay_definition_canonical_bytes", unsigned_integer()},
                                                     {"replay_definitions", unsigned_integer()},
                                                     {"replayed_events", unsigned_integer()}})});
  return object(members);
}

// The subject Run declared "api", src/** and the tag "parser" for the
// operation "edit" and leased src/main.c. A second Run of its Change
// completed as a Candidate with one Evidence record on its result. A Run of
// another Change reserved the target "API" (another spelling) and leased
// src/**.
class RunContextCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    change_ = ok({"change", "create", "--actor", actor_, "--intent", "parser", "--idempotency-key", "c1"},
                 "change.create")["change_id"];
    other_change_ = ok({"change", "create", "--actor", actor_, "--intent", "docs", "--idempotency-key", "c2"},
                       "change.create")["change_id"];
    base_ = create_checkpoint(root_, "base");
    subject_ = start(change_, "r1");
    ok({"intent", "reserve", "--run", subject_, "--operation", "edit", "--summary", "parser work", "--target", "api",
        "--path-scope", "src/**", "--tag", "parser", "--idempotency-key", "i1"},
       "intent.reserve");
    ok({"lease", "acquire", "--run", subject_, "--scope", "src/main.c", "--ttl", "3600", "--idempotency-key", "l1"},
       "lease.acquire");
    sibling_ = start(change_, "r2");
    write_file(root_ + "/main.c", "int main() { return 1; }\n");
    result_ = success_data(run({"checkpoint", "create", "--parent", base_, "--idempotency-key", "result"}),
                           "checkpoint.create")["checkpoint_id"];
    evidence_ = ok({"evidence", "attach", "--actor", actor_, "--run", sibling_, "--checkpoint", result_, "--type",
                    "test", "--result", "pass", "--idempotency-key", "e1"},
                   "evidence.attach")["evidence"]["evidence_id"];
    ok({"run", "complete", sibling_, "--checkpoint", result_, "--candidate", "--idempotency-key", "done"},
       "run.complete");
    other_ = start(other_change_, "r3");
    other_intent_ = ok({"intent", "reserve", "--run", other_, "--operation", "edit", "--summary", "docs", "--target",
                        "API", "--idempotency-key", "i3"},
                       "intent.reserve")["reservation"]["intent_reservation_id"];
    other_lease_ = ok({"lease", "acquire", "--run", other_, "--scope", "src/**", "--ttl", "3600",
                       "--idempotency-key", "l3"},
                      "lease.acquire")["lease"]["lease_id"];
  }

  std::string start(const std::string& change, const std::string& key) {
    return ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
               "--idempotency-key", key},
              "run.start")["run_id"];
  }

  std::vector<std::string> context(std::vector<std::string> more) const {
    std::vector<std::string> words = {"run", "context", "--run", subject_};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  std::string actor_, change_, other_change_, base_, subject_, sibling_, result_, evidence_, other_, other_intent_,
      other_lease_;
};

TEST_F(RunContextCommand, WholeDocumentsOfEachVersion) {
  const json v1 = document(context({"--document-version", "1"}), "run.context", run_context_document(1));
  const json v2 = document(context({"--document-version", "2", "--expand", "evidence", "--expand", "candidate"}),
                           "run.context", run_context_document(2));
  const json v3 = document(context({"--detail", "full"}), "run.context", run_context_document(3, true));

  for (const json* doc : {&v1, &v2, &v3}) {
    const json& d = *doc;
    EXPECT_EQ(d["subject"]["kind"], "existing_run");
    EXPECT_EQ(d["subject"]["run"], ok({"run", "show", subject_}, "run.show"));
    EXPECT_EQ(d["subject"]["change"], ok({"change", "show", change_}, "change.show"));
    EXPECT_EQ(d["subject"]["base_checkpoint_id"], base_);
    EXPECT_EQ(d["base_state"]["relation"], "unborn");
    EXPECT_EQ(d["canonical_main"],
              json({{"classification", {{"algorithm", nullptr},
                                        {"authority", "missing"},
                                        {"epistemic", "missing"},
                                        {"supporting_event_ids", json::array()},
                                        {"supporting_object_ids", json::array()}}},
                    {"value", nullptr}}));
    EXPECT_EQ(d["recovery"]["workspace"], nullptr);
    EXPECT_EQ(d["recovery"]["hints"], json::array());
    EXPECT_EQ(d["recovery"]["working_copy"], ok({"working-copy", "status"}, "working-copy.status"));
    EXPECT_EQ(d["usage"]["history_events_loaded"], 12);
    EXPECT_EQ(d["usage"]["target_anchors"], 1);
    EXPECT_EQ(d["usage"]["normalized_target_anchors"], 1);
    EXPECT_EQ(d["usage"]["path_scope_anchors"], 2);  // src/main.c from the Lease, src/** from the Intent
    EXPECT_EQ(d["usage"]["operation_anchors"], 1);
    EXPECT_EQ(d["legal_transitions"].size(), 3u);
  }
  // Version 1 carries whole Runs, their Candidate and Evidence.
  const json& attempts = v1["relevant_attempts"]["attempts"];
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0]["attempt"]["run"]["run_id"], other_);  // the most recently started first
  EXPECT_EQ(attempts[0]["reasons"], json({"normalized_target"}));
  EXPECT_EQ(attempts[1]["attempt"]["run"], ok({"run", "show", sibling_}, "run.show"));
  EXPECT_EQ(attempts[1]["reasons"], json({"same_change"}));
  EXPECT_EQ(attempts[1]["attempt"]["candidate"]["evidence_ids"]["items"], json({evidence_}));
  EXPECT_EQ(attempts[1]["attempt"]["exact_result_evidence"]["items"][0]["evidence_id"], evidence_);
  EXPECT_EQ(attempts[1]["classification"]["supporting_event_ids"],
            json({ok({"run", "show", sibling_}, "run.show")["started_event_id"]}));

  // Version 2 with both expansions lists them in one fixed order.
  EXPECT_EQ(v2["projection"], json({{"detail", "summary"}, {"expanded", {"candidate", "evidence"}}, {"version", 1}}));
  const json& runs = v2["relevant_runs"]["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["candidate"]["items"][0], attempts[1]["attempt"]["candidate"]);
  EXPECT_EQ(runs[1]["exact_result_evidence"], attempts[1]["attempt"]["exact_result_evidence"]);
  EXPECT_EQ(runs[0]["candidate"], json({{"items", json::array()}, {"returned", 0}, {"total", 0}, {"truncated", false}}));

  // Version 3: full Run records, nothing expanded, the load's record.
  EXPECT_EQ(v3["version"], 3);
  EXPECT_EQ(v3["projection"], json({{"detail", "full"}, {"expanded", json::array()}, {"version", 1}}));
  EXPECT_EQ(v3["relevant_runs"]["runs"][1]["run"], attempts[1]["attempt"]["run"]);
  EXPECT_EQ(v3["relevant_runs"]["runs"][1]["candidate"],
            json({{"items", json::array()}, {"returned", 0}, {"total", 1}, {"truncated", true}}));
  EXPECT_EQ(v3["relevant_runs"]["runs"][1]["exact_result_evidence"]["total"], 1);
  EXPECT_EQ(v3["relevant_runs"]["runs"][1]["exact_result_evidence"]["returned"], 0);
  EXPECT_EQ(v3["history_validation"]["current_graph_events"], 12);
  EXPECT_EQ(v3["history_validation"]["replayed_events"], 12);

  // The coordination of the subject: the other Run's Lease and Intent Reservation.
  const json& coordination = v1["coordination"];
  EXPECT_EQ(coordination["total_matches"], 2);
  ASSERT_EQ(coordination["lease_overlaps"].size(), 1u);
  EXPECT_EQ(coordination["lease_overlaps"][0]["lease_id"], other_lease_);
  EXPECT_EQ(coordination["lease_overlaps"][0]["matching_scopes"]["total"], 2);
  ASSERT_EQ(coordination["intent_overlaps"].size(), 1u);
  EXPECT_EQ(coordination["intent_overlaps"][0]["intent_reservation_id"], other_intent_);
  EXPECT_EQ(coordination["intent_overlaps"][0]["reasons"], json({"normalized_target", "same_operation"}));
  EXPECT_EQ(v2["coordination"]["intent_overlaps"], coordination["intent_overlaps"]);

  EXPECT_EQ(human(context({})), "Unborn base; 2 relevant Run(s); 3 legal transition(s)");
  EXPECT_EQ(human(context({"--document-version", "1", "--attempt-limit", "1"})),
            "Unborn base; 1 relevant Run(s); 3 legal transition(s)");
}

TEST_F(RunContextCommand, EveryRequestBoundAtItsEdge) {
  const auto repeated = [](const std::string& option, int count, const std::string& prefix) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
      words.push_back(option);
      words.push_back(prefix + std::to_string(i));
    }
    return words;
  };
  const auto both = [&](int targets, int scopes) {
    std::vector<std::string> words = repeated("--target", targets, "t");
    const std::vector<std::string> more = repeated("--path-scope", scopes, "p");
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    std::vector<std::string> words;
    std::string message;  // empty when it passes
  };
  const std::vector<Case> cases = {
      {{"--attempt-limit", "0"}, "query bound `attempt_limit` is 0, maximum 100"},
      {{"--attempt-limit", "100"}, ""},
      {{"--attempt-limit", "101"}, "query bound `attempt_limit` is 101, maximum 100"},
      {{"--overlap-limit", "0"}, "query bound `overlap_limit` is 0, maximum 200"},
      {{"--overlap-limit", "200"}, ""},
      {{"--overlap-limit", "201"}, "query bound `overlap_limit` is 201, maximum 200"},
      {both(65, 65), "query bound `targets` is 65, maximum 64"},
      {both(64, 64), ""},
      {both(0, 65), "query bound `path_scopes` is 65, maximum 64"},
      {repeated("--tag", 65, "g"), "query bound `tags` is 65, maximum 64"},
      {{"--target", std::string(1024, 't')}, ""},
      {{"--target", "short", "--target", std::string(1025, 't')}, "query bound `target_bytes` is 1025, maximum 1024"},
      {{"--tag", std::string(64, 'g')}, ""},
      {{"--tag", std::string(65, 'g')}, "query bound `tag_bytes` is 65, maximum 64"},
      {{"--operation", std::string(64, 'o')}, ""},
      {{"--operation", std::string(65, 'o')}, "query bound `operation_bytes` is 65, maximum 64"},
      // The count bounds come before the byte bounds.
      {[&] {
         std::vector<std::string> words = repeated("--tag", 65, "g");
         words.insert(words.end(), {"--operation", std::string(65, 'o')});
         return words;
       }(),
       "query bound `tags` is 65, maximum 64"},
  };
  for (const char* version : {"1", "3"})
    for (const Case& c : cases) {
      std::vector<std::string> words = context(c.words);
      words.insert(words.end(), {"--document-version", version});
      const test::ProcessResult result = run(words);
      if (c.message.empty()) {
        EXPECT_EQ(result.exit_status, 0) << joined(c.words).substr(0, 80) << result.out.substr(0, 300);
        continue;
      }
      const json error = failure_error(result, "run.context");
      EXPECT_EQ(error["code"], "QUERY_LIMIT_EXCEEDED") << c.message;
      EXPECT_EQ(error["message"], c.message);
    }
}

TEST_F(RunContextCommand, RefusalsWhenTheCommandRuns) {
  struct Case {
    std::vector<std::string> words;
    std::string code, message;
  };
  const std::string subject = "invalid argument: run context requires either --run, or all of --change, --actor, "
                              "and --base-checkpoint";
  const std::string v1 = "invalid argument: run context document v1 does not support --detail or --expand";
  const std::vector<Case> cases = {
      {{"run", "context"}, "INVALID_ARGUMENT", subject},
      {{"run", "context", "--operation", "edit"}, "INVALID_ARGUMENT", subject},
      {context({"--document-version", "1", "--detail", "summary"}), "INVALID_ARGUMENT", v1},
      {context({"--document-version", "1", "--expand", "candidate"}), "INVALID_ARGUMENT", v1},
      // The subject is checked before the document version.
      {{"run", "context", "--document-version", "1", "--detail", "full"}, "INVALID_ARGUMENT", subject},
      {context({"--path-scope", ""}), "INVALID_ARGUMENT", ""},
      {context({"--path-scope", "src/*.c"}), "INVALID_ARGUMENT", ""},
      {context({"--path-scope", "../up"}), "INVALID_ARGUMENT", ""},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.words), "run.context");
    EXPECT_EQ(error["code"], c.code) << joined(c.words);
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(c.words);
    }
  }
  // The grammar's own refusals are usage errors.
  EXPECT_EQ(run({"run", "context", "--run", subject_, "--change", change_}).exit_status, 2);
  EXPECT_EQ(run({"run", "context", "--change", change_, "--actor", actor_}).exit_status, 2);
  EXPECT_EQ(run(context({"--document-version", "4"})).exit_status, 2);
  // A Change or Actor history does not hold, for a prospective Run, by each load.
  const std::string unknown_change = "change:v1:b3:" + std::string(64, '7');
  const std::string unknown_actor = "actor:v1:b3:" + std::string(64, '7');
  for (const char* version : {"1", "3"}) {
    EXPECT_EQ(failure_error(run({"run", "context", "--change", unknown_change, "--actor", actor_,
                                 "--base-checkpoint", base_, "--document-version", version}),
                            "run.context")["message"],
              "Change " + unknown_change + " does not exist");
    EXPECT_EQ(failure_error(run({"run", "context", "--change", change_, "--actor", unknown_actor,
                                 "--base-checkpoint", base_, "--document-version", version}),
                            "run.context")["message"],
              "Actor " + unknown_actor + " is not registered");
  }
  // A Run history does not hold, by each load.
  const std::string missing = "run:v1:b3:" + std::string(64, '7');
  for (const char* version : {"1", "2", "3"}) {
    const json error = failure_error(run({"run", "context", "--run", missing, "--document-version", version}),
                                     "run.context");
    EXPECT_EQ(error["code"], "RUN_NOT_FOUND");
    EXPECT_EQ(error["message"], "Run " + missing + " does not exist");
  }
}

TEST_F(RunContextCommand, ProspectiveSubject) {
  const std::vector<std::string> prospective = {"run", "context", "--change", other_change_, "--actor", actor_,
                                                "--base-checkpoint", base_, "--target", "api"};
  for (const char* version : {"1", "3"}) {
    std::vector<std::string> words = prospective;
    words.insert(words.end(), {"--document-version", version});
    const json doc = document(words, "run.context", run_context_document(version[0] - '0'));
    EXPECT_EQ(doc["subject"]["kind"], "prospective_run");
    EXPECT_EQ(doc["subject"]["run"], nullptr);
    EXPECT_EQ(doc["subject"]["change"], ok({"change", "show", other_change_}, "change.show"));
    EXPECT_EQ(doc["subject"]["actor"], ok({"actor", "show", actor_}, "actor.show"));
    EXPECT_EQ(doc["usage"]["workspace_candidates_examined"], 0);
    EXPECT_EQ(doc["recovery"]["workspace"], nullptr);
    ASSERT_EQ(doc["legal_transitions"].size(), 1u);
    EXPECT_EQ(doc["legal_transitions"][0]["transition"], "run.start");
    EXPECT_EQ(doc["legal_transitions"][0]["availability"], "allowed");
    EXPECT_EQ(doc["legal_transitions"][0]["classification"]["supporting_event_ids"],
              json({ok({"change", "show", other_change_}, "change.show")["created_event_id"]}));
    // No Run is its own: the other Change's Run matches its exact target, the
    // subject Run too.
    const json& relevant = version[0] == '1' ? doc["relevant_attempts"] : doc["relevant_runs"];
    EXPECT_EQ(relevant["total_matches"], 2);
  }

  // A rejected Change can take no new Run.
  ok({"change", "reject", other_change_, "--actor", actor_, "--reason", "no", "--idempotency-key", "rej"},
     "change.reject");
  const json rejected = ok(prospective, "run.context");
  EXPECT_EQ(rejected["legal_transitions"][0]["availability"], "blocked");
  EXPECT_EQ(rejected["legal_transitions"][0]["blocking_codes"], json({"CHANGE_ALREADY_TERMINAL"}));

  // A stored Checkpoint no record names is not visible to either load.
  const std::string hidden = create_checkpoint(root_, "hidden");
  for (const char* version : {"1", "3"}) {
    const json error = failure_error(run({"run", "context", "--change", change_, "--actor", actor_,
                                          "--base-checkpoint", hidden, "--document-version", version}),
                                     "run.context");
    EXPECT_EQ(error["code"], "OBJECT_NOT_FOUND") << version;
    EXPECT_EQ(error["message"], "object " + hidden + " does not exist");
  }
}

TEST_F(RunContextCommand, MainUnbornThenAcceptedPastTheBase) {
  EXPECT_EQ(human(context({"--document-version", "2"})), "Unborn base; 2 relevant Run(s); 3 legal transition(s)");
  const json accepted =
      ok({"change", "accept", change_, "--candidate", sibling_, "--actor", actor_, "--evaluated-not-recorded",
          "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
          "accept"},
         "change.accept");
  const json main = accepted["canonical_ref"];
  for (const char* version : {"1", "2", "3"}) {
    const json doc = ok(context({"--document-version", version}), "run.context");
    EXPECT_EQ(doc["canonical_main"]["value"], main);
    EXPECT_EQ(doc["canonical_main"]["classification"],
              json({{"algorithm", {{"name", "event_sourced_main_projection"}, {"version", 1}}},
                    {"authority", "derived"},
                    {"epistemic", "decided"},
                    {"supporting_event_ids", {main["update_event_id"]}},
                    {"supporting_object_ids", json::array()}}));
    // The result was made on the base: main descends from it.
    EXPECT_EQ(doc["base_state"]["relation"], "ancestor_of_main");
    EXPECT_EQ(doc["base_state"]["main_checkpoint_id"], result_);
    EXPECT_EQ(doc["base_state"]["canonical_transitions_behind"], nullptr);
  }
  EXPECT_EQ(human(context({})), "AncestorOfMain base; 2 relevant Run(s); 3 legal transition(s)");

  // A prospective Run from main's own Checkpoint is current, zero transitions behind.
  const json current = ok({"run", "context", "--change", other_change_, "--actor", actor_, "--base-checkpoint",
                           result_},
                          "run.context");
  EXPECT_EQ(current["base_state"]["relation"], "current");
  EXPECT_EQ(current["base_state"]["canonical_transitions_behind"], 0);

  // The completed sibling is past every transition but acceptance's.
  const json sibling = ok({"run", "context", "--run", sibling_}, "run.context");
  std::vector<std::pair<std::string, std::string>> transitions;
  for (const json& t : sibling["legal_transitions"]) transitions.emplace_back(t["transition"], t["availability"]);
  EXPECT_EQ(transitions, (std::vector<std::pair<std::string, std::string>>{
                             {"run.complete", "not_applicable"}, {"run.fail", "not_applicable"},
                             {"change.accept", "not_applicable"}}));
}

TEST_F(RunContextCommand, RecoveryOfAnInterruptedWorkspaceCapture) {
  const std::string workspace =
      ok({"workspace", "create", "--run", subject_, "--idempotency-key", "ws"}, "workspace.create")["workspace_id"];
  const std::string container = root_ + "/.quorl/workspaces/" + workspace;
  // A capture whose record rewrite was lost, as a capture cut off after its Event.
  const std::string before = read_file(container + "/record");
  write_file(container + "/root/main.c", "int main() { return 2; }\n");
  ok({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "cap"}, "checkpoint.create");
  write_file(container + "/record", before);
  const json pending = ok({"workspace", "recovery", "status", workspace}, "workspace.recovery.status");
  ASSERT_EQ(pending["state"], "published_cleanup");

  for (const char* version : {"1", "2", "3"}) {
    const json doc = ok(context({"--document-version", version}), "run.context");
    EXPECT_EQ(doc["recovery"]["workspace"], pending) << version;
    EXPECT_EQ(doc["recovery"]["hints"],
              json({{{"action", "finish cleanup for the already-published Workspace operation identity"},
                     {"code", "WORKSPACE_PUBLISHED_CLEANUP"},
                     {"inspect", "workspace recovery show <workspace-operation-id>"}}}));
    EXPECT_EQ(doc["recovery"]["classification"]["authority"], "local_operational");
    EXPECT_EQ(doc["usage"]["workspace_candidates_examined"], 1);
    // A capture record stands in no transition's way.
    EXPECT_EQ(doc["legal_transitions"][0]["availability"], "allowed");
  }
  // Another Run's context does not show this Workspace.
  EXPECT_EQ(ok({"run", "context", "--run", sibling_}, "run.context")["recovery"]["workspace"], nullptr);
}

// A repository of the first format is refused before anything is read, but
// only once the request is within its bounds.
class RunContextFormat : public CommandTest {};

TEST_F(RunContextFormat, TheFirstFormatIsRefusedAfterTheRequestBounds) {
  const std::string root = dir() + "/repo";
  init_repository(root, "repo");
  const std::string marker = root + "/.quorl/format";
  fs::permissions(marker, fs::perms::owner_write, fs::perm_options::add);
  write_file(marker, "QUORL-REPOSITORY\n1\n");
  const std::string run_id = "run:v1:b3:" + std::string(64, '7');
  const json bounded =
      failure_error(qz({"run", "context", "--run", run_id, "--attempt-limit", "101"}, std::nullopt, root), "run.context");
  EXPECT_EQ(bounded["code"], "QUERY_LIMIT_EXCEEDED");
  for (const char* version : {"1", "2", "3"}) {
    const json refused = failure_error(
        qz({"run", "context", "--run", run_id, "--document-version", version}, std::nullopt, root), "run.context");
    EXPECT_EQ(refused["code"], "REPOSITORY_UPGRADE_REQUIRED");
    EXPECT_EQ(refused["message"],
              "repository format 1 must be upgraded to format 2 before history operations can be used");
  }
}

}  // namespace run_context_test
}  // namespace
}  // namespace quorl::cli::command_test
