// `qz actor`, `change`, `run` and `evidence` end to end through the real
// program: the road a new user walks, every mutation answered again from
// history under its key, a changed request under a used key refused, the
// state refusals with their exact codes and messages, and the shows and
// lists in both output modes agreeing with what the mutations returned.
#include <gtest/gtest.h>

#include <set>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {
namespace {
namespace lifecycle_test {

// The document a mutation returned, less the operation metadata it adds.
json domain_of(json document) {
  document.erase("operation_id");
  document.erase("replayed");
  return document;
}

class LifecycleCommand : public RepositoryCommandTest {
 protected:
  // The human text of a successful command, without its final newline.
  std::string human(std::vector<std::string> args) const {
    args.insert(args.begin(), "--human");
    const std::string text = human_text(run(args));
    EXPECT_FALSE(text.empty());
    return text;
  }

  std::string register_actor(const std::string& key, const std::string& name = "builder") const {
    return ok({"actor", "register", "--type", "agent", "--name", name, "--idempotency-key", key}, "actor.register")
        .value("actor_id", "");
  }

  std::string create_change(const std::string& actor, const std::string& key,
                            const std::string& intent = "Make it faster") const {
    return ok({"change", "create", "--actor", actor, "--intent", intent, "--idempotency-key", key}, "change.create")
        .value("change_id", "");
  }

  std::string start_run(const std::string& change, const std::string& actor, const std::string& base,
                        const std::string& key) const {
    return ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--idempotency-key",
               key},
              "run.start")
        .value("run_id", "");
  }

  // Captures the root again as a child of `parent`.
  std::string child_checkpoint(const std::string& parent, const std::string& key) const {
    return success_data(run({"checkpoint", "create", "--parent", parent, "--idempotency-key", key}),
                        "checkpoint.create")
        .value("checkpoint_id", "");
  }
};

