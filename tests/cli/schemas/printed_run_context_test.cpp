// The run context and drift documents the program prints, driven through the
// real program over a history that fills every section, validate against
// their published schemas: every envelope against the machine envelope, every
// data object against the schema of its version.
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"
#include "repository/repository.hpp"
#include "schemas/catalog.hpp"
#include "working_copy/storage.hpp"

namespace quorl::cli::command_test {
namespace {
namespace printed_run_context_test {

// The schema is not optional here, because each recorded command is expected to succeed and to
// print data.
struct Printed {
  std::string command_line;
  json envelope;
  // A view, not a copy: the names passed in are string literals, which live as long as the
  // program.
  std::string_view data_schema;
};

// The subject Run declared a target, a path scope and a tag and leased
// src/main.c; a sibling Run of its Change completed as a Candidate with
// Evidence on its result; a failed Run gave a reason; a Run of another
// Change reserved the same target in other letters and leased src/**; the
// subject's Workspace holds a capture cut off after its Event.
class PrintedRunContext : public RepositoryCommandTest {
 protected:
  // Builds the history in an order that matters: each step uses IDs from earlier ones, and the
  // root's files are edited between the checkpoints that capture them.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    change_ = ok({"change", "create", "--actor", actor_, "--intent", "parser", "--idempotency-key", "c1"},
                 "change.create")["change_id"];
    other_change_ = ok({"change", "create", "--actor", actor_, "--intent", "docs", "--idempotency-key", "c2"},
                       "change.create")["change_id"];
    base_ = create_checkpoint(root_, "base");
    // The root is attached while it still matches the base, so the edits made below count as local
    // changes against that record.
    attach_root_to(base_);
    subject_ = start(change_, "r1");
    // The target is spelled "api" here and "API" in the other Change's reservation, so an overlap
    // between them depends on ignoring case.
    ok({"intent", "reserve", "--run", subject_, "--operation", "edit", "--summary", "parser work", "--target", "api",
        "--path-scope", "src/**", "--tag", "parser", "--idempotency-key", "i1"},
       "intent.reserve");
    ok({"lease", "acquire", "--run", subject_, "--scope", "src/main.c", "--ttl", "3600", "--idempotency-key", "l1"},
       "lease.acquire");
    sibling_ = start(change_, "r2");
    write_file(root_ + "/main.c", "int main() { return 1; }\n");
    result_ = ok({"checkpoint", "create", "--parent", base_, "--idempotency-key", "result"},
                 "checkpoint.create")["checkpoint_id"];
    // Evidence names both the Run and its result checkpoint, so the checkpoint has to be created
    // first.
    ok({"evidence", "attach", "--actor", actor_, "--run", sibling_, "--checkpoint", result_, "--type", "test",
        "--result", "pass", "--idempotency-key", "e1"},
       "evidence.attach");
    ok({"run", "complete", sibling_, "--checkpoint", result_, "--candidate", "--idempotency-key", "done"},
       "run.complete");
    const std::string failed = start(change_, "r4");
    // A reason of 300 characters gives the context a long text to shorten. The test later looks
    // for a Run that carries a preview of it.
    ok({"run", "fail", failed, "--checkpoint", result_, "--reason", std::string(300, 'x'), "--idempotency-key", "fail"},
       "run.fail");
    const std::string other = start(other_change_, "r3");
    ok({"intent", "reserve", "--run", other, "--operation", "edit", "--summary", "docs", "--target", "API",
        "--idempotency-key", "i3"},
       "intent.reserve");
    ok({"lease", "acquire", "--run", other, "--scope", "src/**", "--ttl", "3600", "--idempotency-key", "l3"},
       "lease.acquire");
    const std::string workspace =
        ok({"workspace", "create", "--run", subject_, "--idempotency-key", "ws"}, "workspace.create")["workspace_id"];
    const std::string container = root_ + "/.quorl/workspaces/" + workspace;
    // The workspace's record is saved before the capture and written back after it. The capture's
    // Event then stays in the history while the record is the one from before, as if the process
    // had stopped between the two.
    const std::string record = read_file(container + "/record");
    write_file(container + "/root/main.c", "int main() { return 2; }\n");
    ok({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "cap"}, "checkpoint.create");
    write_file(container + "/record", record);
    // The repository root differs from what it last applied.
    write_file(root_ + "/notes.txt", "local\n");
  }

  // Registers the repository root as a working copy of `checkpoint`.
  void attach_root_to(const std::string& checkpoint) const {
    // A fatal assertion leaves only this function. SetUp would go on after a failure here, with
    // the failure already recorded.
    auto repo = repository::Repository::open(root_);
    ASSERT_TRUE(repo) << repo.error().message();
    const auto published =
        working_copy::publish_initial_record(*repo, repo->control_dir, {*id::ObjectId::parse(checkpoint), {}});
    ASSERT_TRUE(published) << published.error().message();
  }

