// `workspace remove` and `workspace abandon` end to end through the
// program: the removal document inside the receipt's fields, its replay
// under the same key, the human text, and the refusals that keep a
// Workspace, each under its command's identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_removal_test {

// Removes Workspaces in the ways the program offers and checks both the answers and what is left
// on disk. Each test makes its Workspaces through one helper that gives each its own Change and
// Run, all on the base Checkpoint taken in SetUp. The first test goes through a refusal, a forced
// removal, a plain removal and an abandonment, and retries some of them after the Workspace is
// gone. The second spends a key on a real removal, then shows which changes to the request make
// that key conflict.
class WorkspaceRemovalCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
  }

  // The Workspace of a new Run, everything under keys named after `name`.
  std::string workspace(const std::string& name) const {
    // The three keys are built from the name, so a test must pass a different name for each
    // Workspace it wants; a repeated name would repeat the same requests under the same keys.
    const std::string change = ok({"change", "create", "--actor", actor_, "--intent", name, "--idempotency-key",
                                   "change-" + name},
                                  "change.create")["change_id"];
    const std::string run = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                "--idempotency-key", "run-" + name},
                               "run.start")["run_id"];
    return ok({"workspace", "create", "--run", run, "--idempotency-key", "ws-" + name},
              "workspace.create")["workspace_id"];
  }
  std::string container_of(const std::string& id) const { return root_ + "/.quorl/workspaces/" + id; }
  // `lstat` does not follow links, so a dangling symbolic link counts as existing. Any failure of
  // the call reads as absent, not just a missing path.
  bool exists(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::string actor_;
  std::string base_;
};

TEST_F(WorkspaceRemovalCommand, RemovalAndAbandonmentAnswerTheirDocumentsAndReplayUnderTheirKeys) {
  const std::string kept = workspace("kept");
  // A file that no Checkpoint holds is what makes the Workspace dirty and its plain removal
  // refused.
  write_file(container_of(kept) + "/root/untracked", "mine\n");
  const json error = failure_error(run({"workspace", "remove", kept, "--idempotency-key", "r"}), "workspace.remove");
  EXPECT_EQ(error["code"], "WORKSPACE_DIRTY");
  EXPECT_EQ(error["message"], "Workspace " + kept + " has changes not retained by Checkpoint " + base_);
  EXPECT_EQ(read_file(container_of(kept) + "/root/untracked"), "mine\n") << "the refusal keeps the Workspace";

  // The refused attempt used the key `r` as well, yet this request with `--force` is accepted as
  // new. A refusal therefore does not spend the key; had it done so, the added flag would have
  // made a conflict, as the second test shows.
  const json forced = ok({"workspace", "remove", kept, "--force", "--idempotency-key", "r"}, "workspace.remove");
  // A missing field becomes an empty string here, so the length check fails with 0 instead of the
  // lookup throwing.
  const std::string digest = forced.value("request_digest_hex", "");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(forced, json({{"force", true},
                          {"operation_id", operation_id_for("r")},
                          {"removed", true},
                          {"replayed", false},
                          {"request_digest_hex", digest},
                          {"workspace_id", kept}}));
  // The whole container is gone, not just its `root`.
  EXPECT_FALSE(exists(container_of(kept)));
  // The Workspace no longer exists, but the retry under the same key still gets the first answer
  // and not WORKSPACE_NOT_FOUND.
  json replayed = ok({"workspace", "remove", kept, "--force", "--idempotency-key", "r"}, "workspace.remove");
  EXPECT_EQ(replayed["replayed"], true);
  replayed["replayed"] = false;
  EXPECT_EQ(replayed, forced);
  EXPECT_EQ(human({"workspace", "remove", kept, "--force", "--idempotency-key", "r"}), kept);

  const std::string clean = workspace("clean");
  const json removed = ok({"workspace", "remove", clean, "--idempotency-key", "c"}, "workspace.remove");
  EXPECT_EQ(removed["force"], false);
  // A plain removal leaves the `abandoned` field out altogether; it is not reported as false.
  EXPECT_FALSE(removed.contains("abandoned"));

  const std::string dropped = workspace("dropped");
  write_file(container_of(dropped) + "/root/untracked", "mine\n");
  // The untracked file would block a plain removal. Abandoning needs no `--force` to get past it
  // and reports `force` as true.
  const json abandoned = ok({"workspace", "abandon", dropped, "--idempotency-key", "d"}, "workspace.abandon");
  EXPECT_EQ(abandoned, json({{"abandoned", true},
                             {"force", true},
                             {"operation_id", operation_id_for("d")},
                             {"removed", true},
                             {"replayed", false},
                             {"request_digest_hex", abandoned.value("request_digest_hex", "")},
                             {"workspace_id", dropped}}));
  // Runs after the Workspace has been abandoned, so this text comes from a replay.
  EXPECT_EQ(human({"workspace", "abandon", dropped, "--idempotency-key", "d"}), dropped);
}

TEST_F(WorkspaceRemovalCommand, RefusalsCarryTheCommandsIdentity) {
  const std::string id = workspace("one");
  // Spends the key `r` and removes the Workspace; the two conflict cases depend on both.
  ok({"workspace", "remove", id, "--idempotency-key", "r"}, "workspace.remove");
  const std::string unknown = "workspace:v1:00000000000000000000000000000000";
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string code;
    std::string message;
  };
  const std::string conflict = "repository-scoped idempotency key `r` was already used for a different request";
  // The unknown Workspace is tried with fresh keys, so only its absence can be the reason. The
  // other two rows reuse `r`, one with `--force` added and one through the other command, and
  // either change makes it a different request. Their Workspace is already gone, so getting a
  // conflict and not WORKSPACE_NOT_FOUND shows that the key is judged first.
  const Case cases[] = {
      {{"workspace", "remove", unknown, "--idempotency-key", "x"}, "workspace.remove", "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      {{"workspace", "abandon", unknown, "--idempotency-key", "y"}, "workspace.abandon", "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      {{"workspace", "remove", id, "--force", "--idempotency-key", "r"}, "workspace.remove",
       "IDEMPOTENCY_KEY_CONFLICT", conflict},
      {{"workspace", "abandon", id, "--idempotency-key", "r"}, "workspace.abandon", "IDEMPOTENCY_KEY_CONFLICT",
       conflict},
  };
  for (const Case& c : cases) {
    // The table mixes two commands, so each row carries the identity its error must have.
    const json error = failure_error(run(c.args), c.command);
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
  }
}

}  // namespace workspace_removal_test
}  // namespace
}  // namespace quorl::cli::command_test
