// `workspace policy show` and `workspace policy update` end to end through
// the program: the derived policy shown, an edit recorded by an Event and
// replayed under its key, its document and human text, the guard of the
// expected policy and the refusals under the command's identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_policy_test {

// Drives the policy subcommands against a Workspace that SetUp builds through the program itself,
// feeding the ID each command returns into the next. The first test follows one Workspace from its
// derived policy to a recorded one and compares whole JSON documents, so an added or dropped field
// fails it. The second records an edit before trying its refusals, because a stale expected policy
// and a reused key can only be provoked once a policy has been replaced and a key spent. The tests
// share no state, since gtest builds a new fixture for each.
class WorkspacePolicyCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    // The inherited set-up has to run before the first command, because root_ comes from the base
    // class.
    RepositoryCommandTest::SetUp();
    const std::string actor = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                                 "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    const std::string change =
        ok({"change", "create", "--actor", actor, "--intent", "policy", "--idempotency-key", "c"},
           "change.create")["change_id"];
    run_ = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base_,
               "--idempotency-key", "r"},
              "run.start")["run_id"];
    workspace_ = ok({"workspace", "create", "--run", run_, "--idempotency-key", "ws"},
                    "workspace.create")["workspace_id"];
    // Tests edit files here directly, without a command, and the INVALID_PATH refusal quotes this
    // path in its message.
    ws_root_ = root_ + "/.quorl/workspaces/" + workspace_ + "/root";
  }

  std::string base_;
  std::string run_;
  std::string workspace_;
  std::string ws_root_;
};

TEST_F(WorkspacePolicyCommand, TheDerivedPolicyIsShownThenAnEditIsRecordedAndReplayed) {
  const json shown = ok({"workspace", "policy", "show", workspace_}, "workspace.policy.show");
  // The ID is taken from the answer and put back into the expected document, so this comparison
  // pins the other fields and the field set. The value itself is tested later, by the inequality
  // and by its use as the expected policy.
  const std::string derived = shown["capture_policy_id"];
  EXPECT_EQ(shown, json({{"capture_policy_id", derived},
                         {"derived", true},
                         {"excluded_scopes", json::array()},
                         {"run_id", run_},
                         {"tracked_paths", json::array({ascii_path_json("QUORL.md"), ascii_path_json("main.c")})},
                         {"workspace_id", workspace_}}));
  EXPECT_EQ(human({"workspace", "policy", "show", workspace_}),
            "Workspace " + workspace_ + " | Run " + run_ + " | Capture Policy " + derived +
                " | derived=true\nTracked paths:\n  QUORL.md\n  main.c\nExcluded scopes:\n  (none)");

  // Both the directory and a file in it must exist before the update: `--track src` is refused for
  // an absent path, and it is expected to yield two tracked entries, `src` and `src/lib.c`.
  quorl::test::make_dir(ws_root_ + "/src");
  write_file(ws_root_ + "/src/lib.c", "int lib;\n");
  write_file(ws_root_ + "/build.log", "noise\n");
  const std::vector<std::string> update{"workspace",       "policy",          "update", workspace_, "--track", "src",
                                        "--exclude",       "build.log",       "--exclude", "out/**",
                                        "--expected-policy", derived, "--idempotency-key", "edit"};
  const json updated = ok(update, "workspace.policy.update");
  const std::string policy = updated["capture_policy_id"];
  EXPECT_NE(policy, derived);
  const std::string event = updated["event_id"];
  // The previous policy is null although the update was guarded by the derived ID: a derived
  // policy is not reported as a recorded predecessor. The operation and its Event share one ID.
  EXPECT_EQ(updated, json({{"capture_policy_id", policy},
                           {"event_id", event},
                           {"operation_id", event},
                           {"previous_policy_id", nullptr},
                           {"replayed", false},
                           {"run_id", run_},
                           {"workspace_id", workspace_}}));

  // The arguments are repeated unchanged, so `--expected-policy` now names a policy that is no
  // longer in force. The answer is still the first result and not a conflict, which shows that the
  // replay takes precedence over the guard. Resetting the one flag that may differ allows a
  // comparison of the whole document.
  json replayed = ok(update, "workspace.policy.update");
  EXPECT_EQ(replayed["replayed"], true);
  replayed["replayed"] = false;
  EXPECT_EQ(replayed, updated);
  std::vector<std::string> human_update = update;
  // A third use of the same key, so this text comes from a replay too; it is the new policy's ID
  // alone.
  EXPECT_EQ(human(human_update), policy);

  const json after = ok({"workspace", "policy", "show", workspace_}, "workspace.policy.show");
  EXPECT_EQ(after["derived"], false);
  EXPECT_EQ(after["capture_policy_id"], policy);
  // The edit adds to the derived paths and does not replace them: `QUORL.md` and `main.c` stay
  // beside the two new entries.
  EXPECT_EQ(after["tracked_paths"], json::array({ascii_path_json("QUORL.md"), ascii_path_json("main.c"),
                                                 ascii_path_json("src"), ascii_path_json("src/lib.c")}));
  EXPECT_EQ(after["excluded_scopes"],
            json::array({json{{"kind", "exact"}, {"path", ascii_path_json("build.log")}},
                         json{{"kind", "prefix"}, {"path", ascii_path_json("out")}}}));
  EXPECT_EQ(human({"workspace", "policy", "show", workspace_}),
            "Workspace " + workspace_ + " | Run " + run_ + " | Capture Policy " + policy +
                " | derived=false\nTracked paths:\n  QUORL.md\n  main.c\n  src\n  src/lib.c\nExcluded scopes:\n"
                "  build.log\n  out/**");
}

