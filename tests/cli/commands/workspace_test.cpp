// The workspace commands end to end through the program: a Workspace made
// for an active Run and replayed under its key, shown, its status in both
// versions and its difference before and after an edit, its capture into a
// Checkpoint recorded by an Event (replayed under its key, chained on an
// explicit parent, listed for its Run), and every refusal under the
// command's identity with its code, message and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_test {

// Drives the workspace and checkpoint commands through the whole program and compares their JSON
// documents, human text and refusals with expected values. The set-up leaves a repository with an
// Actor, a base Checkpoint and one active Run, and a test then makes the Run's Workspace and edits
// its files straight on disk. Ids, digests and fingerprints can't be known beforehand, so a test
// reads them from one answer and expects them again in later ones. The order of steps matters: a
// capture moves the baseline that status and diff compare with, and a key already used replays or
// conflicts.
class WorkspaceCommand : public RepositoryCommandTest {
 protected:
  // The order is fixed by what start_run reads: it passes actor_ and base_ to its commands, so
  // both must be set before the first Run is started.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    run_ = start_run("first");
  }

  // A new Change and its Run from the base, both under keys named after `name`.
  std::string start_run(const std::string& name) const {
    // The name keeps the two keys apart between Runs: "first" gives change-first and run-first,
    // "second" gives change-second and run-second. A test that needs a further Run must pick a
    // name not used before, "first" being taken by SetUp.
    const std::string change = ok({"change", "create", "--actor", actor_, "--intent", name, "--idempotency-key",
                                   "change-" + name},
                                  "change.create")["change_id"];
    return ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
               "--idempotency-key", "run-" + name},
              "run.start")["run_id"];
  }

  // Returns the whole answer instead of the id, since the creation test compares the complete
  // document. The key is left to the caller because replay and conflict both depend on which one
  // is sent.
  json create(const std::string& run, const std::string& key) const {
    return ok({"workspace", "create", "--run", run, "--idempotency-key", key}, "workspace.create");
  }

  // Builds the path from the id instead of reading it from an answer, so the expected "path"
  // fields check independently where a Workspace is placed. The full id, prefix included, is the
  // directory name.
  std::string root_of(const std::string& workspace) const {
    return root_ + "/.quorl/workspaces/" + workspace + "/root";
  }

  std::string actor_;
  // The base given to the Runs, and therefore the baseline a Workspace reports until its first
  // capture.
  std::string base_;
  // Still active, and limited to one Workspace: a second creation under another key is refused, so
  // a test creates one and keeps its id.
  std::string run_;
};

TEST_F(WorkspaceCommand, CreationAnswersTheWorkspaceUnderItsReceiptAndReplaysUnderTheSameKey) {
  const json created = create(run_, "ws");
  // value() with a default turns a missing field into an empty string, which fails the prefix
  // assertion below and prints the document instead of throwing.
  const std::string workspace = created.value("workspace_id", "");
  ASSERT_TRUE(workspace.starts_with("workspace:v1:")) << created;
  const std::string digest = created.value("request_digest_hex", "");
  // 64 hexadecimal digits are 32 bytes. The digest itself is not predicted, just its length, and
  // it is then put back into the expected document.
  EXPECT_EQ(digest.size(), 64u);
  // Comparing the complete object means that a field added, lost or renamed fails here. Nothing
  // has been captured yet, so the last Checkpoint is still the base.
  EXPECT_EQ(created, json({{"base_checkpoint_id", base_},
                           {"last_checkpoint_id", base_},
                           {"operation_id", operation_id_for("ws")},
                           {"path", ascii_path_json(root_of(workspace))},
                           {"replayed", false},
                           {"request_digest_hex", digest},
                           {"run_id", run_},
                           {"workspace_id", workspace}}));
  // Creation also fills the directory: the file held by the base Checkpoint can be read there
  // without any further command.
  EXPECT_EQ(read_file(root_of(workspace) + "/main.c"), "int main() {}\n");

  json replayed = create(run_, "ws");
  EXPECT_EQ(replayed["replayed"], true);
  // The flag is the one permitted difference between the first answer and its replay. Setting it
  // back lets a single comparison cover the remaining fields, the receipt's operation_id included.
  replayed["replayed"] = false;
  EXPECT_EQ(replayed, created);
  EXPECT_EQ(human({"workspace", "create", "--run", run_, "--idempotency-key", "ws"}), workspace);

  // show describes the Workspace and not the request that made it, so operation_id, replayed and
  // request_digest_hex are absent.
  EXPECT_EQ(ok({"workspace", "show", workspace}, "workspace.show"),
            json({{"base_checkpoint_id", base_},
                  {"last_checkpoint_id", base_},
                  {"path", ascii_path_json(root_of(workspace))},
                  {"run_id", run_},
                  {"workspace_id", workspace}}));
  EXPECT_EQ(human({"workspace", "show", workspace}), "Workspace " + workspace + "\nrun: " + run_ + "\npath: " +
                                                         root_of(workspace) + "\nbase checkpoint: " + base_ +
                                                         "\nlast checkpoint: " + base_);
}

