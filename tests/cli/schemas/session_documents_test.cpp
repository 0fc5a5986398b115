// One working session driven through the real program, and every document it
// prints for an agent's questions judged against the schemas the same
// program publishes through `schema show`: each `query select` result
// (every selector kind, both selector versions, with and without relations),
// each `query current-origin` answer, each `run context` document of the
// three versions and each `run drift` report, and every envelope against the
// machine envelope.
//
// The session: two Actors; the root attached as a working copy of the base;
// a Change whose accepted Candidate was captured in a Workspace, beside a
// rival Candidate, with Evidence and a Rationale the Selection names; a
// second Change whose two Candidates are integrated cleanly and the
// Integration Run accepted; a third Change whose Run holds an Intent, a
// Lease and a Workspace capture while `main` moves past its base.
//
// The mutation identities of decisions and capture records are also checked
// for their values: the same envelope `selection show` and `checkpoint list`
// print, with its digest as bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"

namespace quorl::cli::command_test {
namespace {
namespace session_documents_test {

constexpr std::string_view kQueryResult[] = {"", "urn:quorl:schema:query-result:v1",
                                             "urn:quorl:schema:query-result:v2"};
constexpr std::string_view kRunContext[] = {"", "urn:quorl:schema:run-context:v1", "urn:quorl:schema:run-context:v2",
                                            "urn:quorl:schema:run-context:v3"};
constexpr std::string_view kCurrentOrigin = "urn:quorl:schema:current-range-provenance:v1";
constexpr std::string_view kDrift = "urn:quorl:schema:drift-report:v1";
constexpr std::string_view kEnvelope = "urn:quorl:schema:machine-envelope:v1";

struct Printed {
  std::string command_line;
  json envelope;
  std::string_view data_schema;
};

class SessionDocuments : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    write_file(root_ + "/f.txt", "a\nb\nc\n");
    alice_ = actor("alice");
    bob_ = actor("bob");
    base_ = checkpoint("base", "");
    ok({"working-copy", "attach", "--actor", alice_, "--checkpoint", base_, "--idempotency-key", "attach"},
       "working-copy.attach");
    first_change();
    integrated_change();
    open_change();
  }

