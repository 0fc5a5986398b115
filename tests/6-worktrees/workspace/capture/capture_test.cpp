// The keyed capture of a retained Workspace: the root stored as a Checkpoint
// on the right parent, one Event recorded, the record rewritten; a retry
// answered from history (also after the policy changed) that repairs a
// record a cut-off capture left behind, but never rewinds one a later
// capture moved on; conflicts and refused parents before anything is
// stored; the root read without following a link out of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "checkpoint/source/capture.hpp"
#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/capture/capture_lab.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::workspace {
namespace {
namespace capture_test {

using quorl::test::coded;
using test::CaptureLab;
using test::kCaptured;

// Holds the code as well as the message, so a comparison with coded() pins the whole error. The
// Actor is the lab's own, so the text fits only captures made as that Actor.
std::string conflict(const CaptureLab& l, const std::string& key) {
  return "IDEMPOTENCY_KEY_CONFLICT: idempotency key `" + key + "` for Actor " + l.road.actor.to_string() +
         " was already used for a different request";
}

TEST(WorkspaceCapture, AnEditedRootBecomesACheckpointOnTheBaseAndTheRecordNamesIt) {
  CaptureLab l;
  l.put("f", "edited");
  // Events are compared as a difference, so the test does not depend on how many the lab's own
  // set-up recorded.
  const std::size_t before = l.lab.events();
  auto captured = l.take("capture-1");
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_FALSE(captured->replayed);
  // Exactly the Checkpoint of the edited file on the base.
  EXPECT_EQ(captured->outcome.checkpoint_id, l.checkpoint("edited", l.road.base));
  EXPECT_EQ(captured->outcome.parent, l.road.base);
  EXPECT_EQ(captured->outcome.stats.regular_files, 1u);
  // The edited file is the only entry, so the one directory counted is the root itself.
  EXPECT_EQ(captured->outcome.stats.directories, 1u);
  EXPECT_EQ(captured->outcome.stats.symlinks, 0u);
  EXPECT_EQ(captured->outcome.stats.file_bytes, 6u);
  EXPECT_EQ(l.lab.events(), before + 1);

  const auto recorded = l.captures();
  // Stops the test here unless exactly one capture is recorded, since the lines below index the
  // first one.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].capture_event_id, captured->capture_event_id);
  EXPECT_EQ(recorded[0].checkpoint_id, captured->outcome.checkpoint_id);
  EXPECT_EQ(recorded[0].parent_checkpoint_id, l.road.base);
  EXPECT_EQ(recorded[0].run_id, l.road.run);
  EXPECT_EQ(recorded[0].stats.file_bytes, 6u);
  EXPECT_EQ(recorded[0].mutation.idempotency_key(), "capture-1");
  EXPECT_EQ(recorded[0].mutation.actor(), l.road.actor);

  const WorkspaceRecord record = l.stored_record();
  // Only the last Checkpoint moves on; the base and the Run below must stay as they were.
  EXPECT_EQ(record.last_checkpoint, captured->outcome.checkpoint_id);
  EXPECT_EQ(record.base_checkpoint, l.road.base);
  EXPECT_EQ(record.run, l.road.run);
}

// A capture over a parent finds the objects of the parent's graph stored
// and flushes none of their shard directories, since the parent was stored
// only once its graph was durable; with that ignored it flushes them, and
// answers and stores the same.
TEST(WorkspaceCapture, ACaptureOverItsParentFlushesNoShardOfTheParentsGraph) {
  // Stays in force until the test ends, so both runs below are counted under the same setting and
  // differ only in the flag.
  const unix_fs::fault::ScopedFilesystemSync batched(unix_fs::fault::FilesystemSync::Reliable);
  // The directory flushes of an unchanged capture over the one before, what
  // it answered, and the entries of its Checkpoint.
  const auto over_parent = [](bool ignored) {
    // Each call builds a lab of its own. The outcomes compared below name their parent, so they
    // can be equal only if both labs reach the same base and the same first Checkpoint.
    CaptureLab l;
    std::vector<std::string> tracked{"f"};
    for (int i = 0; i < 40; ++i) tracked.push_back("g" + std::to_string(i));
    // The loop's order is not string order: "g2" is appended before "g10" but sorts after it.
    std::sort(tracked.begin(), tracked.end());
    l.set_policy(kCaptured, capture_policy::CapturePolicy::make(tracked, {}).value());
    for (const std::string& path : tracked) l.put(path, "content of " + path);
    const id::ObjectId first = l.take("first").value().outcome.checkpoint_id;
    // Switched on only now, so the first capture stores the parent's graph the same way in both
    // runs.
    checkpoint::set_durable_graph_ignored(ignored);
    // Drops the flushes of the set-up and of the first capture, leaving only those of the second
    // one to be counted.
    unix_fs::fault::reset_counts();
    auto second = l.take("second", first);
    const std::uint64_t flushes = unix_fs::fault::calls(unix_fs::fault::Op::SyncDir);
    // The switch outlives this lambda and its lab, so it is put back before any check, and the
    // count above is read before anything else can add to it.
    checkpoint::set_durable_graph_ignored(false);
    EXPECT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->outcome.parent, first);
    // The content is unchanged, so its Blobs and its Tree are already stored. Only the Checkpoint
    // is new, because its parent differs.
    EXPECT_EQ(second->outcome.stats.objects_written, 1u);  // the Checkpoint
    return std::tuple(flushes, second->outcome, l.entries(second->outcome.checkpoint_id));
  };
  const auto [taken, answer_taken, entries_taken] = over_parent(false);
  const auto [ignored, answer_ignored, entries_ignored] = over_parent(true);
  EXPECT_EQ(answer_taken, answer_ignored);
  EXPECT_EQ(entries_taken, entries_ignored);
  // Forty Blobs lie in more shards than the Events' writes could differ by.
  EXPECT_LT(taken + 10, ignored);
}

TEST(WorkspaceCapture, TheCommandsOwnIndexInstallerTakesTheEventAndItsRetry) {
  CaptureLab l;
  l.put("f", "edited");
  auto captured = capture_workspace_idempotent(l.repo(), kCaptured, std::nullopt, "capture-1");
  ASSERT_TRUE(captured) << captured.error().message();
  auto again = capture_workspace_idempotent(l.repo(), kCaptured, std::nullopt, "capture-1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  // The same Event answers both calls; a second capture of the unchanged root would have recorded
  // an Event of its own.
  EXPECT_EQ(again->capture_event_id, captured->capture_event_id);
}

TEST(WorkspaceCapture, WithoutAParentEachCaptureIsOnTheBaseAndNamingThePreviousOneChainsThem) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  l.put("f", "two");
  const auto unchained = l.take("capture-2").value();
  // The record already names the first capture as last here, yet the parent is the base: an
  // omitted parent means the base, not the last Checkpoint.
  EXPECT_EQ(unchained.outcome.parent, l.road.base);
  EXPECT_EQ(unchained.outcome.checkpoint_id, l.checkpoint("two", l.road.base));
  const auto chained = l.take("capture-3", first.outcome.checkpoint_id).value();
  EXPECT_EQ(chained.outcome.parent, first.outcome.checkpoint_id);
  // The content is "two" as in the second capture, but the Checkpoint's ID covers its parent too,
  // so this is a different Checkpoint.
  EXPECT_EQ(chained.outcome.checkpoint_id, l.checkpoint("two", first.outcome.checkpoint_id));
  EXPECT_EQ(l.stored_record().last_checkpoint, chained.outcome.checkpoint_id);
  // An unchanged root is captured all the same: a new Event and a Checkpoint
  // whose Tree is its parent's.
  const auto unchanged = l.take("capture-4", chained.outcome.checkpoint_id).value();
  EXPECT_EQ(unchanged.outcome.checkpoint_id, l.checkpoint("two", chained.outcome.checkpoint_id));
  EXPECT_EQ(l.captures().size(), 4u);
}

TEST(WorkspaceCapture, AParentOutsideTheBasesDescentIsRefusedBeforeAnythingIsStored) {
  CaptureLab l;
  const id::ObjectId stranger = l.history().checkpoint("stranger");
  // A Checkpoint whose root holds `.git`, on the base.
  const id::ObjectId with_git = l.history().checkpoint_of(
      l.history().tree({{".git", l.history().blob("x")}, {"f", l.history().blob("base")}}), {l.road.base});
  l.put("f", "never stored");
  const std::size_t events = l.lab.events();
  // The raw bytes are kept, so a change to any part of the record would show, not just one to its
  // last Checkpoint.
  const std::string record = l.record_bytes(kCaptured);
  // Asking the lab for the Blob's ID also stores the Blob, so it is removed at once. If it exists
  // at the end, a refused capture must have stored it.
  const id::ObjectId never = l.history().blob("never stored");
  l.history().remove(never);

  EXPECT_EQ(coded(l.take("capture-1", stranger)),
            "INVALID_WORKSPACE_PARENT: Checkpoint " + stranger.to_string() + " is not a valid parent for Workspace " +
                kCaptured.to_string() + " of Run " + l.road.run.to_string() +
                "; it must equal or descend from base Checkpoint " + l.road.base.to_string());
  // This parent does descend from the base, so it passes the check that refused the stranger and
  // is refused for what its root holds. The message prints the path as byte values.
  EXPECT_EQ(coded(l.take("capture-2", with_git)),
            "UNSUPPORTED_SOURCE_CHECKPOINT: Checkpoint " + with_git.to_string() +
                " contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL "
                "projection");
  EXPECT_EQ(l.lab.events(), events);
  EXPECT_EQ(l.record_bytes(kCaptured), record);
  EXPECT_FALSE(std::filesystem::exists(l.repo().objects.object_path(never)));
}

TEST(WorkspaceCapture, ARetryAnswersWhatWasRecordedAndADifferentParentConflicts) {
  CaptureLab l;
  l.put("f", "one");
  // Names the base outright, so the retry below that names no parent shows that both forms count
  // as one request.
  const auto first = l.take("capture-1", l.road.base).value();
  const std::size_t events = l.lab.events();
  // With the root changed, capturing again would give another Checkpoint, so an equal outcome can
  // only come from history.
  l.put("f", "changed since");

  // Named or not, the same parent replays; nothing is captured again.
  for (const std::optional<id::ObjectId>& parent : {std::optional<id::ObjectId>(l.road.base),
                                                    std::optional<id::ObjectId>()}) {
    auto again = l.take("capture-1", parent);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->replayed);
    EXPECT_EQ(again->capture_event_id, first.capture_event_id);
    EXPECT_EQ(again->outcome, first.outcome);
  }
  const auto chained = l.take("capture-2", first.outcome.checkpoint_id).value();
  // The key was recorded with the first capture's Checkpoint as parent, so the base makes it a
  // different request. The key alone does not select a replay.
  EXPECT_EQ(coded(l.take("capture-2", l.road.base)), conflict(l, "capture-2"));
  // The one added Event is that of "capture-2"; the two replays and the conflict recorded none.
  EXPECT_EQ(l.lab.events(), events + 1);
  EXPECT_EQ(l.stored_record().last_checkpoint, chained.outcome.checkpoint_id);
}