TEST_F(WorkspacePolicyCommand, RefusalsCarryTheCommandsIdentity) {
  // Read before the update below, so that the ID is out of date by the time the first case uses
  // it.
  const std::string derived = ok({"workspace", "policy", "show", workspace_}, "workspace.policy.show")
                                  ["capture_policy_id"];
  // Sets up two cases at once: it replaces the derived policy and it spends the key `first`.
  ok({"workspace", "policy", "update", workspace_, "--exclude", "tmp/**", "--idempotency-key", "first"},
     "workspace.policy.update");
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  // The refusals, in order: an expected policy that has been replaced, a tracked path that is not
  // on disk, one path both tracked and excluded, and the spent key `first` with other arguments.
  // The first three use fresh keys, so a key conflict cannot hide the refusal under test. An empty
  // message means that only the code is compared.
  const Case cases[] = {
      {{"workspace", "policy", "update", workspace_, "--exclude", "x", "--expected-policy", derived,
        "--idempotency-key", "second"},
       "CAPTURE_POLICY_CONFLICT", ""},
      {{"workspace", "policy", "update", workspace_, "--track", "absent", "--idempotency-key", "third"},
       "INVALID_PATH",
       "invalid repository path at " + ws_root_ + "/absent: tracked path does not exist in the Workspace"},
      {{"workspace", "policy", "update", workspace_, "--track", "main.c", "--exclude", "main.c",
        "--idempotency-key", "fourth"},
       "PATH_EXCLUDED", ""},
      {{"workspace", "policy", "update", workspace_, "--include", "x", "--idempotency-key", "first"},
       "IDEMPOTENCY_KEY_CONFLICT", ""},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.args), "workspace.policy.update");
    EXPECT_EQ(error["code"], c.code) << joined(c.args) << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(c.args);
    }
  }
  // This stands outside the table because the loop expects the update command's identity, while
  // this error must carry that of `show`. The ID has the right form but names no Workspace here.
  const json missing = failure_error(
      run({"workspace", "policy", "show", "workspace:v1:00000000000000000000000000000000"}), "workspace.policy.show");
  EXPECT_EQ(missing["code"], "WORKSPACE_NOT_FOUND");
}

}  // namespace workspace_policy_test
}  // namespace
}  // namespace quorl::cli::command_test