  std::string actor(const std::string& name) {
    return ok({"actor", "register", "--type", "agent", "--name", name, "--idempotency-key", name}, "actor.register")
        ["actor_id"];
  }
  std::string change(const std::string& key) {
    return ok({"change", "create", "--actor", alice_, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  std::string start(const std::string& change, const std::string& base, const std::string& key) {
    return ok({"run", "start", "--change", change, "--actor", alice_, "--base-checkpoint", base, "--idempotency-key",
               key},
              "run.start")["run_id"];
  }
  // A root capture, on `parent` when one is given.
  std::string checkpoint(const std::string& key, const std::string& parent) {
    std::vector<std::string> words{"checkpoint", "create", "--idempotency-key", key};
    if (!parent.empty()) words.insert(words.end(), {"--parent", parent});
    return ok(words, "checkpoint.create")["checkpoint_id"];
  }
  // A capture of the Workspace of `run` after `path` was given `content`.
  std::string workspace_capture(const std::string& run, const std::string& path, const std::string& content,
                                const std::string& key) {
    const std::string workspace =
        ok({"workspace", "create", "--run", run, "--idempotency-key", key + "-ws"}, "workspace.create")["workspace_id"];
    write_file(root_ + "/.quorl/workspaces/" + workspace + "/root/" + path, content);
    return ok({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", key}, "checkpoint.create")
        ["checkpoint_id"];
  }
  void complete(const std::string& run, const std::string& result, const std::string& key) {
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key}, "run.complete");
  }

  // c1: r1 rewrites line 2 in its Workspace; r2 rewrites it otherwise from
  // the root. Bob selects r1 with every field of the decision recorded.
  void first_change() {
    c1_ = change("c1");
    r1_ = start(c1_, base_, "r1");
    k1_ = workspace_capture(r1_, "f.txt", "a\nB\nc\n", "k1");
    complete(r1_, k1_, "r1-done");
    write_file(dir() + "/r1.log", "pass\n");
    const std::string evidence =
        ok({"evidence", "attach", "--actor", bob_, "--run", r1_, "--checkpoint", k1_, "--type", "test", "--result",
            "pass", "--artifact", dir() + "/r1.log", "--idempotency-key", "r1-evidence"},
           "evidence.attach")["evidence"]["evidence_id"];
    const std::string r2 = start(c1_, base_, "r2");
    write_file(root_ + "/f.txt", "a\nX\nc\n");
    complete(r2, checkpoint("k2", base_), "r2-done");
    const std::string rationale = ok({"rationale", "attach", "--actor", bob_, "--change", c1_, "--kind", "approach",
                                      "--text", "the smaller change", "--idempotency-key", "why"},
                                     "rationale.attach")["rationale"]["rationale_id"];
    acceptances_.push_back(ok({"change", "accept", c1_, "--candidate", r1_, "--actor", bob_, "--evaluated-candidate",
                               r1_, "--evaluated-candidate", r2, "--criterion", "tests-pass", "--used-evidence",
                               evidence, "--used-rationale", rationale, "--idempotency-key", "accept1"},
                              "change.accept")["operation_id"]);
  }

  // c2: two Candidates on k1 add x.txt and y.txt; their Integration applies
  // cleanly, completes as a Candidate and is accepted without declarations.
  void integrated_change() {
    c2_ = change("c2");
    write_file(root_ + "/f.txt", "a\nB\nc\n");
    std::vector<std::string> sources;
    for (const std::string name : {"x", "y"}) {
      const std::string run = start(c2_, k1_, name);
      fs::remove(root_ + "/x.txt");
      write_file(root_ + "/" + name + ".txt", name + "\n");
      complete(run, checkpoint(name + "-result", k1_), name + "-done");
      sources.insert(sources.end(), {"--source-candidate", run});
    }
    std::vector<std::string> words{"integration", "start", "--change", c2_, "--actor", alice_,
                                   "--expected-main-event", acceptances_.back(), "--idempotency-key", "integrate"};
    words.insert(words.end(), sources.begin(), sources.end());
    integration_ = ok(words, "integration.start")["integration"]["run"]["run_id"];
    const json applied = ok({"integration", "apply", integration_, "--idempotency-key", "apply"}, "integration.apply");
    ASSERT_EQ(applied["integration"]["application"]["conflict_set_id"], nullptr) << applied.dump();
    integrated_ = applied["integration"]["application"]["result_checkpoint_id"];
    complete(integration_, integrated_, "integrated");
    acceptances_.push_back(ok({"change", "accept", c2_, "--candidate", integration_, "--actor", alice_,
                               "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                               "--rationales-not-recorded", "--idempotency-key", "accept2"},
                              "change.accept")["operation_id"]);
  }

  // c3: r3 on k1 (now behind `main`) reserves f.txt, leases it and captures
  // its Workspace.
  void open_change() {
    c3_ = change("c3");
    r3_ = start(c3_, k1_, "r3");
    ok({"intent", "reserve", "--run", r3_, "--operation", "edit", "--summary", "tidy", "--target", "api",
        "--path-scope", "f.txt", "--idempotency-key", "i3"},
       "intent.reserve");
    ok({"lease", "acquire", "--run", r3_, "--scope", "f.txt", "--ttl", "3600", "--idempotency-key", "l3"},
       "lease.acquire");
    k3_ = workspace_capture(r3_, "main.c", "int main() { return 3; }\n", "k3");
  }

  json print(const std::vector<std::string>& args, std::string_view schema) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 0) << joined(args) << "\n" << r.out << r.err;
    printed_.push_back({joined(args), json::parse(r.out, nullptr, false), schema});
    const json& envelope = printed_.back().envelope;
    return envelope.is_object() && envelope.contains("data") ? envelope["data"] : json();
  }

  // The schema the program publishes under `id`.
  json published_schema(std::string_view id) { return ok({"schema", "show", std::string(id)}, "schema.show"); }

  std::string alice_, bob_, base_, c1_, r1_, k1_, c2_, integration_, integrated_, c3_, r3_, k3_;
  std::vector<std::string> acceptances_;
  std::vector<Printed> printed_;
};

TEST_F(SessionDocuments, EveryQueryContextAndDriftDocumentValidatesAgainstThePublishedSchemas) {
  const std::string f_txt = R"({"bytes_base64":"Zi50eHQ="})";
  const std::vector<std::string> selects{
      R"({"kind":"change"})",
      R"({"kind":"change","statuses":["accepted"]})",
      R"({"kind":"run"})",
      R"({"kind":"run","statuses":["completed"],"changed_path":)" + f_txt + "}",
      R"({"kind":"checkpoint"})",
      R"({"kind":"checkpoint","run_ids":[")" + r3_ + R"("]})",
      R"({"kind":"checkpoint","checkpoint_ids":[")" + k3_ + R"("],"visibility":"all_retained"})",
      R"({"kind":"event"})",
      R"({"kind":"candidate"})",
      R"({"kind":"evidence"})",
      R"({"kind":"decision"})",
      R"({"kind":"path","path":)" + f_txt + R"(,"view":{"kind":"at","checkpoint_id":")" + k1_ + R"("}})",
      R"({"kind":"path","path":)" + f_txt + R"(,"view":{"kind":"main"}})",
      R"({"kind":"path","path":)" + f_txt + R"(,"view":{"kind":"canonical_history"}})",
      R"({"kind":"path","path":{"bytes_base64":"bWFpbi5j"},"view":{"kind":"run","run_id":")" + r3_ + R"("}})",
      R"({"kind":"canonical","name":"main","history":false})",
      R"({"kind":"canonical","name":"main","history":true})",
  };
  const std::string relations =
      R"(,"relations":["belongs_to_change","performed_by","starts_from","produced","validated_by","selected_by","parent_of"])";
  std::set<std::string> kinds;
  std::vector<json> decisions, captures;
  for (int version : {1, 2}) {
    for (const std::string& select : selects) {
      for (bool related : {false, true}) {
        const std::string selector = R"({"language":"quorl.selector","version":)" + std::to_string(version) +
                                     R"(,"at":{"kind":"current"},"select":)" + select + (related ? relations : "") +
                                     "}";
        const json result = print({"query", "select", "--selector", selector, "--limit", "100"}, kQueryResult[version]);
        if (!result.contains("items")) continue;
        EXPECT_EQ(result["page"]["next_cursor"], nullptr) << selector;
        for (const json& item : result["items"]) {
          const json& record = item["record"]["record"];
          kinds.insert(item["record"]["entity"].get<std::string>());
          if (item["record"]["entity"] == "decision") decisions.push_back(record);
          if (item["record"]["entity"] == "checkpoint")
            for (const json& capture : record["checkpoint"]["capture_records"]["items"]) captures.push_back(capture);
        }
      }
    }
  }
  // A page cut short, and the page its cursor continues.
  const std::string paged = R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},"select":{"kind":"event"}})";
  const json first = print({"query", "select", "--selector", paged, "--limit", "3"}, kQueryResult[2]);
  ASSERT_TRUE(first["page"]["next_cursor"].is_string()) << first.dump();
  print({"query", "select", "--selector", paged, "--limit", "3", "--cursor", first["page"]["next_cursor"]},
        kQueryResult[2]);