TEST(WorkspaceCapture, ARetryStillReplaysAfterTheCapturePolicyChanged) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  const auto recorded = l.captures().at(0);
  const capture_policy::CapturePolicy wider = capture_policy::CapturePolicy::make({"f", "g"}, {}).value();
  l.set_policy(kCaptured, wider, recorded.capture_policy_id);
  // The request is the same although the policy now differs, so a policy change does not turn a
  // retry into a conflict.
  auto again = l.take("capture-1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->outcome, first.outcome);
  // A new capture takes the new policy: "g" is captured now.
  l.put("g", "new");
  const auto wide = l.take("capture-2").value();
  EXPECT_EQ(l.entries(wide.outcome.checkpoint_id).size(), 2u);
  EXPECT_EQ(l.captures().at(1).capture_policy_id, wider.id());
}

TEST(WorkspaceCapture, ARetryRepairsARecordLeftAtThePreviousCheckpoint) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  // Puts the record back to where a capture leaves it when cut off after its Event was recorded
  // but before the record was rewritten.
  l.set_last(l.road.base);
  auto again = l.take("capture-1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(l.stored_record().last_checkpoint, first.outcome.checkpoint_id);
}

TEST(WorkspaceCapture, ARetryNeverRewindsARecordALaterCaptureMovedOn) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  l.put("f", "two");
  const auto second = l.take("capture-2", first.outcome.checkpoint_id).value();
  // A stale record at the first capture's Checkpoint stays as it is: the
  // latest capture is the second one, whose retry repairs it.
  l.set_last(first.outcome.checkpoint_id);
  // Its key is found in history, so it is answered, but it is not the latest capture and so must
  // not touch the record.
  auto old = l.take("capture-1");
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(old->outcome, first.outcome);
  EXPECT_EQ(l.stored_record().last_checkpoint, first.outcome.checkpoint_id);
  // The retry has to name the parent it first named; without it the request would mean the base
  // and conflict.
  ASSERT_TRUE(l.take("capture-2", first.outcome.checkpoint_id));
  EXPECT_EQ(l.stored_record().last_checkpoint, second.outcome.checkpoint_id);
}

