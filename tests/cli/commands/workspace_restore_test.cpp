// `workspace restore` through the program: one edited path put back to the
// base Checkpoint's entry, its document and text, its replay under the same
// key, and its refusals under the command's identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_restore_test {

// Edits a file inside a Workspace and has the program put back the entry held by the base
// Checkpoint. A helper builds the argument list without running it, so the same request can be
// sent for its document, its replay, its text or its refusal. The first test takes the expected
// entry from `workspace diff` while the edit is still there, then checks both the file's bytes and
// the Workspace's status after the restore. The second spends a key and plants an uncaptured file,
// then checks that the refusals leave that file alone.
class WorkspaceRestoreCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    const std::string actor = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                                 "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    const std::string change =
        ok({"change", "create", "--actor", actor, "--intent", "restore", "--idempotency-key", "c"}, "change.create")
            ["change_id"];
    run_ = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base_,
               "--idempotency-key", "r"},
              "run.start")["run_id"];
    workspace_ = ok({"workspace", "create", "--run", run_, "--idempotency-key", "ws"}, "workspace.create")
        ["workspace_id"];
    root_of_workspace_ = root_ + "/.quorl/workspaces/" + workspace_ + "/root";
  }

  // The Checkpoint is fixed to the base, so two requests from this helper differ only in path and
  // key. Reusing a key with the same path is a replay; reusing it with another path is a conflict.
  std::vector<std::string> restore(const std::string& path, const std::string& key) const {
    return {"workspace", "restore", workspace_, "--path", path, "--checkpoint", base_, "--idempotency-key", key};
  }

  std::string base_;
  std::string run_;
  std::string workspace_;
  std::string root_of_workspace_;
};

TEST_F(WorkspaceRestoreCommand, AnEditedFileIsPutBackAndTheRetryReplays) {
  write_file(root_of_workspace_ + "/main.c", "int main() { return 9; }\n");
  // Has to run before the restore: the base entry is read from the `before` side of the change,
  // and a restored file would no longer be listed. The size assertion also guards the index that
  // follows.
  const json diff = ok({"workspace", "diff", workspace_}, "workspace.diff");
  ASSERT_EQ(diff["changes"].size(), 1u) << diff;
  const json base_entry = diff["changes"][0]["before"];

  const json restored = ok(restore("main.c", "put-back"), "workspace.restore");
  // The Event's ID is not known beforehand, so it is taken from the answer and checked for its
  // prefix. A missing field gives an empty string and stops the test here.
  const std::string event = restored.value("operation_id", "");
  ASSERT_TRUE(event.starts_with("event:v1:b3:")) << restored;
  EXPECT_EQ(restored, json({{"checkpoint_id", base_},
                            {"event_id", event},
                            {"operation_id", event},
                            {"path", ascii_path_json("main.c")},
                            {"replayed", false},
                            {"restored_entry", base_entry},
                            {"run_id", run_},
                            {"workspace_id", workspace_}}));
  EXPECT_EQ(base_entry["kind"], "file");
  // The text of main.c in the base Checkpoint, in place of the edit that returned 9.
  EXPECT_EQ(read_file(root_of_workspace_ + "/main.c"), "int main() {}\n");
  // With its only edit undone, the Workspace counts as clean without a new capture.
  EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "clean");

  // The retry changes nothing on disk that the test relies on; only the `replayed` flag may differ
  // from the first answer.
  json replayed = ok(restore("main.c", "put-back"), "workspace.restore");
  EXPECT_EQ(replayed["replayed"], true);
  replayed["replayed"] = false;
  EXPECT_EQ(replayed, restored);
  EXPECT_EQ(human(restore("main.c", "put-back")), base_ + " main.c");
}

TEST_F(WorkspaceRestoreCommand, RefusalsCarryTheRestoreIdentity) {
  // main.c is unedited here, and restoring it still succeeds. The call is made to spend the key
  // `first`.
  ok(restore("main.c", "first"), "workspace.restore");
  // The directory exists on disk but no policy tracks it, so restoring it could only destroy work
  // that no Checkpoint holds.
  std::filesystem::create_directories(root_of_workspace_ + "/notes");
  write_file(root_of_workspace_ + "/notes/draft.txt", "nobody captured this\n");
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  const std::string missing_workspace = "workspace:v1:00000000000000000000000000000000";
  // The first message lists the path as decimal bytes, 110 for `n` to 115 for `s`. The next rows
  // reuse `first` for another path, climb out of the root with `..`, name a path under `.git`, and
  // ask for a Workspace that does not exist. Where the message is empty only the code is compared.
  const Case cases[] = {
      {restore("notes", "untracked"), "PATH_NOT_TRACKED",
       "Workspace " + workspace_ + " path [110, 111, 116, 101, 115] is not tracked by its Capture Policy"},
      {restore("QUORL.md", "first"), "IDEMPOTENCY_KEY_CONFLICT", ""},
      {restore("../main.c", "escape"), "INVALID_ARGUMENT", ""},
      {restore(".git/config", "git"), "RESERVED_SOURCE_PATH", ""},
      {{"workspace", "restore", missing_workspace, "--path", "main.c", "--checkpoint", base_, "--idempotency-key",
        "none"},
       "WORKSPACE_NOT_FOUND", ""},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.args), "workspace.restore");
    EXPECT_EQ(error["code"], c.code) << joined(c.args) << "\n" << error;
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(c.args);
    }
  }
  // Checked after all the refusals, so it covers the whole table: none of them touched the
  // uncaptured file.
  EXPECT_EQ(read_file(root_of_workspace_ + "/notes/draft.txt"), "nobody captured this\n");
}

}  // namespace workspace_restore_test
}  // namespace
}  // namespace quorl::cli::command_test
