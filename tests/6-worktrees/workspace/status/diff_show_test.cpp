// Workspace diff and show over a real container and history: what a capture
// would change for each kind of edit, a diff against any named Checkpoint,
// show reporting the effective baseline behind a lagging record, the guards
// each one asks (restore residue, legacy pending removal, unknown
// Workspace), and the cleanliness test that removal and retention rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"
#include "workspace/status/status_lab.hpp"

namespace quorl::workspace {
namespace {
namespace diff_show_test {

using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::write_file;
using test::shown;
using test::StatusLab;

// Puts a success and a failure into one string, so a row needs a single expected value: the
// changes as "path:kind" separated by spaces, or the error as "CODE: message". No change at all is
// the empty string.
std::string shown(const Result<WorkspaceDiffView>& r) { return r ? shown(r->changes) : coded(r); }

struct Edit {
  const char* name;
  std::function<void(StatusLab&)> edit;
  std::string expected;
};

// Edits of a root that holds the base (one file "f" holding "base").
const Edit kEdits[] = {
    {"untouched", [](StatusLab&) {}, ""},
    {"content", [](StatusLab& l) { write_file(l.at("f"), "changed"); }, "f:modified"},
    {"flag only", [](StatusLab& l) { ::chmod(l.at("f").c_str(), 0755); }, "f:executable_changed"},
    {"file to link",
     [](StatusLab& l) {
       // The link's target is the text the file held, so the type is the only thing that differs
       // and the result must be `type_changed`, not `modified`.
       std::filesystem::remove(l.at("f"));
       std::filesystem::create_symlink("base", l.at("f"));
     },
     "f:type_changed"},
    {"file deleted", [](StatusLab& l) { std::filesystem::remove(l.at("f")); }, "f:removed"},
    {"new paths the policy does not track are not captured",
     [](StatusLab& l) {
       make_dir(l.at("d"));
       write_file(l.at("d/x"), "x");
     },
     ""},
    {"new paths the policy tracks",
     [](StatusLab& l) {
       // The same edit as in the row before, but with a policy that lists the new paths. The pair
       // shows that the policy alone decides whether a new path is reported.
       l.set_policy_with({"d", "d/x", "f"}, {});
       make_dir(l.at("d"));
       write_file(l.at("d/x"), "x");
     },
     "d:added d/x:added"},
    {"a root .git is invisible",
     [](StatusLab& l) {
       make_dir(l.at(".git"));
       write_file(l.at(".git/HEAD"), "x");
     },
     ""},
    {"a nested .git is ordinary",
     [](StatusLab& l) {
       // Only the `.git` directly under the root is left out. One further down is reported like
       // any other directory once the policy tracks it.
       l.set_policy_with({"d", "d/.git", "f"}, {});
       make_dir(l.at("d"));
       make_dir(l.at("d/.git"));
     },
     "d:added d/.git:added"},
};

TEST(WorkspaceDiff, ReportsWhatACaptureWouldChange) {
  for (const Edit& row : kEdits) {
    SCOPED_TRACE(row.name);
    // A fresh lab for each row, because the edits change the root and the policy and must not
    // carry over.
    StatusLab l;
    l.place();
    row.edit(l);
    const auto diff = diff_workspace(l.repo(), l.ours, std::nullopt);
    EXPECT_EQ(shown(diff), row.expected);
    // A failed diff was already reported by the EXPECT above; the fields below can be read only on
    // success.
    if (!diff) continue;
    EXPECT_EQ(diff->workspace_id, l.ours);
    EXPECT_EQ(diff->run_id, l.road.run);
    EXPECT_EQ(diff->checkpoint_id, l.road.base);
    // The recorded policy, else the one derived from the record's last
    // Checkpoint.
    const auto current = l.snapshot().latest_workspace_capture_state(l.repo(), l.road.run, l.ours).value();
    EXPECT_EQ(diff->capture_policy_id, current.capture_policy_id.value_or(l.policy.id()));
  }
}

TEST(WorkspaceDiff, AgainstARequestedCheckpoint) {
  StatusLab l;
  const id::ObjectId one = l.checkpoint("one", l.road.base);
  l.place(one);
  // The root was placed from `one`, so against its own baseline nothing differs; the same root
  // against the base shows "f" as modified.
  EXPECT_EQ(shown(diff_workspace(l.repo(), l.ours, std::nullopt)), "");
  const auto against_base = diff_workspace(l.repo(), l.ours, l.road.base);
  EXPECT_EQ(shown(against_base), "f:modified");
  ASSERT_TRUE(against_base);
  EXPECT_EQ(against_base->checkpoint_id, l.road.base);

  // Any Checkpoint at all, related to the Workspace or not.
  auto& h = l.history();
  // The tree holds only "g" while the root holds only "f". The answer reads from the Checkpoint to
  // the live root: what the root has on top is added, what it lacks is removed.
  const id::ObjectId unrelated = h.checkpoint_of(h.tree({{"g", h.blob("g")}}));
  EXPECT_EQ(shown(diff_workspace(l.repo(), l.ours, unrelated)), "f:added g:removed");

  // A Checkpoint with a top-level .git cannot back a live tree, even when the
  // Workspace itself is fine.
  const id::ObjectId git = h.checkpoint_of(h.tree({{".git", h.blob("x")}}));
  // The error prints the path as a list of byte values: 46, 103, 105, 116 are the characters of
  // `.git`.
  EXPECT_EQ(coded(diff_workspace(l.repo(), l.ours, git)),
            "UNSUPPORTED_SOURCE_CHECKPOINT: Checkpoint " + git.to_string() +
                " contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL projection");
}

TEST(WorkspaceShow, ReportsTheEffectiveBaselineBehindALaggingRecord) {
  StatusLab l;
  l.place();
  const id::ObjectId one = l.checkpoint("one", l.road.base);
  // History records a capture; the record was never rewritten.
  l.capture(l.ours, one, l.road.base, 3);
  const auto shown_view = show_workspace(l.repo(), l.ours);
  ASSERT_TRUE(shown_view) << shown_view.error().message();
  EXPECT_EQ(shown_view->path, l.root());
  EXPECT_EQ(shown_view->workspace_id, l.ours);
  EXPECT_EQ(shown_view->run_id, l.road.run);
  // The Checkpoint the Workspace started from does not move with a capture; only the last
  // Checkpoint does, and it is taken from history although the record still names the base.
  EXPECT_EQ(shown_view->base_checkpoint_id, l.road.base);
  EXPECT_EQ(shown_view->last_checkpoint_id, one);
  // Diff compares against the same baseline: the root still holds the base.
  EXPECT_EQ(shown(diff_workspace(l.repo(), l.ours, std::nullopt)), "f:modified");
}

// Every read-only entry point, answered as "ok" or "CODE: message".
const std::pair<const char*, std::function<std::string(StatusLab&)>> kEntryPoints[] = {
    {"diff", [](StatusLab& l) { return coded(diff_workspace(l.repo(), l.ours, std::nullopt)); }},
    {"show", [](StatusLab& l) { return coded(show_workspace(l.repo(), l.ours)); }},
    {"status v1", [](StatusLab& l) { return coded(workspace_status(l.repo(), l.ours)); }},
    {"status v2", [](StatusLab& l) { return coded(l.page()); }},
};

TEST(WorkspaceReadViews, UnknownWorkspaceIsNotFound) {
  for (const auto& [name, call] : kEntryPoints) {
    SCOPED_TRACE(name);
    StatusLab l;
    l.place();
    // Changed only after the Workspace is placed: the repository is in order and holds a
    // Workspace, just not the one asked for.
    l.ours = test::workspace_of(0x33);
    EXPECT_EQ(call(l), "WORKSPACE_NOT_FOUND: Workspace " + l.ours.to_string() + " does not exist");
  }
}

TEST(WorkspaceReadViews, RepositoriesWithoutHistoryAreRefused) {
  for (const auto& [name, call] : kEntryPoints) {
    SCOPED_TRACE(name);
    StatusLab l;
    l.place();
    // The format is lowered after the Workspace is in place, so the old format is the only reason
    // to refuse.
    l.history().set_format(1);
    EXPECT_EQ(call(l), "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(1, 2));
  }
}

TEST(WorkspaceReadViews, RecordOnACheckpointWithGitRefusesAllButShow) {
  for (const auto& [name, call] : kEntryPoints) {
    SCOPED_TRACE(name);
    StatusLab l;
    auto& h = l.history();
    // The Checkpoint descends from the Run's base, so its place in history is in order and the
    // top-level `.git` is what gets it refused.
    const id::ObjectId git = h.checkpoint_of(h.tree({{".git", h.blob("x")}, {"f", h.blob("f")}}), {l.road.base});
    l.write_container(l.record(l.ours, git));
    // `show` reports the Checkpoint IDs without setting the tree against the live root, so it
    // still answers; the other three refuse.
    const std::string expected =
        std::string(name) == "show"
            ? "ok"
            : "UNSUPPORTED_SOURCE_CHECKPOINT: Checkpoint " + git.to_string() +
                  " contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL "
                  "projection";
    EXPECT_EQ(call(l), expected);
  }
}

TEST(WorkspaceReadViews, StatusLockIsSharedUnlessARemovalIsRolledBack) {
  StatusLab l;
  l.place();
  {
    // Held only inside this block. The lock is released at its end, before the second call asks
    // for an exclusive one on the same Workspace.
    const auto held = workspace_status_lock(l.repo(), l.ours);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE(held->lock.exclusive());
  }
  const std::string hex = l.ours.to_string().substr(std::string_view("workspace:v1:").size());
  // Imitates a removal that stopped halfway: the container has been moved under its pending name
  // in the temporary directory and is missing from its own place.
  std::filesystem::rename(l.container_path(l.ours), l.tmp_path() + "/.remove-pending-" + hex);
  const auto held = workspace_status_lock(l.repo(), l.ours);
  ASSERT_TRUE(held) << held.error().message();
  // Putting the container back is a change, so this call needs the exclusive lock. It still holds
  // it on return, with the record back in its place.
  EXPECT_TRUE(held->lock.exclusive());
  EXPECT_TRUE(std::filesystem::exists(l.record_path(l.ours)));
}

TEST(WorkspaceReadViews, RestoreResidueOfTheWorkspaceRefusesAllButShow) {
  const std::string invalid = "INVALID_WORKSPACE: invalid Workspace state: ";
  const std::string token = "0123456789abcdef01234567";
  // A restore journal of `workspace`, keyless, under `token`.
  const auto journal_of = [&](StatusLab& l, const WorkspaceId& workspace) {
    write_file(l.tmp_path() + "/restore-journal-" + token,
               encode_restore_journal(test_journal::keyless(workspace)).value(), 0600);
  };
  const auto residue = [](const std::string& name) {
    // `name` is captured by value: the returned function runs long after the argument of `residue`
    // is gone.
    return [name](StatusLab& l) { write_file(l.tmp_path() + "/" + name, "residue"); };
  };
  struct Row {
    std::string what;
    std::function<void(StatusLab&)> place;
    // A function and not a plain string, because the Operation ID in the first row depends on the
    // lab's Workspace.
    std::function<std::string(StatusLab&)> expected;
  };
  const Row rows[] = {
      {"a restore of this Workspace", [&](StatusLab& l) { journal_of(l, l.ours); },
       [&](StatusLab& l) {
         // The Operation ID is worked out from the journal and the name of its file, so building
         // the same journal again gives the ID that the refusal must name.
         const RestoreJournal journal = test_journal::keyless(l.ours);
         return "OPERATION_RECOVERY_REQUIRED: Operation " +
                journal.recovery_operation_id("restore-journal-" + token).to_string() +
                " requires explicit recovery before this mutation";
       }},
      {"a restore of another Workspace", [&](StatusLab& l) { journal_of(l, test::workspace_of(0x44)); },
       [](StatusLab&) { return std::string("ok"); }},
      {"a damaged journal", residue("restore-journal-" + token),
       [&](StatusLab&) { return invalid + "restore journal has an invalid mode or size"; }},
      {"a malformed name", residue("restore-stage-0123456789ABCDEF01234567"),
       [&](StatusLab&) {
         // The token is in upper case. A reserved prefix with a token that does not parse is an
         // error and is not passed over as a foreign name.
         return invalid + "malformed reserved Workspace restore entry `restore-stage-0123456789ABCDEF01234567`";
       }},
      {"a stage without its journal", residue("restore-stage-" + token),
       [&](StatusLab&) {
         // A stage is refused without its journal, whereas a source without one, two rows on, is
         // let through.
         return invalid + "Workspace restore residue for token " + token + " exists without its journal";
       }},
      // What a crash before a journal's publication leaves is staging only.
      {"a source without its journal", residue("restore-source-" + token + "-0123456789abcdef0123456789abcdef"),
       [](StatusLab&) { return std::string("ok"); }},
      {"a journal being written", residue("restore-journal-source-0123456789abcdef0123456789abcdef"),
       [](StatusLab&) { return std::string("ok"); }},
      // Names of other writers are not restore residue.
      {"another writer's name", residue("workspace-record-0123456789abcdef0123456789abcdef"),
       [](StatusLab&) { return std::string("ok"); }},
  };
  for (const Row& row : rows) {
    for (const auto& [name, call] : kEntryPoints) {
      SCOPED_TRACE(row.what + " for " + name);
      // A new lab for each pair of row and entry point, so residue or a rollback from one call
      // cannot affect the next.
      StatusLab l;
      l.place();
      row.place(l);
      // `show` answers in every row, even with a damaged journal; the other three must agree on
      // the same refusal.
      EXPECT_EQ(call(l), std::string(name) == "show" ? "ok" : row.expected(l));
    }
  }
}

TEST(WorkspaceReadViews, LegacyPendingRemovalIsRolledBackFirst) {
  for (const auto& [name, call] : kEntryPoints) {
    SCOPED_TRACE(name);
    StatusLab l;
    l.place();
    // Edited before the container is moved, so the check at the end can tell the moved container
    // from one built anew from the baseline.
    write_file(l.at("f"), "edited");
    const std::string hex = l.ours.to_string().substr(std::string_view("workspace:v1:").size());
    const std::string pending = l.tmp_path() + "/.remove-pending-" + hex;
    std::filesystem::rename(l.container_path(l.ours), pending);
    EXPECT_EQ(call(l), "ok");
    // The pending name must be gone and the container back with the edit in it. A read-only call
    // therefore completes the rollback on disk and does not merely read around it.
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_EQ(quorl::test::read_file(l.at("f")), "edited");
  }
}

TEST(WorkspaceIsClean, ExactlyTheBaselineWithNothingUntracked) {
  struct Row {
    const char* name;
    std::function<void(StatusLab&)> edit;
    std::string expected;
  };
  // Stricter than the diff: an empty directory that no policy tracks would not be reported as a
  // change there, but here it makes the Workspace unclean. A root `.git` stays invisible to both.
  const Row rows[] = {
      {"untouched", [](StatusLab&) {}, "true"},
      {"content changed", [](StatusLab& l) { write_file(l.at("f"), "changed"); }, "false"},
      {"tracked file gone", [](StatusLab& l) { std::filesystem::remove(l.at("f")); }, "false"},
      {"an empty untracked directory", [](StatusLab& l) { make_dir(l.at("empty")); }, "false"},
      {"a reserved .quorl entry", [](StatusLab& l) { write_file(l.at(".quorl"), ""); }, "false"},
      {"a root .git is invisible", [](StatusLab& l) { make_dir(l.at(".git")); }, "true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusLab l;
    l.place();
    row.edit(l);
    auto loaded = l.load(l.ours);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // A named variable, so that the lock is held until the end of the iteration and covers the
    // call below.
    const ledger::HistoryLock held = l.lock();
    const auto clean = workspace_is_clean(l.repo(), loaded->root, loaded->path, l.road.base, l.policy, true);
    // Three outcomes in one string: "true", "false" or the error. A failed inspection thus cannot
    // pass for an unclean Workspace.
    EXPECT_EQ(clean ? (*clean ? "true" : "false") : coded(clean), row.expected);
  }
}

}  // namespace diff_show_test
}  // namespace
}  // namespace quorl::workspace
