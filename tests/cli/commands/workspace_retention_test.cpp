// `workspace retention` end to end through the program: an empty listing;
// a Workspace of an active Run retained whatever else holds; Workspaces of
// ended Runs retained while the working copy does not apply current main
// (the current Candidate's named as such), then, once it does, removable
// when their inspected source is clean (with the exact unforced removal
// argv), to review when dirty or not inspected; sizes only when measured;
// pages in ascending Workspace ID; the limit checked first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_retention_test {

// Lists Workspaces with the program's advice on whether each may be removed, and changes one
// condition at a time to see the advice follow. Three Workspaces share a base Checkpoint but
// differ in their Run: one still active, one completed as a Candidate and accepted, one failed.
// They are listed before the working copy is attached, after it without inspection, and after it
// with inspection and sizes. Rows are looked up by Workspace ID for the field checks, while the
// order is tested on the text and on the raw pages.
class WorkspaceRetentionCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
  }

  // The IDs made by one start() call; the Run's ID is what ends it later, the Workspace's ID is
  // what finds its row.
  struct Started {
    std::string change;
    std::string run;
    std::string workspace;
  };

  // A Change, its Run on the base and the Run's Workspace, keys after `name`.
  Started start(const std::string& name) const {
    // Each key begins with the name, so names must differ within a test for the three Workspaces
    // to be separate.
    Started s;
    s.change = ok({"change", "create", "--actor", actor_, "--intent", name, "--idempotency-key", name + "-c"},
                  "change.create")["change_id"];
    s.run = ok({"run", "start", "--change", s.change, "--actor", actor_, "--base-checkpoint", base_,
                "--idempotency-key", name + "-r"},
               "run.start")["run_id"];
    s.workspace = ok({"workspace", "create", "--run", s.run, "--idempotency-key", name + "-w"},
                     "workspace.create")["workspace_id"];
    return s;
  }

  std::string ws_root(const std::string& workspace) const {
    return root_ + "/.quorl/workspaces/" + workspace + "/root";
  }

  // The rows of a listing by Workspace ID.
  std::map<std::string, json> rows(const json& document) const {
    // Keying by ID drops the listing's order and would merge two rows with the same ID, so callers
    // check the count and take the order from the document itself.
    std::map<std::string, json> by_id;
    for (const json& row : document["workspaces"]) by_id[row["workspace_id"]] = row;
    return by_id;
  }

  std::string actor_;
  std::string base_;
};

TEST_F(WorkspaceRetentionCommand, AnEmptyRepositoryListsNothing) {
  const json listed = ok({"workspace", "retention"}, "workspace.retention");
  // Even an empty listing states its options and its page. The count is null because it was not
  // asked for, which is different from the 0 that `--count` gives below.
  EXPECT_EQ(listed, json({{"authority", "local_operational"},
                          {"document_kind", "quorl.workspace_retention"},
                          {"document_version", 1},
                          {"options", {{"inspect_source", false}, {"measure_size", false}}},
                          {"page",
                           {{"count", nullptr},
                            {"limit", 100},
                            {"next_offset", nullptr},
                            {"offset", 0},
                            {"returned", 0},
                            {"truncated", false}}},
                          {"workspaces", json::array()}}));
  EXPECT_EQ(human({"workspace", "retention"}), "");
  EXPECT_EQ(ok({"workspace", "retention", "--count"}, "workspace.retention")["page"]["count"], 0);
  // The values just outside the accepted range, below 1 and above 100. Only the exit status is
  // checked.
  for (const char* limit : {"0", "101"}) {
    const auto r = run({"workspace", "retention", "--limit", limit});
    EXPECT_NE(r.exit_status, 0) << limit;
  }
}