TEST_F(LifecycleCommand, TheRoadOfANewUserInBothOutputModes) {
  // init, then an Actor, a base Checkpoint, a Change and a Run on it.
  const json actor_doc =
      ok({"actor", "register", "--type", "agent", "--name", "builder", "--system", "ci", "--idempotency-key", "boot"},
         "actor.register");
  const std::string actor = actor_doc["actor_id"];
  EXPECT_EQ(actor_doc["operation_id"], actor_doc["registration_event_id"]);
  EXPECT_EQ(actor_doc["replayed"], false);
  EXPECT_EQ(actor_doc["model"], nullptr);
  EXPECT_EQ(actor_doc["system"], "ci");

  const std::string base = create_checkpoint(root_, "base");
  const json change_doc =
      ok({"change", "create", "--actor", actor, "--intent", "Say \"hi\"\tloudly", "--idempotency-key", "change-1"},
         "change.create");
  const std::string change = change_doc["change_id"];
  EXPECT_EQ(change_doc["status"], "open");
  EXPECT_EQ(change_doc["operation_id"], change_doc["created_event_id"]);

  const json run_doc = ok(
      {"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--idempotency-key", "run-1"},
      "run.start");
  const std::string run_id = run_doc["run_id"];
  EXPECT_EQ(run_doc["status"], "active");
  EXPECT_EQ(run_doc["mode"], "normal");
  EXPECT_EQ(run_doc["base_checkpoint_id"], base);
  EXPECT_EQ(run_doc["terminal_event_id"], nullptr);

  // The work, its Checkpoint, Evidence about it with an artifact from a file.
  write_file(root_ + "/main.c", "int main() { return 0; }\n");
  const std::string result = child_checkpoint(base, "work");
  write_file(dir() + "/test.log", "ok 1\n");
  const json attached =
      ok({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", result, "--type", "test", "--result",
          "pass", "--command", "make check", "--artifact", dir() + "/test.log", "--idempotency-key", "evidence-1"},
         "evidence.attach");
  const json evidence = attached["evidence"];
  EXPECT_EQ(attached["artifact"]["artifact_id"], evidence["artifact_id"]);
  EXPECT_EQ(attached["artifact"]["canonical_bytes"], 5);
  EXPECT_EQ(attached["artifact"]["deduplicated"], false);
  EXPECT_EQ(attached["operation_id"], evidence["attachment_event_id"]);
  EXPECT_EQ(evidence["change_id"], change);
  EXPECT_EQ(evidence["command"], "make check");

  const json completed = ok(
      {"run", "complete", run_id, "--checkpoint", result, "--candidate", "--idempotency-key", "done"}, "run.complete");
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_EQ(completed["candidate"], true);
  EXPECT_EQ(completed["result_checkpoint_id"], result);
  EXPECT_EQ(completed["operation_id"], completed["terminal_event_id"]);

  // Shows give the records the mutations described.
  EXPECT_EQ(ok({"actor", "show", actor}, "actor.show"), domain_of(actor_doc));
  const json change_now = ok({"change", "show", change}, "change.show");
  json expected_change = domain_of(change_doc);
  expected_change["status"] = "active";  // a Run has started on it since
  EXPECT_EQ(change_now, expected_change);
  EXPECT_EQ(ok({"run", "show", run_id}, "run.show"), domain_of(completed));
  EXPECT_EQ(ok({"evidence", "show", evidence["evidence_id"]}, "evidence.show"), evidence);

  // Lists hold them.
  EXPECT_EQ(ok({"change", "list"}, "change.list"), json({{"changes", {change_now}}}));
  EXPECT_EQ(ok({"evidence", "list"}, "evidence.list"), json({{"evidence", {evidence}},
                                                             {"filters",
                                                              {{"change_id", nullptr},
                                                               {"checkpoint_id", nullptr},
                                                               {"producer_actor_id", nullptr},
                                                               {"result", nullptr},
                                                               {"run_id", nullptr},
                                                               {"type", nullptr}}}}));

  // Human text: the mutations print the ID alone, the shows their lines.
  EXPECT_EQ(
      human({"change", "create", "--actor", actor, "--intent", "Say \"hi\"\tloudly", "--idempotency-key", "change-1"}),
      change);
  EXPECT_EQ(human({"actor", "show", actor}),
            "Actor " + actor + "\ntype: \"agent\"\nname: \"builder\"\nsystem: \"ci\"\nmodel: null\nprincipal: null" +
                "\nregistered: " + time_text(actor_doc["registered_at"]) +
                "\nregistration event: " + actor_doc["registration_event_id"].get<std::string>());
  EXPECT_EQ(human({"change", "show", change}),
            "Change " + change + "\nstatus: active\ncreator: " + actor +
                "\ncreated: " + time_text(change_doc["created_at"]) +
                "\ncreation event: " + change_doc["created_event_id"].get<std::string>() +
                "\nintent: \"Say \\\"hi\\\"\\tloudly\"\ndecided: null\ndecision event: null\ndecision actor: null" +
                "\naccepted candidate: null\nsuccessor change: null\ndecision reason: null");
  EXPECT_EQ(human({"change", "list"}), change + " | active | \"Say \\\"hi\\\"\\tloudly\"");
  EXPECT_EQ(human({"run", "show", run_id}),
            "Run " + run_id + "\nstatus: completed\nmode: normal\ncandidate: true\nchange: " + change +
                "\nactor: " + actor + "\nbase checkpoint: " + base + "\nresult checkpoint: " + result +
                "\nreason: null\nstarted: " + time_text(completed["started_at"]) +
                "\nfinished: " + time_text(completed["finished_at"]) +
                "\nstart event: " + completed["started_event_id"].get<std::string>() +
                "\nterminal event: " + completed["terminal_event_id"].get<std::string>());
  const std::string run_line = run_id + " | completed | normal | candidate=true | change=" + change +
                               " | actor=" + actor + " | result=" + result + " | reason=null";
  EXPECT_EQ(human({"run", "list"}), run_line);
  EXPECT_EQ(human({"run", "list", "--detail", "summary"}), run_line);
  const std::string evidence_line =
      evidence["evidence_id"].get<std::string>() + " | \"test\"/\"pass\" | checkpoint=" + result + " | run=" + run_id +
      " | producer=" + actor + " | artifact=" + evidence["artifact_id"].get<std::string>();
  EXPECT_EQ(human({"evidence", "list"}), evidence_line);
  EXPECT_EQ(human({"evidence", "list", "--detail", "summary", "--count"}), evidence_line + "\nmatched: 1");
  EXPECT_EQ(human({"evidence", "show", evidence["evidence_id"]}),
            "Evidence " + evidence["evidence_id"].get<std::string>() + "\nproducer: " + actor + "\nchange: " + change +
                "\nrun: " + run_id + "\ncheckpoint: " + result + "\ntype: \"test\"\nresult: \"pass\"" +
                "\ncommand: \"make check\"\nartifact: " + evidence["artifact_id"].get<std::string>() +
                "\nattached: " + time_text(evidence["attached_at"]) +
                "\nattachment event: " + evidence["attachment_event_id"].get<std::string>());

  // The summary rows of a Run carry the summary form, with no reason key.
  const json run_rows = ok({"run", "list", "--detail", "summary"}, "run.list");
  json expected_row = domain_of(completed);
  expected_row.erase("reason");
  EXPECT_EQ(run_rows, json({{"projection", {{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}},
                            {"runs", {expected_row}}}));
}

TEST_F(LifecycleCommand, TheRoadEndsWithAnAcceptanceThatMovesMain) {
  const std::string actor = register_actor("boot");
  const std::string base = create_checkpoint(root_, "base");
  const std::string change = create_change(actor, "change-1");
  const std::string run_id = start_run(change, actor, base, "run-1");
  write_file(root_ + "/main.c", "int main() { return 0; }\n");
  const std::string result = child_checkpoint(base, "work");
  const std::string evidence =
      ok({"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", result, "--type", "test",
          "--result", "pass", "--idempotency-key", "evidence-1"},
         "evidence.attach")["evidence"]["evidence_id"];
  ok({"run", "complete", run_id, "--checkpoint", result, "--candidate", "--idempotency-key", "done"}, "run.complete");

  const std::vector<std::string> accept = {"change", "accept", change, "--candidate", run_id, "--actor", actor,
                                           "--evaluated-candidate", run_id, "--criterion", "tests-pass",
                                           "--used-evidence", evidence, "--rationales-not-recorded",
                                           "--idempotency-key", "accept-1"};
  const json accepted = ok(accept, "change.accept");
  EXPECT_TRUE(quorl::test::shape::matches(accepted, quorl::test::shapes::change_acceptance()));
  const std::string operation = accepted["operation_id"];
  EXPECT_EQ(accepted["replayed"], false);
  EXPECT_EQ(accepted["canonical_ref"],
            json({{"accepted_change_id", change},
                  {"candidate_run_id", run_id},
                  {"decision_actor_id", actor},
                  {"name", "main"},
                  {"target_checkpoint_id", result},
                  {"update_event_id", operation},
                  {"updated_at", accepted["selection"]["accepted_at"]}}));
  EXPECT_EQ(accepted["change"], ok({"change", "show", change}, "change.show"));
  EXPECT_EQ(accepted["change"]["status"], "accepted");
  EXPECT_EQ(accepted["change"]["accepted_candidate_run_id"], run_id);
  EXPECT_EQ(accepted["change"]["decision_event_id"], operation);
  EXPECT_EQ(accepted["candidate"]["status"], "accepted");
  EXPECT_EQ(accepted["candidate"]["canonical"], true);
  EXPECT_EQ(accepted["candidate"]["evidence_ids"], json::array({evidence}));
  EXPECT_EQ(accepted["candidate"]["decision_event_id"], operation);
  const json selection = accepted["selection"];
  EXPECT_EQ(selection["acceptance_event_id"], operation);
  EXPECT_EQ(selection["previous_main_event_id"], nullptr);
  EXPECT_EQ(selection["target_checkpoint_id"], result);
  EXPECT_EQ(selection["observed_candidates"], json({{"items", {run_id}}, {"reason", nullptr}, {"state", "recorded"}}));
  EXPECT_EQ(selection["criteria"], json({{"items", {"tests-pass"}}, {"reason", nullptr}, {"state", "recorded"}}));
  EXPECT_EQ(selection["evidence"]["items"], json::array({evidence}));
  EXPECT_EQ(selection["rationales"], json({{"items", json::array()}, {"reason", nullptr}, {"state", "not_recorded"}}));
  EXPECT_EQ(selection["mutation"]["idempotency_key"], "accept-1");
  EXPECT_EQ(selection["mutation"]["actor_id"], actor);

  // The decided Change takes no other decision.
  const json refused = failure_error(
      run({"change", "reject", change, "--actor", actor, "--idempotency-key", "late"}), "change.reject");
  EXPECT_EQ(refused["code"], "CHANGE_ALREADY_TERMINAL");
  EXPECT_EQ(refused["message"], "Change " + change + " is already terminal with status accepted");

  // The same request again is answered from history with the same operation.
  json again = ok(accept, "change.accept");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], operation);
  again["replayed"] = false;
  EXPECT_EQ(again, accepted);
  EXPECT_EQ(human(accept), change);

  // Another Change whose Candidate does not build on `main` cannot move it.
  const std::string other = create_change(actor, "change-2", "Another objective");
  const std::string other_run = start_run(other, actor, base, "run-2");
  write_file(root_ + "/main.c", "int main() { return 2; }\n");
  const std::string sideways = child_checkpoint(base, "sideways");
  ok({"run", "complete", other_run, "--checkpoint", sideways, "--candidate", "--idempotency-key", "done-2"},
     "run.complete");
  const json conflict = failure_error(
      run({"change", "accept", other, "--candidate", other_run, "--actor", actor, "--evaluated-not-recorded",
           "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
           "accept-2"}),
      "change.accept");
  EXPECT_EQ(conflict["code"], "REF_UPDATE_CONFLICT");
  EXPECT_EQ(conflict["details"]["current_event_id"], operation);

  // One that builds on it moves `main` on; every declaration not recorded.
  const std::string third = create_change(actor, "change-3", "Build on it");
  const std::string third_run = start_run(third, actor, result, "run-3");
  write_file(root_ + "/main.c", "int main() { return 3; }\n");
  const std::string onward = child_checkpoint(result, "onward");
  ok({"run", "complete", third_run, "--checkpoint", onward, "--candidate", "--idempotency-key", "done-3"},
     "run.complete");
  const json moved = ok({"change", "accept", third, "--candidate", third_run, "--actor", actor,
                         "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                         "--rationales-not-recorded", "--idempotency-key", "accept-3"},
                        "change.accept");
  EXPECT_TRUE(quorl::test::shape::matches(moved, quorl::test::shapes::change_acceptance()));
  EXPECT_EQ(moved["selection"]["previous_main_event_id"], operation);
  EXPECT_EQ(moved["canonical_ref"]["target_checkpoint_id"], onward);
  for (const char* field : {"evaluated_candidates", "criteria", "evidence", "rationales"})
    EXPECT_EQ(moved["selection"][field], json({{"items", json::array()}, {"reason", nullptr}, {"state", "not_recorded"}}))
        << field;
  EXPECT_EQ(moved["selection"]["observed_candidates"]["items"], json::array({third_run}));

  // The first acceptance, asked again, is still the decision it was.
  EXPECT_EQ(ok(accept, "change.accept")["canonical_ref"], accepted["canonical_ref"]);
}