TEST_F(WorkspaceCommand, StatusAndDiffFollowAnEditOfTheWorkspace) {
  const std::string workspace = create(run_, "ws")["workspace_id"];
  const json clean = ok({"workspace", "status", workspace}, "workspace.status");
  // The policy id is taken from the first answer and expected unchanged in the later documents and
  // texts.
  const std::string policy = clean["capture_policy_id"];
  EXPECT_EQ(clean["capture_state"], "clean");
  EXPECT_EQ(clean["baseline_checkpoint_id"], base_);
  EXPECT_EQ(clean["document_version"], 2);
  // null says that no listing was asked for. A listing that was asked for but has nothing to show
  // is an empty array, as with the offset past the end further down.
  EXPECT_EQ(clean["entries"], nullptr);
  EXPECT_EQ(clean["page"], nullptr);
  const json quiet = ok({"workspace", "diff", workspace}, "workspace.diff");
  EXPECT_EQ(quiet, json({{"capture_policy_id", policy},
                         {"changes", json::array()},
                         {"checkpoint_id", base_},
                         {"run_id", run_},
                         {"workspace_id", workspace}}));

  // One edit changes a file the baseline holds and the other adds a file it does not, so the
  // tracked and untracked paths are both exercised.
  write_file(root_of(workspace) + "/main.c", "int main() { return 1; }\n");
  write_file(root_of(workspace) + "/notes.txt", "later\n");
  const json dirty = ok({"workspace", "status", workspace}, "workspace.status");
  EXPECT_EQ(dirty["capture_state"], "dirty");
  EXPECT_NE(dirty["observation_fingerprint"], clean["observation_fingerprint"]);
  // QUORL.md and main.c are tracked, notes.txt is not.
  EXPECT_EQ(dirty["counts"], json({{"all", 3}, {"changed", 1}, {"excluded", 0}, {"tracked", 2},
                                   {"tracked_absent", 0}, {"tracked_changed", 1}, {"tracked_clean", 1},
                                   {"untracked", 1}}));

  const json diff = ok({"workspace", "diff", workspace}, "workspace.diff");
  // One change and not two: the untracked notes.txt is no part of the diff. The assertion stops
  // the test before the first element is read from an empty array.
  ASSERT_EQ(diff["changes"].size(), 1u) << diff;
  const json& change = diff["changes"][0];
  EXPECT_EQ(change["path"], ascii_path_json("main.c"));
  EXPECT_EQ(change["change"], "modified");
  EXPECT_EQ(human({"workspace", "diff", workspace}),
            "Workspace " + workspace + " against " + base_ + " (policy " + policy + ")\nM main.c");
  // Naming the baseline is the same comparison.
  EXPECT_EQ(ok({"workspace", "diff", workspace, "--checkpoint", base_}, "workspace.diff"), diff);

  // One page of changed entries, the other selections counted all the same.
  const json page = ok({"workspace", "status", workspace, "--entries", "changed"}, "workspace.status");
  EXPECT_EQ(page["counts"], dirty["counts"]);
  // The before and after states come from the diff, which ties the two commands to the same
  // description of one edit.
  EXPECT_EQ(page["entries"], json::array({{{"after", change["after"]},
                                           {"before", change["before"]},
                                           {"capture_change", "modified"},
                                           {"classification", "tracked"},
                                           {"filesystem_kind", "file"},
                                           {"matching_scope", nullptr},
                                           {"path", ascii_path_json("main.c")},
                                           {"prefix_scope", nullptr},
                                           {"tracked_status", "modified"}}}));
  // raw_path_bytes is 6, the length of "main.c". total is 1 because it counts the chosen selection
  // and not all 3 entries, and with offset 0 plus 1 returned that total is reached, so next_offset
  // is null. The limit of 100 applies when none is given.
  EXPECT_EQ(page["page"], json({{"limit", 100}, {"maximum_raw_path_bytes", 262144}, {"next_offset", nullptr},
                                {"offset", 0}, {"raw_path_bytes", 6}, {"returned", 1}, {"selection", "changed"},
                                {"total", 1}, {"truncated", false}}));
  const std::string header = "Workspace " + workspace + " | capture=dirty | baseline=" + base_ +
                             " | policy=" + policy + " | tracked=2 | changed=1 | untracked=1 | excluded=0\nObservation " +
                             dirty["observation_fingerprint"].get<std::string>();
  // The full order is QUORL.md, main.c, notes.txt. Offset 1 skips the first and limit 2 takes the
  // other two; 1 + 2 reaches the total of 3, so next is null. notes.txt reads capture=unchanged
  // because an untracked file is not a change for the capture.
  EXPECT_EQ(human({"workspace", "status", workspace, "--entries", "all", "--limit", "2", "--offset", "1"}),
            header +
                "\nEntries All | offset=1 | returned=2 | total=3 | next=null"
                "\ntracked main.c | capture=modified | live=file"
                "\nuntracked notes.txt | capture=unchanged | live=file");
  // Past the last entry: an empty page, the total still given.
  const json past = ok({"workspace", "status", workspace, "--entries", "all", "--offset", "7"}, "workspace.status");
  EXPECT_EQ(past["entries"], json::array());
  EXPECT_EQ(past["page"]["total"], 3);
  EXPECT_EQ(past["page"]["returned"], 0);
  // The fingerprint it handed out still holds while nothing changes.
  EXPECT_EQ(ok({"workspace", "status", workspace, "--expected-observation", dirty["observation_fingerprint"]},
               "workspace.status"),
            dirty);

  // Version 1 has no paging: it gives the lists in full and carries the same changes that the diff
  // command reports.
  const json full = ok({"workspace", "status", workspace, "--document-version", "1"}, "workspace.status");
  EXPECT_EQ(full["capture_diff"], diff["changes"]);
  // Index 1 is main.c because QUORL.md comes first, an uppercase Q (0x51) being a smaller byte
  // than a lowercase m (0x6d).
  EXPECT_EQ(full["tracked"][1], json({{"after", change["after"]},
                                      {"before", change["before"]},
                                      {"path", ascii_path_json("main.c")},
                                      {"status", "modified"}}));
  EXPECT_EQ(full["untracked"], json::array({{{"kind", "file"}, {"path", ascii_path_json("notes.txt")}}}));
  EXPECT_EQ(full["excluded"], json::array());
  EXPECT_EQ(human({"workspace", "status", workspace, "--document-version", "1"}),
            "Workspace " + workspace + " | baseline=" + base_ + " | policy=" + policy +
                " | tracked=2 | untracked=1 | excluded=0\nclean QUORL.md\nmodified main.c\n? notes.txt (file)");
}