TEST(WorkspaceCapture, AReplayWhoseRepairFailsStillAnswersTheRecordedResult) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  // A record naming a Checkpoint history never vouched for, on the base.
  const id::ObjectId unknown = l.checkpoint("unknown", l.road.base);
  l.set_last(unknown);
  auto again = l.take("capture-1");
  // The result stands in history already, so a record that cannot be repaired does not turn the
  // answer into an error.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->outcome, first.outcome);
  EXPECT_EQ(l.stored_record().last_checkpoint, unknown);

  const ledger::HistoryLock held = l.lock();
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
  // Calls the repair by itself to see the error that the replay above did not report.
  EXPECT_EQ(coded(reconcile_replayed_capture_record(l.repo(), held, history, kCaptured, first.capture_event_id,
                                                    first.outcome.checkpoint_id)),
            "INVALID_WORKSPACE: invalid Workspace state: Workspace record is not a recognized prior authoritative "
            "baseline");
}

TEST(WorkspaceCapture, RestoreResidueRefusesANewCaptureAndLeavesAReplayAlone) {
  CaptureLab l;
  l.put("f", "one");
  const auto first = l.take("capture-1").value();
  // Leaves the record in need of repair, so that the replay further down can show whether it wrote
  // to it.
  l.set_last(l.road.base);
  quorl::test::write_file(l.tmp_path() + "/restore-journal-0123456789abcdef01234567",
                          encode_restore_journal(test_journal::keyless(kCaptured)).value(), 0600);
  l.put("f", "two");
  auto fresh = l.take("capture-2");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().code(), "OPERATION_RECOVERY_REQUIRED") << fresh.error().message();
  auto again = l.take("capture-1");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->outcome, first.outcome);
  // Without the journal this same retry would move the record on to the first capture's
  // Checkpoint; with it the answer is given and the record stays at the base.
  EXPECT_EQ(l.stored_record().last_checkpoint, l.road.base);
  EXPECT_EQ(l.captures().size(), 1u);
}