TEST_F(LifecycleCommand, EveryMutationAnswersItsKeyAgainAndRefusesAnotherRequestUnderIt) {
  const std::string actor = register_actor("boot");
  const std::string base = create_checkpoint(root_, "base");
  const std::string change = create_change(actor, "c");
  const std::string other = create_change(actor, "c2", "Another objective");
  const std::string run_id = start_run(change, actor, base, "r");
  const std::string failing = start_run(change, actor, base, "r2");
  write_file(root_ + "/main.c", "changed\n");
  const std::string result = child_checkpoint(base, "work");

  struct Row {
    std::string name;
    std::vector<std::string> first;     // the request
    std::vector<std::string> conflict;  // another request under the same key
    std::string command;
    std::string stdin_bytes;
  };
  const std::vector<Row> rows = {
      {"register",
       {"actor", "register", "--type", "agent", "--name", "reviewer", "--idempotency-key", "second"},
       {"actor", "register", "--type", "agent", "--name", "renamed", "--idempotency-key", "second"},
       "actor.register",
       ""},
      {"create",
       {"change", "create", "--actor", actor, "--intent", "Make it faster", "--idempotency-key", "c3"},
       {"change", "create", "--actor", actor, "--intent", "Make it slower", "--idempotency-key", "c3"},
       "change.create",
       ""},
      {"start",
       {"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--idempotency-key", "r3"},
       {"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--mode", "speculative",
        "--idempotency-key", "r3"},
       "run.start",
       ""},
      {"attach",
       {"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", result, "--type", "lint", "--result",
        "pass", "--artifact", "-", "--idempotency-key", "e"},
       {"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", result, "--type", "lint", "--result",
        "fail", "--artifact", "-", "--idempotency-key", "e"},
       "evidence.attach",
       "lint output\n"},
      {"complete",
       {"run", "complete", run_id, "--checkpoint", result, "--idempotency-key", "done"},
       {"run", "complete", run_id, "--checkpoint", base, "--idempotency-key", "done"},
       "run.complete",
       ""},
      {"fail",
       {"run", "fail", failing, "--reason", "tests \xe2\x80\xae red", "--idempotency-key", "failed"},
       {"run", "fail", failing, "--reason", "tests green", "--idempotency-key", "failed"},
       "run.fail",
       ""},
      {"supersede",
       {"change", "supersede", other, "--by", change, "--actor", actor, "--reason", "folded in", "--idempotency-key",
        "s"},
       {"change", "supersede", other, "--by", change, "--actor", actor, "--idempotency-key", "s"},
       "change.supersede",
       ""},
      {"reject",
       {"change", "reject", change, "--actor", actor, "--reason", "not now", "--idempotency-key", "no"},
       {"change", "reject", change, "--actor", actor, "--reason", "never", "--idempotency-key", "no"},
       "change.reject",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto input = [&]() -> std::optional<std::string> {
      if (row.stdin_bytes.empty()) return std::nullopt;
      return row.stdin_bytes;
    };
    json first = success_data(run(row.first, input()), row.command);
    ASSERT_EQ(first["replayed"], false);
    json again = success_data(run(row.first, input()), row.command);
    EXPECT_EQ(again["replayed"], true);
    // A retry is the same document, but for the flag and, for Evidence, the
    // store's report: the artifact is found stored this time.
    again["replayed"] = false;
    if (row.command == "evidence.attach") {
      EXPECT_EQ(again["artifact"]["deduplicated"], true);
      again["artifact"]["deduplicated"] = false;
    }
    EXPECT_EQ(again, first);

    const json error = failure_error(run(row.conflict, input()), row.command);
    EXPECT_EQ(error["code"], "IDEMPOTENCY_KEY_CONFLICT");
    if (row.command == "actor.register") {
      EXPECT_EQ(error["message"],
                "repository-scoped idempotency key `second` was already used for a different request");
    } else {
      EXPECT_EQ(error["message"], "idempotency key `" + row.first.back() + "` for Actor " + actor +
                                      " was already used for a different request");
    }
  }

  // A human failure line names the key with its controls escaped.
  const std::string bidi_key = "k\xe2\x80\xae\xc2\x85x";
  ok({"change", "create", "--actor", actor, "--intent", "one", "--idempotency-key", bidi_key}, "change.create");
  const auto refused =
      run({"--human", "change", "create", "--actor", actor, "--intent", "two", "--idempotency-key", bidi_key});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error [IDEMPOTENCY_KEY_CONFLICT]: idempotency key `k\\u{202e}\\u{85}x` for Actor " + actor +
                             " was already used for a different request\n");

  // The failure reason is Actor-written text: quoted and escaped in human
  // output, byte for byte in JSON.
  EXPECT_EQ(ok({"run", "show", failing}, "run.show")["reason"], "tests \xe2\x80\xae red");
  EXPECT_NE(human({"run", "show", failing}).find("\nreason: \"tests \\u{202e} red\"\n"), std::string::npos);
  EXPECT_NE(
      human({"run", "list", "--status", "failed", "--detail", "summary"}).find("| reason=\"tests \\u{202e} red\""),
      std::string::npos);
}