TEST_F(WorkspaceCommand, RefusalsCarryTheCommandsIdentity) {
  const std::string workspace = create(run_, "ws")["workspace_id"];
  const json before = ok({"workspace", "status", workspace}, "workspace.status");
  write_file(root_of(workspace) + "/main.c", "edited\n");
  const std::string seen = before["observation_fingerprint"];
  // seen was taken before the edit and now after it, so the two differ and the refusal must name
  // them as expected and actual. Nothing later in this test may write into the Workspace, or the
  // actual value would no longer match.
  const std::string now = ok({"workspace", "status", workspace}, "workspace.status")["observation_fingerprint"];
  // An active Run without a Workspace, so that reusing the key `ws` for it fails because of the
  // key and for no other reason.
  const std::string other_run = start_run("second");
  const std::string ended_run = start_run("third");
  ok({"run", "complete", ended_run, "--checkpoint", base_, "--idempotency-key", "done"}, "run.complete");
  // Well formed, with the 32 digits the grammar demands, so it gets as far as the lookup. The
  // four-digit id among the usage cases is stopped before that.
  const std::string unknown = "workspace:v1:00000000000000000000000000000000";
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '1');

  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string code;
    std::string message;
  };
  // The cases share one repository and run in this order. A new key on run_ meets the existing
  // Workspace, whereas the old key `ws` on another Run is a different request under a used key.
  // Both depend on the Workspace created at the top.
  const Case cases[] = {
      {{"workspace", "show", unknown}, "workspace.show", "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      {{"workspace", "diff", unknown}, "workspace.diff", "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      {{"workspace", "status", unknown, "--entries", "all"}, "workspace.status", "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      // The version check comes before any query: the Workspace is never looked for.
      {{"workspace", "status", unknown, "--document-version", "1", "--entries", "changed"}, "workspace.status",
       "INVALID_ARGUMENT",
       "invalid argument: Workspace status v1 does not support entries, limit, offset, or expected-observation; use "
       "document version 2"},
      {{"workspace", "status", workspace, "--document-version", "1", "--expected-observation", seen},
       "workspace.status", "INVALID_ARGUMENT",
       "invalid argument: Workspace status v1 does not support entries, limit, offset, or expected-observation; use "
       "document version 2"},
      {{"workspace", "status", workspace, "--expected-observation", seen}, "workspace.status",
       "WORKSPACE_OBSERVATION_CHANGED",
       "Workspace " + workspace + " observation changed (expected " + seen + ", actual " + now + ")"},
      {{"workspace", "diff", workspace, "--checkpoint", missing}, "workspace.diff", "OBJECT_NOT_FOUND",
       "object " + missing + " does not exist"},
      {{"workspace", "create", "--run", run_, "--idempotency-key", "ws-again"}, "workspace.create",
       "WORKSPACE_ALREADY_EXISTS", "Run " + run_ + " already has Workspace " + workspace},
      {{"workspace", "create", "--run", other_run, "--idempotency-key", "ws"}, "workspace.create",
       "IDEMPOTENCY_KEY_CONFLICT", "repository-scoped idempotency key `ws` was already used for a different request"},
      {{"workspace", "create", "--run", ended_run, "--idempotency-key", "late"}, "workspace.create",
       "RUN_ALREADY_TERMINAL", "Run " + ended_run + " is already terminal with status completed"},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.args), c.command);
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
  }

  // What the grammar refuses is a usage error, exit status 2.
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{"workspace", "show", "workspace:v1:0000"},
       "invalid Workspace ID `workspace:v1:0000`: Workspace nonce must contain exactly 32 hexadecimal characters"},
      {{"workspace", "status", workspace, "--entries", "all", "--limit", "0"}, "0 is not in 1..=1000"},
      {{"workspace", "status", workspace, "--entries", "all", "--limit", "1001"}, "1001 is not in 1..=1000"},
      {{"workspace", "status", workspace, "--limit", "10"}, "--entries <ENTRIES>"},
      {{"workspace", "remove", workspace}, "--idempotency-key <IDEMPOTENCY_KEY>"},
  };
  // The message is searched for a fragment, so the surrounding usage text is free to change. The
  // limits 0 and 1001 lie just outside the accepted range of 1 to 1000.
  for (const auto& [args, fragment] : usage) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 2) << joined(args) << "\n" << r.out;
    const json doc = envelope(r);
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE") << joined(args);
    EXPECT_NE(doc["error"].value("message", "").find(fragment), std::string::npos) << joined(args) << "\n" << r.out;
  }
}

