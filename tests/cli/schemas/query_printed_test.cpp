// The selectors `query select` reads and the results it prints, driven
// through the real program, validate against the published selector and
// result schemas of their version.
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_printed_test {

// Adds nothing to the fixture and just gives the suite its own name. The test works through the
// fixture's repository root and the helpers that run commands in it.
class PrintedQueryDocuments : public RepositoryCommandTest {};

// Whether a result carries the mutation identity of a decision or of a
// Checkpoint's capture record, the members printed in the envelope form.
bool carries_record_mutation(const json& data) {
  // One carrying item is enough, so the answer is about the result as a whole; an empty items list
  // gives false.
  bool carries = false;
  for (const json& item : data["items"]) {
    // The outer record pairs an entity name with a body, and the inner record is that body.
    const json& record = item["record"]["record"];
    const std::string entity = item["record"]["entity"];
    // The entity is tested before the member is looked up, because operator[] on a const json
    // requires the key to exist and bodies of other entities need not have it.
    carries = carries || (entity == "decision" && record["mutation"].is_object()) ||
              (entity == "checkpoint" && !record["checkpoint"]["capture_records"]["items"].empty());
  }
  return carries;
}

// Builds one history by running commands, each taking IDs that earlier ones returned, then queries
// it in many forms. The first Run is completed as a Candidate and accepted, which gives the
// decision selection something to print.
TEST_F(PrintedQueryDocuments, SelectorsAndResultsOfBothVersionsValidate) {
  const std::string actor =
      ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
          ["actor_id"];
  const std::string base = create_checkpoint(root_, "base");
  const std::string change =
      ok({"change", "create", "--actor", actor, "--intent", "x", "--idempotency-key", "c"}, "change.create")
          ["change_id"];
  const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                 "--idempotency-key", "r"},
                                "run.start")["run_id"];
  // Written after the base capture and before the next one, so the result Checkpoint holds this
  // text.
  write_file(root_ + "/main.c", "int main() { return 1; }\n");
  const std::string result =
      ok({"checkpoint", "create", "--parent", base, "--idempotency-key", "result"}, "checkpoint.create")
          ["checkpoint_id"];
  ok({"run", "complete", run_id, "--checkpoint", result, "--candidate", "--idempotency-key", "done"}, "run.complete");
  ok({"change", "accept", change, "--candidate", run_id, "--actor", actor, "--evaluated-not-recorded",
      "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
      "accept"},
     "change.accept");

  // A Workspace capture, whose Checkpoint carries a capture record.
  const std::string later =
      ok({"change", "create", "--actor", actor, "--intent", "y", "--idempotency-key", "c2"}, "change.create")
          ["change_id"];
  const std::string active = ok({"run", "start", "--change", later, "--actor", actor, "--base-checkpoint", result,
                                 "--idempotency-key", "r2"},
                                "run.start")["run_id"];
  const std::string workspace =
      ok({"workspace", "create", "--run", active, "--idempotency-key", "ws"}, "workspace.create")["workspace_id"];
  // The file goes under the Workspace's own root, not the repository's, because the capture below
  // names the Workspace and no parent.
  write_file(root_ + "/.quorl/workspaces/" + workspace + "/root/new.txt", "new\n");
  const std::string captured =
      ok({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "cap"}, "checkpoint.create")
          ["checkpoint_id"];

  // A bare member without braces, so that it can be spliced into a selector after a comma.
  const std::string all_relations =
      R"("relations":["belongs_to_change","performed_by","starts_from","produced","validated_by","selected_by","parent_of"])";
  // Nine kinds in twelve selections: checkpoint appears three times and path twice, to reach their
  // different filters and views.
  const std::vector<std::string> selects{
      R"({"kind":"change"})",
      R"({"kind":"run","statuses":["completed"],"changed_path":{"bytes_base64":"bWFpbi5j"}})",
      R"({"kind":"checkpoint"})",
      R"({"kind":"checkpoint","checkpoint_ids":[")" + base + R"("],"visibility":"all_retained"})",
      R"({"kind":"checkpoint","checkpoint_ids":[")" + captured + R"("]})",
      R"({"kind":"event"})",
      R"({"kind":"candidate"})",
      R"({"kind":"evidence"})",
      R"({"kind":"decision"})",
      R"({"kind":"path","path":{"bytes_base64":"bWFpbi5j"},"view":{"kind":"at","checkpoint_id":")" + result +
          R"("}})",
      R"({"kind":"path","path":{"bytes_base64":"bWFpbi5j"},"view":{"kind":"run","run_id":")" + run_id + R"("}})",
      R"({"kind":"canonical","name":"main","history":true})",
  };
  const json selector_v1 = *schemas::schema_document("urn:quorl:schema:query-selector:v1");
  const json selector_v2 = *schemas::schema_document("urn:quorl:schema:query-selector:v2");
  const json result_v1 = *schemas::schema_document("urn:quorl:schema:query-result:v1");
  const json result_v2 = *schemas::schema_document("urn:quorl:schema:query-result:v2");
  const json envelope = *schemas::schema_document("machine-envelope");
  // The two lists run in step: each document pushed to cases has its label pushed to names, so a
  // failure can be traced to its selector.
  std::vector<test::ValidatorCase> cases;
  std::vector<std::string> names;
  std::size_t items = 0;
  int carrying = 0;
  // Two versions, twelve selections and two relation settings make 48 queries, and three documents
  // from each make 144 cases.
  for (int version : {1, 2}) {
    for (const std::string& select : selects) {
      for (bool relations : {false, true}) {
        const std::string selector = R"({"language":"quorl.selector","version":)" + std::to_string(version) +
                                     R"(,"at":{"kind":"current"},"select":)" + select +
                                     (relations ? "," + all_relations : "") + "}";
        // The limit matches the 100 items that the result schema admits on a page.
        const auto r = run({"query", "select", "--selector", selector, "--limit", "100"});
        // A failed command ends the test here, before its output is parsed as a result.
        ASSERT_EQ(r.exit_status, 0) << selector << r.out << r.err;
        const json printed = json::parse(r.out);
        cases.push_back({version == 1 ? selector_v1 : selector_v2, json::parse(selector)});
        names.push_back(selector + " (selector)");
        cases.push_back({envelope, printed});
        names.push_back(selector + " (envelope)");
        items += printed["data"]["items"].size();
        // The bool adds 0 or 1, so this counts queries and not items: three selections over four
        // combinations give 12.
        carrying += carries_record_mutation(printed["data"]);
        // The envelope case judges the whole printed document, while this one judges the data
        // member alone against the schema of the version asked for.
        cases.push_back({version == 1 ? result_v1 : result_v2, printed["data"]});
        names.push_back(selector + " (result)");
      }
    }
  }
  // At both versions, with and without relations: the decisions, every
  // visible Checkpoint (the captured one among them) and the captured
  // Checkpoint by its ID.
  EXPECT_EQ(carrying, 12);
  // Every entity kind returned something to judge.
  EXPECT_GE(items, 4 * selects.size());
  test::expect_every_case_valid(cases, names);
}

}  // namespace query_printed_test
}  // namespace
}  // namespace quorl::cli::command_test