  // Every Run of this history starts from base_. The key is used as given, so each caller passes
  // one of its own.
  std::string start(const std::string& change, const std::string& key) {
    return ok(
        {"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_, "--idempotency-key", key},
        "run.start")["run_id"];
  }

  // Runs a command that must exit with 0 and keeps its envelope. Output that is not JSON is stored
  // as a discarded value and stops the test later, when each envelope is required to be an object.
  void print(const std::vector<std::string>& args, std::string_view schema) {
    const auto r = run(args);
    std::string line;
    for (const auto& word : args) line += word + " ";
    EXPECT_EQ(r.exit_status, 0) << line << r.out << r.err;
    printed_.push_back({line, json::parse(r.out, nullptr, false), schema});
  }

  std::string actor_, change_, other_change_, base_, subject_, sibling_, result_;
  // The test reads entries by fixed position, so the order of the print() calls is part of what it
  // relies on.
  std::vector<Printed> printed_;
};

// Prints sixteen documents, numbered from 0: eight contexts of the subject, three without a Run,
// two after the acceptance and three drift reports. Adding or moving a call means adjusting the
// positions used in the checks below.
TEST_F(PrintedRunContext, EveryVersionDetailAndExpansionValidates) {
  constexpr std::string_view v1 = "urn:quorl:schema:run-context:v1";
  constexpr std::string_view v2 = "urn:quorl:schema:run-context:v2";
  constexpr std::string_view v3 = "urn:quorl:schema:run-context:v3";
  // Names no document version. Printed as it stands it is judged against v3, which pins the
  // default version as well.
  const std::vector<std::string> context{"run", "context", "--run", subject_};
  // Returns a fresh copy of the base command with more words appended, so the options of one call
  // do not leak into the next.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = context;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  print(with({"--document-version", "1"}), v1);
  print(with({"--document-version", "2"}), v2);
  print(with({"--document-version", "2", "--expand", "candidate"}), v2);
  print(with({"--document-version", "2", "--expand", "evidence", "--detail", "full"}), v2);
  print(with({"--document-version", "2", "--expand", "evidence", "--expand", "candidate"}), v2);
  print(context, v3);
  print(with({"--detail", "full", "--expand", "candidate", "--expand", "evidence"}), v3);
  print(with({"--attempt-limit", "1", "--overlap-limit", "1"}), v3);
  // Gives a Change, an actor, a base and a target in place of a Run, so the context is asked for
  // without naming one.
  const std::vector<std::string> prospective{"run",  "context",           "--change", other_change_, "--actor",
                                             actor_, "--base-checkpoint", base_,      "--target",    "api"};
  for (const auto& [version, schema] : {std::pair{"1", v1}, std::pair{"2", v2}, std::pair{"3", v3}}) {
    std::vector<std::string> words = prospective;
    words.insert(words.end(), {"--document-version", version});
    print(words, schema);
  }
  // Canonical main moved past the base.
  ok({"change", "accept", change_, "--candidate", sibling_, "--actor", actor_, "--evaluated-not-recorded",
      "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key", "accept"},
     "change.accept");
  // Entry 11. The same commands as before the acceptance, now with a main that has moved, so the
  // base is no longer the newest state.
  print(with({"--document-version", "1"}), v1);
  print(context, v3);

  print({"run", "drift", subject_}, "drift-report");
  // Entry 14. The limit of 1 is there to make the report cut its list, which the last checks rely
  // on.
  print({"run", "drift", subject_, "--checkpoint", base_, "--detail-limit", "1"}, "drift-report");
  print({"run", "drift", sibling_, "--detail-limit", "1"}, "drift-report");

  const json envelope_schema = *schemas::schema_document("machine-envelope");
  std::vector<test::ValidatorCase> cases;
  std::vector<std::string> names;
  for (const Printed& p : printed_) {
    // Fatal on purpose: reading a member with value() from something that is not an object would
    // throw.
    ASSERT_TRUE(p.envelope.is_object()) << p.command_line;
    cases.push_back({envelope_schema, p.envelope});
    names.push_back(p.command_line + "(envelope)");
    cases.push_back({*schemas::schema_document(p.data_schema), p.envelope.value("data", json())});
    names.push_back(p.command_line + "(" + std::string(p.data_schema) + ")");
  }
  // The history filled the sections the schemas constrain most.
  const json& full = printed_[6].envelope["data"];
  // SetUp started three Runs besides the subject: the sibling, the failed one and the one of the
  // other Change. The size is fatal because the section would otherwise be too thin to test the
  // schema.
  ASSERT_GE(full["relevant_runs"]["runs"].size(), 3u);
  EXPECT_EQ(full["projection"]["detail"], "full");
  EXPECT_NE(printed_[5].envelope["data"]["recovery"]["workspace"], nullptr);
  // After the root was attached to base_, SetUp rewrote main.c and added notes.txt, so the working
  // copy must be reported as changed.
  EXPECT_EQ(printed_[5].envelope["data"]["recovery"]["working_copy"]["source_state"], "dirty");
  bool summary_with_reason = false;
  for (const json& run : printed_[5].envelope["data"]["relevant_runs"]["runs"]) {
    // One Run with a preview is enough. The flag stays true once set, whatever the order of the
    // Runs.
    summary_with_reason = summary_with_reason || run["run"].contains("reason_preview");
  }
  EXPECT_TRUE(summary_with_reason);
  EXPECT_FALSE(printed_[5].envelope["data"]["coordination"]["lease_overlaps"].empty());
  EXPECT_FALSE(printed_[5].envelope["data"]["coordination"]["intent_overlaps"].empty());

  // Entry 12 was printed after the sibling was accepted. Its result was created with base_ as
  // parent, so the base is now behind main.
  EXPECT_EQ(printed_[12].envelope["data"]["base_state"]["relation"], "ancestor_of_main");
  EXPECT_FALSE(printed_[5].envelope["data"]["recovery"]["working_copy"]["changes"].empty());
  const json& cut = printed_[14].envelope["data"]["unmatched_path_declarations"];
  EXPECT_EQ(cut["truncated"], true);
  // A cut list must also say how to go on, so truncation without a continuation fails here.
  EXPECT_FALSE(cut["continuation"].empty());
  test::expect_every_case_valid(cases, names);
}

}  // namespace printed_run_context_test
}  // namespace
}  // namespace quorl::cli::command_test