TEST_F(LifecycleCommand, StateRefusalsCarryTheirCodesAndMessages) {
  const std::string actor = register_actor("boot");
  const std::string base = create_checkpoint(root_, "base");
  const std::string change = create_change(actor, "c");
  const std::string run_id = start_run(change, actor, base, "r");
  ok({"run", "complete", run_id, "--checkpoint", base, "--idempotency-key", "done"}, "run.complete");
  ok({"change", "reject", change, "--actor", actor, "--idempotency-key", "no"}, "change.reject");

  // A Checkpoint unrelated to the Run's base: a new root capture of another tree.
  write_file(root_ + "/main.c", "elsewhere\n");
  const std::string foreign = create_checkpoint(root_, "foreign");
  const std::string missing_change = "change:v1:b3:" + std::string(64, '0');

  struct Row {
    std::vector<std::string> args;
    std::string command;
    std::string code;
    std::string message;
  } rows[] = {
      {{"change", "reject", change, "--actor", actor, "--idempotency-key", "again"},
       "change.reject",
       "CHANGE_ALREADY_TERMINAL",
       "Change " + change + " is already terminal with status rejected"},
      {{"run", "fail", run_id, "--idempotency-key", "late"},
       "run.fail",
       "RUN_ALREADY_TERMINAL",
       "Run " + run_id + " is already terminal with status completed"},
      {{"run", "complete", run_id, "--checkpoint", base, "--idempotency-key", "twice"},
       "run.complete",
       "RUN_ALREADY_TERMINAL",
       "Run " + run_id + " is already terminal with status completed"},
      {{"evidence", "attach", "--actor", actor, "--run", run_id, "--checkpoint", foreign, "--type", "test", "--result",
        "pass", "--idempotency-key", "e"},
       "evidence.attach",
       "INVALID_EVIDENCE_CHECKPOINT",
       "Checkpoint " + foreign + " is not a valid Evidence subject for Run " + run_id +
           "; it must equal or descend from base Checkpoint " + base},
      {{"change", "supersede", change, "--by", change, "--actor", actor, "--reason", "", "--idempotency-key", "s"},
       "change.supersede",
       "CHANGE_ALREADY_TERMINAL",
       "Change " + change + " is already terminal with status rejected"},
      {{"change", "show", missing_change},
       "change.show",
       "CHANGE_NOT_FOUND",
       "Change " + missing_change + " does not exist"},
      {{"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base, "--idempotency-key", "r2"},
       "run.start",
       "CHANGE_ALREADY_TERMINAL",
       "Change " + change + " is already terminal with status rejected"},
      {{"run", "list", "--detail", "summary", "--expand", "text"},
       "run.list",
       "INVALID_ARGUMENT",
       "invalid argument: unsupported expansion `text` for this list command; allowed expansions: "},
      {{"change", "list", "--expand", "text"},
       "change.list",
       "INVALID_ARGUMENT",
       "invalid argument: --expand requires --detail summary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const json error = failure_error(run(row.args), row.command);
    EXPECT_EQ(error["code"], row.code);
    EXPECT_EQ(error["message"], row.message);
  }
}

TEST_F(LifecycleCommand, AnEmptyDecisionReasonIsRefusedBeforeAnythingIsRecorded) {
  const std::string actor = register_actor("boot");
  const std::string change = create_change(actor, "c");
  const std::string successor = create_change(actor, "c2", "The better plan");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"change", "reject", change, "--actor", actor, "--reason", "", "--idempotency-key", "no"},
           {"change", "supersede", change, "--by", successor, "--actor", actor, "--reason", "", "--idempotency-key",
            "s"}}) {
    const json error = failure_error(run(args), "change." + args[1]);
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], "invalid argument: Change decision reason must not be empty");
  }
  EXPECT_EQ(ok({"change", "show", change}, "change.show")["status"], "open");

  // With a reason the decision is recorded and shown, quoted in human text.
  const json decided = ok({"change", "supersede", change, "--by", successor, "--actor", actor, "--reason",
                           "line\nbreak", "--idempotency-key", "s"},
                          "change.supersede");
  EXPECT_EQ(decided["status"], "superseded");
  EXPECT_EQ(decided["successor_change_id"], successor);
  EXPECT_EQ(decided["decision_reason"], "line\nbreak");
  EXPECT_EQ(decided["operation_id"], decided["decision_event_id"]);
  EXPECT_NE(human({"change", "show", change}).find("\ndecision reason: \"line\\nbreak\""), std::string::npos);
}