TEST_F(WorkspaceRetentionCommand, DispositionsFollowTheRunTheWorkingCopyAndTheSource) {
  const Started active = start("active");
  const Started candidate = start("candidate");
  const Started failed = start("failed");
  // The Run is completed on the unchanged base Checkpoint, so accepting it makes that same
  // Checkpoint main's, and the working copy can later be attached to it.
  ok({"run", "complete", candidate.run, "--checkpoint", base_, "--candidate", "--idempotency-key", "done"},
     "run.complete");
  ok({"run", "fail", failed.run, "--reason", "gave up", "--idempotency-key", "gave-up"}, "run.fail");
  // Kept because attaching the working copy must name the main event it expects.
  const std::string main_event =
      ok({"change", "accept", candidate.change, "--candidate", candidate.run, "--actor", actor_,
          "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
          "--rationales-not-recorded", "--idempotency-key", "accept"},
         "change.accept")["operation_id"];

  // The working copy is not attached: nothing ended may go.
  auto listed = rows(ok({"workspace", "retention", "--inspect-source"}, "workspace.retention"));
  // Stops the test before the lookups by ID: `operator[]` on the map would quietly add a null row
  // for an absent Workspace.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[active.workspace]["disposition"], "retain");
  EXPECT_EQ(listed[active.workspace]["reasons"], json::array({"run_active"}));
  EXPECT_EQ(listed[active.workspace]["run_status"], "active");
  EXPECT_EQ(listed[candidate.workspace]["disposition"], "retain");
  // An accepted Candidate is still the current one and gets a reason of its own. The failed Run's
  // Workspace is held back by the same condition under the general reason.
  EXPECT_EQ(listed[candidate.workspace]["reasons"], json::array({"current_candidate_handoff_not_safe"}));
  EXPECT_EQ(listed[candidate.workspace]["current_candidate"], true);
  EXPECT_EQ(listed[candidate.workspace]["candidate_status"], "accepted");
  EXPECT_EQ(listed[failed.workspace]["reasons"], json::array({"working_copy_handoff_not_safe"}));
  EXPECT_EQ(listed[failed.workspace]["run_status"], "failed");
  // What the three rows have in common at this stage. No removal command is offered although each
  // source was inspected and found clean, so cleanliness alone is not enough.
  for (const auto& [id, row] : listed) {
    EXPECT_EQ(row["working_copy_handoff_safe"], false);
    EXPECT_EQ(row["cleanup_argv"], nullptr);
    EXPECT_EQ(row["source_state"], "clean");
    EXPECT_EQ(row["recovery_state"], "none");
    EXPECT_EQ(row["baseline_checkpoint_id"], base_);
    EXPECT_EQ(row["size"], nullptr);
  }

  // This removes the obstacle that held back the ended Workspaces. It names both the Checkpoint
  // and the main event, and the status check after it confirms that the working copy is current
  // before the advice is read again.
  ok({"working-copy", "attach", "--actor", actor_, "--idempotency-key", "attach", "--checkpoint", base_,
      "--expected-main-event", main_event},
     "working-copy.attach");
  ASSERT_EQ(ok({"working-copy", "status"}, "working-copy.status")["canonical_state"], "current");
  // Makes one ended Workspace dirty while the other stays clean, so that inspection can tell them
  // apart.
  write_file(ws_root(failed.workspace) + "/notes.txt", "mine\n");

  // Not inspected: ended Workspaces are to review.
  listed = rows(ok({"workspace", "retention"}, "workspace.retention"));
  // Without inspection the program does not guess: the clean Workspace gets `review`, the same as
  // a dirty one will, and its source state says that nobody looked.
  EXPECT_EQ(listed[candidate.workspace]["disposition"], "review");
  EXPECT_EQ(listed[candidate.workspace]["reasons"], json::array({"source_not_inspected"}));
  EXPECT_EQ(listed[candidate.workspace]["source_state"], "not_inspected");
  // The active Run outweighs the other conditions, so this row keeps its reason whatever the
  // working copy and the options are.
  EXPECT_EQ(listed[active.workspace]["reasons"], json::array({"run_active"}));

  // Inspected: the clean one may go, by exactly this unforced removal.
  const json inspected = ok({"workspace", "retention", "--inspect-source", "--measure-size"}, "workspace.retention");
  EXPECT_EQ(inspected["options"], json({{"inspect_source", true}, {"measure_size", true}}));
  listed = rows(inspected);
  // A reference into the map, valid as long as `listed` is not assigned again; adding keys would
  // not disturb it.
  const json& removable = listed[candidate.workspace];
  EXPECT_EQ(removable["disposition"], "remove");
  EXPECT_EQ(removable["reasons"], json::array({"terminal_exact_clean_recovery_free_handoff_safe"}));
  const std::string hex = candidate.workspace.substr(std::string("workspace:v1:").size());
  // The command is given as separate arguments ready to run. Its key is built from the hex part of
  // the Workspace ID, so repeating the advice repeats the same request, and `--force` is absent so
  // that a Workspace that has become dirty since is still refused.
  EXPECT_EQ(removable["cleanup_argv"], json::array({"qz", "workspace", "remove", candidate.workspace,
                                                    "--idempotency-key", "workspace-retention-remove-" + hex}));
  EXPECT_EQ(removable["working_copy_handoff_safe"], true);
  EXPECT_EQ(listed[failed.workspace]["disposition"], "review");
  EXPECT_EQ(listed[failed.workspace]["reasons"], json::array({"source_dirty"}));
  EXPECT_EQ(listed[failed.workspace]["cleanup_argv"], nullptr);
  EXPECT_EQ(listed[failed.workspace]["source_state"], "dirty");
  for (const auto& [id, row] : listed) {
    // Sizes appear only with `--measure-size`; the earlier listing without it had null here.
    ASSERT_TRUE(row["size"].is_object()) << row;
    EXPECT_GE(row["size"]["filesystem_entries"].get<std::uint64_t>(), 4u) << id;  // record, root, QUORL.md, main.c
    EXPECT_GT(row["size"]["apparent_bytes"].get<std::uint64_t>(), 154u) << id;
  }
  // The two Workspaces started alike and differ by one file, notes.txt, so the entry counts must
  // differ by exactly 1.
  EXPECT_EQ(listed[failed.workspace]["size"]["filesystem_entries"],
            listed[active.workspace]["size"]["filesystem_entries"].get<std::uint64_t>() + 1);

  // The human text: one line per row in ascending Workspace ID.
  std::vector<std::string> ids{active.workspace, candidate.workspace, failed.workspace};
  // IDs are not known beforehand and need not sort in the order of creation, so the expected order
  // is worked out here.
  std::sort(ids.begin(), ids.end());
  std::string expected;
  for (const std::string& id : ids) {
    const json& row = listed[id];
    std::string reasons;
    // Joins the reasons with a comma and a space, adding the separator only once there is
    // something before it.
    for (const json& reason : row["reasons"]) reasons += (reasons.empty() ? "" : ", ") + reason.get<std::string>();
    std::string name = row["disposition"];
    // Turns the first letter into a capital by its distance from `a`: `remove` becomes `Remove`.
    // This relies on the disposition being non-empty and starting with a lowercase ASCII letter.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    expected += (expected.empty() ? "" : "\n") + id + ": " + name + " (" + reasons + ")";
  }
  // The expected text was built from a listing that also measured sizes, so the match shows that
  // measuring does not alter the advice.
  EXPECT_EQ(human({"workspace", "retention", "--inspect-source"}), expected);
  EXPECT_EQ(human({"workspace", "retention", "--inspect-source", "--count"}), expected + "\nmatched: 3");

  // Pages follow ascending Workspace ID.
  const json first = ok({"workspace", "retention", "--limit", "2"}, "workspace.retention");
  ASSERT_EQ(first["workspaces"].size(), 2u);
  EXPECT_EQ(first["workspaces"][0]["workspace_id"], ids[0]);
  EXPECT_EQ(first["workspaces"][1]["workspace_id"], ids[1]);
  // Offset 0 plus 2 rows gives 2, the value to pass as the next offset while a third row remains.
  EXPECT_EQ(first["page"]["next_offset"], 2);
  // Starts at that offset and returns the one row left of three. The page is shorter than its
  // limit and is not marked as truncated.
  const json second = ok({"workspace", "retention", "--limit", "2", "--offset", "2"}, "workspace.retention");
  ASSERT_EQ(second["workspaces"].size(), 1u);
  EXPECT_EQ(second["workspaces"][0]["workspace_id"], ids[2]);
  EXPECT_EQ(second["page"]["truncated"], false);
}

}  // namespace workspace_retention_test
}  // namespace
}  // namespace quorl::cli::command_test
