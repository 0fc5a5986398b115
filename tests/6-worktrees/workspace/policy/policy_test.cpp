// The Capture Policy of a retained Workspace: shown derived until history
// records one; edited by track (with ancestors and present descendants),
// untrack, exclude and include, each refusal before anything is written;
// the edit recorded once per key, replayed under it, refused under another
// request, guarded by the expected policy and by the Run's end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "ledger/mutations/runs.hpp"
#include "support/result.hpp"
// The journal samples name quorl::test unqualified, so they come before
// any header that opens a nested `test` namespace.
#include "workspace/restore_journal/journal_fixture.hpp"
#include "workspace/policy/policy_lab.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {
namespace policy_test {

using quorl::test::coded;
using test::Edit;
using test::kPolicied;
using test::PolicyLab;

using Paths = std::vector<std::string>;

capture_policy::CapturePolicy policy_of(const Paths& tracked, const Paths& excluded = {}) {
  return capture_policy::CapturePolicy::make(tracked, test::scopes(excluded)).value();
}

// A root of "f", a directory "d" holding "a" and "b/c", and the neighbours
// "d-x" and "d.x" that sort around "d/".
void populate(const PolicyLab& l) {
  // Directories are made parent first, and before the files that go into them.
  l.dir("d");
  l.dir("d/b");
  l.put("d/a", "a");
  l.put("d/b/c", "c");
  // The bytes of '-' (45) and '.' (46) sort just below '/' (47), so in byte order these two fall
  // between "d" and "d/a". Code that took a range of names starting with "d" for the directory's
  // contents would wrongly pick them up.
  l.put("d-x", "dash");
  l.put("d.x", "dot");
}

// Shows the same Workspace twice, before and after a policy is recorded, so the derived flag must
// flip and the second answer must come from history. Even the derived policy has an ID, the one an
// equal recorded policy would have.
TEST(WorkspacePolicyShow, AWorkspaceWithoutARecordedPolicyShowsTheOneItsCheckpointImplies) {
  PolicyLab l;
  auto shown = l.show();
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_TRUE(shown->current.derived);
  EXPECT_EQ(shown->workspace_id, kPolicied);
  EXPECT_EQ(shown->run_id, l.road.run);
  EXPECT_EQ(shown->current.policy, policy_of({"f"}));
  EXPECT_EQ(shown->capture_policy_id, policy_of({"f"}).id());

  // The extra exclusion makes the recorded policy differ from the derived one, so a show that kept
  // deriving would be caught.
  l.set_policy(kPolicied, policy_of({"f"}, {"x/**"}));
  shown = l.show();
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_FALSE(shown->current.derived);
  EXPECT_EQ(shown->current.policy, policy_of({"f"}, {"x/**"}));
}

// One edit and its whole expected result. The expected text is compared with what coded() makes of
// the outcome; the last two fields are read just for "ok" rows and give the complete policy after
// the edit, not the difference.
struct EditRow {
  const char* name;
  Paths previous_tracked = {};  // empty: the derived policy
  // When this and the tracked list are both empty, no policy is set beforehand, and the edit
  // starts from the derived one.
  Paths previous_excluded = {};
  Edit edit;
  std::string expected;  // "ok" or "CODE: message", ROOT standing for the Workspace root
  Paths tracked{};
  Paths excluded{};
};

TEST(WorkspacePolicyUpdate, EditsTable) {
  const std::string ws = kPolicied.to_string();
  const EditRow rows[] = {
      {"tracking a directory tracks what lies below it now, not its neighbours",
       {}, {}, {.track = {"d"}}, "ok", {"d", "d/a", "d/b", "d/b/c", "f"}},
      {"tracking a deep file tracks its ancestors",
       {}, {}, {.track = {"d/b/c"}}, "ok", {"d", "d/b", "d/b/c", "f"}},
      {"a missing path", {}, {}, {.track = {"d/nothing"}},
       "INVALID_PATH: invalid repository path at ROOT/d/nothing: tracked path does not exist in the Workspace"},
      {"a path excluded by the same request", {}, {}, {.track = {"d"}, .exclude = {"d"}},
       "PATH_EXCLUDED: Workspace " + ws + " path [100] is covered by Capture Policy exclusion [100]"},
      {"a path below a prefix the request excludes", {}, {}, {.track = {"d/a"}, .exclude = {"d/**"}},
       "PATH_EXCLUDED: Workspace " + ws + " path [100, 47, 97] is covered by Capture Policy exclusion [100]"},
      {"a path the existing policy excludes", {"f"}, {"d.x"}, {.track = {"d.x"}},
       "PATH_EXCLUDED: Workspace " + ws + " path [100, 46, 120] is covered by Capture Policy exclusion [100, 46, 120]"},
      {"excluding a prefix drops what was tracked below it",
       {"d", "d/a", "d/b", "d/b/c", "f"}, {}, {.exclude = {"d/**"}}, "ok", {"f"}, {"d/**"}},
      {"untracking a prefix drops the directory and everything below it",
       {"d", "d/a", "d/b", "d/b/c", "f"}, {}, {.untrack = {"d/**"}}, "ok", {"f"}},
      {"untracking one scope twice untracks it once",
       {"d", "d/a", "d/b", "d/b/c", "f"}, {}, {.untrack = {"d/**", "d/**"}}, "ok", {"f"}},
      {"untracking a directory exactly leaves an orphan below it",
       {"d", "d/a", "d/b", "d/b/c", "f"}, {}, {.untrack = {"d"}},
       "INVALID_ARGUMENT: invalid argument: tracked path `d/a` is missing tracked ancestor `d`"},
      {"an untrack scope that matches nothing", {}, {}, {.untrack = {"nothing/**"}}, "ok", {"f"}},
      {"including a prefix removes only the prefix exclusion",
       {"f"}, {"d", "d/**"}, {.include = {"d/**"}}, "ok", {"f"}, {"d"}},
      {"an include that matches nothing", {"f"}, {"d"}, {.include = {"x"}}, "ok", {"f"}, {"d"}},
      {"the reserved .git", {}, {}, {.track = {".git"}},
       "RESERVED_SOURCE_PATH: repository path [46, 103, 105, 116] is reserved outside the live QUORL source "
       "projection"},
      {"an empty request", {}, {}, {},
       "INVALID_ARGUMENT: invalid argument: Capture Policy update request requires at least one edit"},
  };
  // A new lab for each row keeps edits from adding up, and lets the key "edit" be used again
  // without turning later rows into replays.
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.name);
    PolicyLab l;
    populate(l);
    // Setting a policy only when the row names one matters: otherwise history would hold a record,
    // and the rows meant to start from a derived policy would no longer test that.
    if (!row.previous_tracked.empty() || !row.previous_excluded.empty())
      l.set_policy(kPolicied, policy_of(row.previous_tracked, row.previous_excluded));
    // Both baselines are read after the setup, so a policy recorded by set_policy does not count
    // as a change made by the edit.
    const auto before_policy = l.recorded_policy();
    const std::size_t events = l.lab.events();
    auto updated = l.update(row.edit, "edit");
    std::string expected_outcome = row.expected;
    // The root differs from lab to lab, so it is filled in at run time. The first "ROOT" alone is
    // replaced, 4 being its length; rows without it pass through unchanged.
    if (const std::size_t at = expected_outcome.find("ROOT"); at != std::string::npos)
      expected_outcome.replace(at, 4, l.root());
    // A mismatch here ends the whole test, since ASSERT_EQ returns from it, and the rows after it
    // do not run.
    ASSERT_EQ(coded(updated), expected_outcome);
    // A refusal has to leave no trace: the same number of events and the same recorded policy, or
    // still none where none was set.
    if (!updated) {
      EXPECT_EQ(l.lab.events(), events);
      EXPECT_EQ(l.recorded_policy(), before_policy);
      continue;
    }
    const capture_policy::CapturePolicy expected = policy_of(row.tracked, row.excluded);
    EXPECT_EQ(updated->capture_policy_id, expected.id());
    // For a row that starts from the derived policy this is nullopt: the outcome names what
    // history recorded before, not the ID that show would have given.
    EXPECT_EQ(updated->previous_policy_id, before_policy);
    EXPECT_FALSE(updated->replayed);
    EXPECT_EQ(l.lab.events(), events + 1);
    EXPECT_EQ(l.recorded_policy(), expected.id());
    // Reading the policy back compares its contents as well as its ID, and proves that one edit is
    // enough to end the derived state.
    const auto shown = l.show();
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(shown->current.policy, expected);
    EXPECT_FALSE(shown->current.derived);
  }
}