TEST_F(LifecycleCommand, ListsFilterOrderAndPage) {
  const std::string actor = register_actor("boot");
  const std::string base = create_checkpoint(root_, "base");
  std::vector<std::string> changes;
  for (int i = 0; i < 3; ++i)
    changes.push_back(create_change(actor, "c" + std::to_string(i), "goal " + std::to_string(i)));
  const std::string run_id = start_run(changes[1], actor, base, "r");
  ok({"change", "reject", changes[2], "--actor", actor, "--idempotency-key", "no"}, "change.reject");

  const auto ids = [](const json& rows, const char* key) {
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row[key]);
    return out;
  };
  EXPECT_EQ(ids(ok({"change", "list"}, "change.list")["changes"], "change_id"), changes);
  EXPECT_EQ(ids(ok({"change", "list", "--order", "newest-first"}, "change.list")["changes"], "change_id"),
            (std::vector<std::string>{changes[2], changes[1], changes[0]}));
  EXPECT_EQ(ids(ok({"change", "list", "--status", "active"}, "change.list")["changes"], "change_id"),
            std::vector<std::string>{changes[1]});

  // Paged: the newest first, two to a page, counted.
  const json page = ok({"change", "list", "--order", "newest-first", "--limit", "2", "--count"}, "change.list");
  EXPECT_EQ(ids(page["changes"], "change_id"), (std::vector<std::string>{changes[2], changes[1]}));
  EXPECT_EQ(
      page["page"],
      json({{"count", 3}, {"limit", 2}, {"next_offset", 2}, {"offset", 0}, {"returned", 2}, {"truncated", true}}));
  EXPECT_EQ(human({"change", "list", "--offset", "2", "--count"}), changes[2] + " | rejected | \"goal 2\"\nmatched: 3");
  EXPECT_FALSE(ok({"change", "list"}, "change.list").contains("page"));

  // Summary rows: bounded intent; "decision_reason" only under --expand text.
  const json summary = ok({"change", "list", "--detail", "summary", "--status", "rejected"}, "change.list");
  ASSERT_EQ(summary["changes"].size(), 1u);
  const json& row = summary["changes"][0];
  EXPECT_EQ(row["intent_preview"], "goal 2");
  EXPECT_EQ(row["intent_byte_length"], 6);
  EXPECT_EQ(row["intent_preview_truncated"], false);
  EXPECT_FALSE(row.contains("intent"));
  EXPECT_FALSE(row.contains("decision_reason"));
  const json expanded =
      ok({"change", "list", "--detail", "summary", "--expand", "text", "--status", "rejected"}, "change.list");
  EXPECT_EQ(expanded["changes"][0]["intent"], "goal 2");
  EXPECT_EQ(expanded["changes"][0]["decision_reason"], nullptr);
  EXPECT_EQ(expanded["projection"]["expanded"], json({"text"}));

  // Run filters.
  EXPECT_EQ(ids(ok({"run", "list", "--change", changes[1]}, "run.list")["runs"], "run_id"),
            std::vector<std::string>{run_id});
  EXPECT_EQ(ok({"run", "list", "--change", changes[0]}, "run.list")["runs"], json::array());
  EXPECT_EQ(ok({"run", "list", "--mode", "speculative"}, "run.list")["runs"], json::array());
  EXPECT_EQ(human({"run", "list", "--status", "completed", "--count"}), "matched: 0");
}