TEST_F(WorkspaceCommand, ACaptureIsRecordedByAnEventAndBecomesTheBaseline) {
  const std::string workspace = create(run_, "ws")["workspace_id"];
  write_file(root_of(workspace) + "/main.c", "int main() { return 2; }\n");
  // Kept in one list because the identical request is sent three times: as the capture, as its
  // JSON replay and as its human replay. A changed argument would make it another request under
  // the same key.
  const std::vector<std::string> capture = {"checkpoint", "create", "--workspace", workspace, "--idempotency-key",
                                            "cap"};
  const json captured = ok(capture, "checkpoint.create");
  const std::string checkpoint = captured.value("checkpoint_id", "");
  const std::string event = captured.value("operation_id", "");
  ASSERT_TRUE(event.starts_with("event:v1:b3:")) << captured;
  // A capture answers with the Event as its operation_id, where workspace creation answers with a
  // local receipt. The tree id and stats are copied from the answer, so this comparison just needs
  // them present; the stats are checked next.
  EXPECT_EQ(captured, json({{"checkpoint_id", checkpoint},
                            {"operation_id", event},
                            {"parent", base_},
                            {"replayed", false},
                            {"root_tree_id", captured["root_tree_id"]},
                            {"stats", captured["stats"]}}));
  // The two files are main.c and QUORL.md, both at the top level, so the one directory is the root
  // itself.
  EXPECT_EQ(captured["stats"]["regular_files"], 2);
  EXPECT_EQ(captured["stats"]["directories"], 1);
  EXPECT_EQ(captured["stats"]["symlinks"], 0);
  // The sizes are read from disk and must be read before the next edit, while the files are still
  // the ones captured.
  EXPECT_EQ(captured["stats"]["file_bytes"], read_file(root_of(workspace) + "/main.c").size() +
                                                 read_file(root_of(workspace) + "/QUORL.md").size());

  // The same key answers the recorded capture, whatever the disk holds now.
  write_file(root_of(workspace) + "/main.c", "int main() { return 3; }\n");
  json replayed = ok(capture, "checkpoint.create");
  EXPECT_EQ(replayed["replayed"], true);
  replayed["replayed"] = false;
  EXPECT_EQ(replayed, captured);
  EXPECT_EQ(human(capture), checkpoint);

  // The capture is the new baseline; the later edit is what status and diff see.
  const json status = ok({"workspace", "status", workspace, "--entries", "changed"}, "workspace.status");
  EXPECT_EQ(status["baseline_checkpoint_id"], checkpoint);
  // The replays above did not capture the later edit, or this would be clean. That edit swaps one
  // digit and leaves the file at 25 bytes, so its size alone would not reveal it.
  EXPECT_EQ(status["capture_state"], "dirty");
  EXPECT_EQ(status["entries"].size(), 1u);
  EXPECT_EQ(ok({"workspace", "show", workspace}, "workspace.show")["last_checkpoint_id"], checkpoint);
  EXPECT_EQ(ok({"workspace", "diff", workspace}, "workspace.diff")["checkpoint_id"], checkpoint);

  // A capture on the named parent chains on it; then nothing is left to capture.
  const json chained = ok({"checkpoint", "create", "--workspace", workspace, "--parent", checkpoint,
                           "--idempotency-key", "cap-2"},
                          "checkpoint.create");
  // The named parent is also the latest capture. This second capture takes in the pending edit,
  // which is why the status below turns clean.
  EXPECT_EQ(chained["parent"], checkpoint);
  EXPECT_NE(chained["operation_id"], event);
  EXPECT_EQ(ok({"workspace", "status", workspace}, "workspace.status")["capture_state"], "clean");

  // The Run's captures, in order, each with the Event that recorded it.
  const json listed = ok({"checkpoint", "list", "--run", run_}, "checkpoint.list");
  // Four create commands ran, but two of them were replays of `cap`, so two captures are listed.
  // The base Checkpoint is not among them. The indexing below relies on this count.
  ASSERT_EQ(listed["checkpoints"].size(), 2u) << listed;
  EXPECT_EQ(listed["checkpoints"][0]["checkpoint_id"], checkpoint);
  EXPECT_EQ(listed["checkpoints"][0]["capture_records"][0]["capture_event_id"], event);
  EXPECT_EQ(listed["checkpoints"][0]["capture_records"][0]["workspace_id"], workspace);
  EXPECT_EQ(listed["checkpoints"][1]["checkpoint_id"], chained["checkpoint_id"]);
  EXPECT_EQ(listed["checkpoints"][1]["capture_records"][0]["parent_checkpoint_id"], checkpoint);
}