// The same refusal is expected when the walk below a tracked directory finds the entry and when
// the entry is named directly. Each call has its own key, so no result can come from an earlier
// request.
TEST(WorkspacePolicyUpdate, AnEntryOfAnUnsupportedKindIsRefusedWhereverTheTrackMeetsIt) {
  PolicyLab l;
  populate(l);
  ASSERT_EQ(::mkfifo((l.root() + "/d/b/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((l.root() + "/top-pipe").c_str(), 0600), 0);
  const std::size_t events = l.lab.events();
  // The request names "d", but the message names the pipe two levels down, so the walk has to
  // reach it before the update records anything.
  EXPECT_EQ(coded(l.update({.track = {"d"}}, "k1")),
            "UNSUPPORTED_FILE_TYPE: unsupported filesystem entry at " + l.root() + "/d/b/pipe");
  EXPECT_EQ(coded(l.update({.track = {"top-pipe"}}, "k2")),
            "UNSUPPORTED_FILE_TYPE: unsupported filesystem entry at " + l.root() + "/top-pipe");
  EXPECT_EQ(l.lab.events(), events);
  // A symbolic link is tracked as itself; its target is not visited.
  ASSERT_EQ(::symlink("/", (l.root() + "/link").c_str()), 0);
  // Both pipes are still in the root, so this success also shows that an unsupported entry does no
  // harm while no tracked path leads to it.
  auto linked = l.update({.track = {"link"}}, "k3");
  ASSERT_TRUE(linked) << linked.error().message();
  // Only "link" joins "f". Had the walk followed the link to "/", the policy would hold other
  // paths and its ID would differ.
  EXPECT_EQ(linked->capture_policy_id, policy_of({"f", "link"}).id());
}

// One key is used three times: for a new update, for the same request again, and for a different
// request. Only the first may add an event.
TEST(WorkspacePolicyUpdate, TheSameKeyReplaysAndAnotherRequestUnderItConflicts) {
  PolicyLab l;
  populate(l);
  auto first = l.update({.track = {"d/a"}}, "key");
  ASSERT_TRUE(first) << first.error().message();
  // Nothing was recorded before this update, so there is no previous policy to name, although the
  // edit was applied to the derived one.
  EXPECT_EQ(first->previous_policy_id, std::nullopt);
  EXPECT_EQ(first->run_id, l.road.run);
  EXPECT_EQ(first->workspace_id, kPolicied);
  const std::size_t events = l.lab.events();

  // The root changed since: the replay answers what was recorded.
  ASSERT_EQ(::unlink((l.root() + "/d/a").c_str()), 0);
  // The file is gone, so evaluating this request afresh would fail as a missing path; the recorded
  // answer has to be found first. The repeated "d/a" also shows that a duplicate does not make it
  // a different request.
  auto again = l.update({.track = {"d/a", "d/a"}}, "key");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  // The replay must equal the first answer in each field, event ID and previous policy included,
  // apart from the replayed flag.
  auto expected = *first;
  expected.replayed = true;
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(l.lab.events(), events);

  // "d.x" exists and could be tracked under a new key, so the refusal comes from the key alone.
  EXPECT_EQ(coded(l.update({.track = {"d.x"}}, "key")),
            "IDEMPOTENCY_KEY_CONFLICT: idempotency key `key` for Actor " + l.road.actor.to_string() +
                " was already used for a different request");
  EXPECT_EQ(l.lab.events(), events);
}

// Two updates expect the same policy ID, one after the other, which gives the outcome of a race
// without needing processes.
TEST(WorkspacePolicyUpdate, TheExpectedPolicyGuardsAgainstAConcurrentChange) {
  PolicyLab l;
  populate(l);
  // This is the ID of a derived policy. A caller can guard its edit with it before history holds
  // any policy, and the first update below succeeds that way.
  const capture_policy::CapturePolicyId shown = l.show().value().capture_policy_id;
  auto first = l.update({.track = {"d"}, .expected = shown}, "first");
  ASSERT_TRUE(first) << first.error().message();
  const std::size_t events = l.lab.events();
  // The expected ID is out of date now, and the message names the first update's policy as the
  // actual one, so a caller can see what replaced the policy it had read.
  EXPECT_EQ(coded(l.update({.track = {"d.x"}, .expected = shown}, "second")),
            "CAPTURE_POLICY_CONFLICT: Workspace " + kPolicied.to_string() +
                " Capture Policy changed concurrently (expected " + shown.to_string() + ", actual " +
                first->capture_policy_id.to_string() + ")");
  EXPECT_EQ(l.lab.events(), events);
  // Without a guard, the edit applies to the winner's policy.
  auto unguarded = l.update({.track = {"d.x"}}, "third");
  ASSERT_TRUE(unguarded) << unguarded.error().message();
  EXPECT_EQ(unguarded->previous_policy_id, first->capture_policy_id);
  // The result is the first update's subtree plus "d.x". "d-x" stays out, since neither edit named
  // it.
  EXPECT_EQ(unguarded->capture_policy_id, policy_of({"d", "d.x", "d/a", "d/b", "d/b/c", "f"}).id());
}

// The derived policy already tracks "f", so neither edit alters the policy, yet each adds an event
// under its own key.
TEST(WorkspacePolicyUpdate, AnEditThatChangesNothingIsStillRecorded) {
  PolicyLab l;
  populate(l);
  const auto first = l.update({.track = {"f"}}, "first").value();
  EXPECT_EQ(first.capture_policy_id, policy_of({"f"}).id());
  const std::size_t events = l.lab.events();
  const auto second = l.update({.track = {"f"}}, "second").value();
  EXPECT_EQ(second.previous_policy_id, first.capture_policy_id);
  EXPECT_EQ(second.capture_policy_id, first.capture_policy_id);
  // The policy IDs are equal because the contents are; the event IDs tell the two updates apart.
  EXPECT_NE(second.event_id, first.event_id);
  EXPECT_EQ(l.lab.events(), events + 1);
}

// Uses an old key and a new one after the Run has completed. The answer stored under the old key
// has to take precedence over the refusal that a finished Run gives to new edits.
TEST(WorkspacePolicyUpdate, AnEndedRunRefusesTheEditButItsRecordedOneStillReplays) {
  PolicyLab l;
  populate(l);
  const auto recorded = l.update({.track = {"d/a"}}, "before-the-end").value();
  // The Run is completed on its base Checkpoint, and events are counted after that, so the
  // completion's own event stays out of the comparison.
  ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.road.run, l.road.base, "complete", l.lab.installer));
  const std::size_t events = l.lab.events();
  EXPECT_EQ(coded(l.update({.track = {"d.x"}}, "after-the-end")),
            "RUN_ALREADY_TERMINAL: Run " + l.road.run.to_string() + " is already terminal with status completed");
  EXPECT_EQ(l.lab.events(), events);
  auto replayed = l.update({.track = {"d/a"}}, "before-the-end");
  ASSERT_TRUE(replayed) << replayed.error().message();
  EXPECT_TRUE(replayed->replayed);
  // The event ID ties the replay to the update made before the end, which rules out a second
  // recording.
  EXPECT_EQ(replayed->event_id, recorded.event_id);
}

// A journal left in the temporary directory is enough to block the Workspace it belongs to. The
// test then swaps it for another Workspace's journal.
TEST(WorkspacePolicyUpdate, ARestoreAwaitingRecoveryRefusesShowAndUpdateBeforeAnythingIsWritten) {
  PolicyLab l;
  populate(l);
  const RestoreJournal journal = test_journal::keyed(kPolicied, "d/a", "restore-key");
  const RestoreNames names = restore_names(kPolicied, "d/a", "restore-key");
  // The file name has to come from restore_names for the same Workspace, path and key as the
  // journal's contents.
  quorl::test::write_file(l.tmp_path() + "/" + names.journal, encode_restore_journal(journal).value(), 0600);
  const std::string refused = "OPERATION_RECOVERY_REQUIRED: Operation " +
                              journal.authority->operation_id.to_string() +
                              " requires explicit recovery before this mutation";
  const std::size_t events = l.lab.events();
  EXPECT_EQ(coded(l.update({.track = {"d"}}, "k")), refused);
  // Show writes nothing, yet it refuses with the same message as the update.
  EXPECT_EQ(coded(l.show()), refused);
  EXPECT_EQ(l.lab.events(), events);
  // Another Workspace's restore does not stand in the way.
  ASSERT_EQ(::unlink((l.tmp_path() + "/" + names.journal).c_str()), 0);
  // Path and key stay the same as before, so the Workspace ID is the one input that differs
  // between the journal that blocks and the one that does not.
  const WorkspaceId other = test::workspace_of(0x12);
  const RestoreNames others = restore_names(other, "d/a", "restore-key");
  quorl::test::write_file(l.tmp_path() + "/" + others.journal,
                          encode_restore_journal(test_journal::keyed(other, "d/a", "restore-key")).value(), 0600);
  // This is the key that was refused above. It works now, which shows that a refusal does not use
  // up the key.
  EXPECT_EQ(coded(l.update({.track = {"d"}}, "k")), "ok");
}

TEST(WorkspacePolicyUpdate, AMissingWorkspaceIsNotFound) {
  PolicyLab l;
  const WorkspaceId other = test::workspace_of(0x11);
  // Called directly because the lab's own helpers are tied to kPolicied, the one Workspace it
  // writes a container for.
  auto updated = update_workspace_policy(l.repo(), other, Edit{.track = {"f"}}.request("k"), l.lab.installer);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().code(), "WORKSPACE_NOT_FOUND") << updated.error().message();
  auto shown = show_workspace_policy(l.repo(), other);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().code(), "WORKSPACE_NOT_FOUND") << shown.error().message();
}

}  // namespace policy_test
}  // namespace
}  // namespace quorl::workspace