TEST_F(LifecycleCommand, CompetingProcessesRecordOneAnswerPerKey) {
  const std::string actor = register_actor("boot");
  const std::string base = create_checkpoint(root_, "base");
  constexpr int kProcesses = 6;

  // One key: every process answers with the one Change, recorded once.
  const auto same_key = test::race(kProcesses, [&](int) {
    return run({"change", "create", "--actor", actor, "--intent", "shared", "--idempotency-key", "same"}).out;
  });
  std::set<std::string> ids;
  int first_answers = 0;
  for (const std::string& out : same_key) {
    const json doc = json::parse(out, nullptr, false);
    ASSERT_EQ(doc.value("ok", false), true) << out;
    ids.insert(doc["data"]["change_id"].get<std::string>());
    if (doc["data"]["replayed"] == false) ++first_answers;
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(first_answers, 1);
  const std::string change = *ids.begin();
  EXPECT_EQ(ok({"change", "list"}, "change.list")["changes"].size(), 1u);

  // Competing terminals of one Run under their own keys: exactly one wins,
  // every other is refused with the status the winner recorded.
  const std::string run_id = start_run(change, actor, base, "r");
  const auto terminals = test::race(kProcesses, [&](int i) {
    return run({"run", i % 2 == 0 ? "complete" : "fail", run_id, "--checkpoint", base, "--idempotency-key",
                "t" + std::to_string(i)})
        .out;
  });
  int winners = 0;
  const json shown = ok({"run", "show", run_id}, "run.show");
  for (const std::string& out : terminals) {
    const json doc = json::parse(out, nullptr, false);
    if (doc.value("ok", false)) {
      ++winners;
      json data = doc["data"];
      data.erase("operation_id");
      data.erase("replayed");
      EXPECT_EQ(data, shown);
    } else {
      EXPECT_EQ(doc["error"]["code"], "RUN_ALREADY_TERMINAL") << out;
      EXPECT_EQ(doc["error"]["message"],
                "Run " + run_id + " is already terminal with status " + shown["status"].get<std::string>());
    }
  }
  EXPECT_EQ(winners, 1);
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace quorl::cli::command_test