TEST(WorkspaceCapture, RepositoriesBeforeKeyedWorkspaceWritesAreRefused) {
  CaptureLab l;
  l.put("f", "edited");
  l.history().set_format(10);
  EXPECT_EQ(coded(l.take("capture-1")),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 10 must be upgraded to format 11 before history "
            "operations can be used");
}

TEST(WorkspaceCapture, GitIsLeftOutAndQuorlIsRefusedAtTheRoot) {
  CaptureLab l;
  quorl::test::make_dir(l.root() + "/.git");
  quorl::test::write_file(l.root() + "/.git/HEAD", "ref");
  l.put("f", "edited");
  const auto captured = l.take("capture-1").value();
  // Equal to the Checkpoint of "f" alone, so neither the `.git` directory nor its file left any
  // trace in the Tree.
  EXPECT_EQ(captured.outcome.checkpoint_id, l.checkpoint("edited", l.road.base));

  // An empty directory of this name is enough for a refusal, where `.git` with content was merely
  // skipped.
  quorl::test::make_dir(l.root() + "/.quorl");
  auto refused = l.take("capture-2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "INVALID_PATH") << refused.error().message();
  EXPECT_EQ(l.captures().size(), 1u);
}

TEST(WorkspaceCapture, SymlinksAreCapturedAsLinksAndNeverFollowedOutOfTheRoot) {
  CaptureLab l;
  const capture_policy::CapturePolicy linked =
      capture_policy::CapturePolicy::make({"d", "d/out", "f", "up"}, {}).value();
  l.set_policy(kCaptured, linked);
  quorl::test::write_file(l.tmp_path() + "/outside", "secret outside the root");
  ASSERT_EQ(::symlink((l.tmp_path() + "/outside").c_str(), (l.root() + "/up").c_str()), 0);
  // This link leads to a directory, the other to a file. The policy also names "d/out", a path
  // that could only be reached by following this one.
  ASSERT_EQ(::symlink(l.tmp_path().c_str(), (l.root() + "/d").c_str()), 0);
  const auto captured = l.take("capture-1").value();
  EXPECT_EQ(captured.outcome.stats.symlinks, 2u);
  // The one regular file is the "f" the lab's root already held; following "up" would have made it
  // two.
  EXPECT_EQ(captured.outcome.stats.regular_files, 1u);
  const auto entries = l.entries(captured.outcome.checkpoint_id);
  // Four paths are tracked but three entries come out, because "d" is stored as a link and nothing
  // is stored beneath it.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "d");
  EXPECT_EQ(entries[0].second.kind(), object::EntryKind::Symlink);
  // A link's Blob holds the text of its target, here the path itself, and nothing read from that
  // path.
  EXPECT_EQ(entries[0].second.object(), l.history().blob(l.tmp_path()));
  EXPECT_EQ(entries[2].first, "up");
  EXPECT_EQ(entries[2].second.kind(), object::EntryKind::Symlink);
  EXPECT_EQ(entries[2].second.object(), l.history().blob(l.tmp_path() + "/outside"));
}

// An editor in another process swaps the content of "f" whole, again and
// again, while captures run: each capture fails as the source changing or
// holds one of the two contents whole.
TEST(WorkspaceCapture, AConcurrentEditorGivesSourceChangedOrOneWholeState) {
  CaptureLab l;
  // Each content is one MiB of a single letter, so a read takes long enough for a swap to fall
  // within it, and any mixture differs from both.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  l.put("f", a);
  // Both IDs are worked out on the base, which is the parent of each attempt below since none
  // names one.
  const id::ObjectId as_a = l.checkpoint(a, l.road.base);
  const id::ObjectId as_b = l.checkpoint(b, l.road.base);
  const std::string staged = l.tmp_path() + "/f.next";
  // Empties the stdio buffers first, so the child does not start with a copy of output the parent
  // has yet to write.
  std::fflush(nullptr);
  const pid_t editor = ::fork();
  ASSERT_GE(editor, 0);
  if (editor == 0) {
    for (int round = 0;; ++round) {
      // Starts with b because "f" already holds a, so the first swap is a real change.
      const std::string& content = round % 2 == 0 ? b : a;
      FILE* out = std::fopen(staged.c_str(), "wb");
      // _exit ends the child without running the exit handlers it shares with the test program.
      if (out == nullptr) ::_exit(1);
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
      // A rename replaces "f" in one step, so whoever opens it gets the old file or the new one,
      // never one half written.
      if (std::rename(staged.c_str(), (l.root() + "/f").c_str()) != 0) ::_exit(1);
    }
  }
  int changed = 0;
  int whole = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A new key for each attempt, since a repeated one would be answered from history without
    // reading the root.
    auto captured = l.take("capture-" + std::to_string(attempt));
    if (!captured) {
      EXPECT_EQ(captured.error().code(), "SOURCE_CHANGED") << captured.error().message();
      ++changed;
      continue;
    }
    // A capture that mixed the two contents would have neither ID.
    EXPECT_TRUE(captured->outcome.checkpoint_id == as_a || captured->outcome.checkpoint_id == as_b)
        << captured->outcome.checkpoint_id.to_string();
    ++whole;
  }
  ::kill(editor, SIGKILL);
  // The editor loops until it is killed; waiting for it afterwards leaves no zombie and no writer
  // in the lab's directories.
  int status = 0;
  ::waitpid(editor, &status, 0);
  // Holds for any split between the two outcomes, because how many captures meet a swap is a
  // matter of timing.
  EXPECT_EQ(changed + whole, 20);
}

}  // namespace capture_test
}  // namespace
}  // namespace quorl::workspace