TEST_F(WorkspaceCommand, CaptureRefusalsCarryTheCreateIdentity) {
  const std::string workspace = create(run_, "ws")["workspace_id"];
  // A Workspace without edits can be captured too. The answer is not needed; the call is there to
  // use up the key `cap` for the conflict case.
  ok({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "cap"}, "checkpoint.create");
  // A Checkpoint of the repository root taken after a change there: it does
  // not descend from the Workspace's base.
  write_file(root_ + "/main.c", "elsewhere\n");
  // It exists in the repository, so the refusal is about its ancestry and not about a missing
  // object.
  const std::string unrelated = create_checkpoint(root_, "unrelated");
  const std::string unknown = "workspace:v1:00000000000000000000000000000000";
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  // The last two cases differ just in their key. With the fresh `k` the bad parent is reported,
  // and with the used `cap` the conflict is, so the key is compared before the parent is judged.
  const Case cases[] = {
      {{"checkpoint", "create", "--workspace", unknown, "--idempotency-key", "k"}, "WORKSPACE_NOT_FOUND",
       "Workspace " + unknown + " does not exist"},
      {{"checkpoint", "create", "--workspace", workspace, "--parent", unrelated, "--idempotency-key", "k"},
       "INVALID_WORKSPACE_PARENT",
       "Checkpoint " + unrelated + " is not a valid parent for Workspace " + workspace + " of Run " + run_ +
           "; it must equal or descend from base Checkpoint " + base_},
      // The key is the Actor's: the same key on another parent is another request.
      {{"checkpoint", "create", "--workspace", workspace, "--parent", unrelated, "--idempotency-key", "cap"},
       "IDEMPOTENCY_KEY_CONFLICT",
       "idempotency key `cap` for Actor " + actor_ + " was already used for a different request"},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.args), "checkpoint.create");
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
  }
}

}  // namespace workspace_test
}  // namespace
}  // namespace quorl::cli::command_test