  // Line 2 came from the first acceptance; x.txt from the Integration.
  for (const auto& range : std::vector<std::vector<std::string>>{
           {"f.txt", "--lines", "2:3"}, {"f.txt", "--lines", "1:4", "--alternative-limit", "1"},
           {"x.txt", "--hunk", "0"}, {"x.txt", "--bytes", "0:1"}, {"main.c", "--lines", "1:2"}}) {
    std::vector<std::string> words{"query", "current-origin"};
    words.insert(words.end(), range.begin(), range.end());
    print(words, kCurrentOrigin);
  }

  for (const std::string& subject : {r3_, r1_, integration_}) {
    for (int version : {1, 2, 3}) {
      print({"run", "context", "--run", subject, "--document-version", std::to_string(version)}, kRunContext[version]);
    }
    print({"run", "context", "--run", subject, "--detail", "full", "--expand", "candidate,evidence"}, kRunContext[3]);
    print({"run", "drift", subject}, kDrift);
  }
  for (int version : {1, 2, 3}) {
    print({"run", "context", "--change", c3_, "--actor", bob_, "--base-checkpoint", integrated_, "--target", "api",
           "--document-version", std::to_string(version)},
          kRunContext[version]);
  }
  print({"run", "drift", r3_, "--checkpoint", k3_, "--detail-limit", "1"}, kDrift);

  // The session reached what the schemas constrain: every kind of record,
  // a decision with and one without its recorded fields, capture records,
  // and attributions carrying their decision's mutation.
  EXPECT_EQ(kinds, (std::set<std::string>{"canonical", "candidate", "change", "checkpoint", "decision", "event",
                                          "evidence", "path", "run"}));
  ASSERT_FALSE(decisions.empty());
  ASSERT_FALSE(captures.empty());
  std::size_t attributed = 0;
  for (const Printed& p : printed_) {
    const json attribution = p.envelope.value("/data/attribution"_json_pointer, json());
    attributed += p.data_schema == kCurrentOrigin && attribution.is_object() &&
                  attribution["decision"]["mutation"].is_object();
  }
  EXPECT_GE(attributed, 3u);

  // The mutation identities are the envelopes the show and list commands
  // print, the digest as its bytes.
  for (const json& decision : decisions) {
    const json shown = ok({"selection", "show", decision["acceptance_event_id"]}, "selection.show");
    EXPECT_EQ(decision["mutation"], envelope_form_mutation(shown["mutation"])) << decision.dump();
  }
  std::map<std::string, json> listed;
  const json checkpoints = ok({"checkpoint", "list"}, "checkpoint.list");
  for (const json& entry : checkpoints["checkpoints"]) {
    for (json capture : entry["capture_records"]) {
      capture["mutation"] = envelope_form_mutation(capture["mutation"]);
      listed[capture["capture_event_id"]] = capture;
    }
  }
  EXPECT_EQ(listed.size(), 2u);
  for (const json& capture : captures) EXPECT_EQ(capture, listed[capture["capture_event_id"]]);

  std::map<std::string_view, json> schemas;
  for (const Printed& p : printed_) schemas.emplace(p.data_schema, json());
  schemas.emplace(kEnvelope, json());
  for (auto& [id, schema] : schemas) schema = published_schema(id);
  std::vector<test::ValidatorCase> cases;
  std::vector<std::string> names;
  for (const Printed& p : printed_) {
    ASSERT_TRUE(p.envelope.is_object()) << p.command_line;
    cases.push_back({schemas[kEnvelope], p.envelope});
    names.push_back(p.command_line + " (envelope)");
    cases.push_back({schemas[p.data_schema], p.envelope.value("data", json())});
    names.push_back(p.command_line + " (" + std::string(p.data_schema) + ")");
  }
  test::expect_every_case_valid(cases, names);
}

}  // namespace session_documents_test
}  // namespace
}  // namespace quorl::cli::command_test
