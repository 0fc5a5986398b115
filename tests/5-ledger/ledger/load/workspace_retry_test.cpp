// The retry check Workspace mutations make before their live work: a key
// the Workspace's Run's Actor never used, or a Workspace history never saw,
// is no retry; the same type, Workspace, Run and digest give back the
// recorded result, rebuilt from history; anything else under the key is a
// conflict; a recorded result that cannot be rebuilt is reported before the
// digests are compared.
#include <gtest/gtest.h>

#include <string>

#include "ledger/load/locked_snapshot.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "ledger/mutations/changes.hpp"
#include "operation/operation.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"

namespace quorl::ledger {
namespace {
namespace workspace_retry_test {

using quorl::test::coded;
using workspace::WorkspaceId;
using workspace::test::BaselineLab;
using workspace::test::workspace_of;

// The fixture captures into kOurs before each test. History knows nothing of kOther until a test
// captures into it, and that decides between "no retry" and "conflict" for the same key.
const WorkspaceId kOurs = workspace_of(0x31);
const WorkspaceId kOther = workspace_of(0x32);
constexpr history::EventType kCapture = history::EventType::WorkspaceCheckpointCaptured;

// The capture digest a retry naming `parent` computes, under the recorded policy.
WorkspaceRetryDigest capture_digest(const WorkspaceId& workspace, const id::ObjectId& parent) {
  // Both ids are captured by value because the returned function outlives the references it was
  // built from.
  return [workspace, parent](const history::RunId& run, const WorkspaceMutationReplay& replay) -> Result<digest::Digest> {
    // std::get throws on another kind of replay, so this digest suits only checks that find a
    // recorded capture or that end before the digest is asked for. The policy id comes from the
    // recorded capture, not from the Workspace's present policy.
    const auto& capture = std::get<WorkspaceCaptureReplay>(replay).capture;
    return operation::workspace_capture_request_digest(run, workspace, parent, capture.capture_policy_id);
  };
}

// A Workspace captured once into "one" on the base, under key "workspace-key-1".
class WorkspaceRetry : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with exactly this one capture on
  // record and the lab's next mutation takes "workspace-key-2".
  WorkspaceRetry() {
    captured = l.checkpoint("one", l.road.base);
    l.capture(kOurs, captured, l.road.base, 3);
  }

  // Asks the same question through both forms and returns the snapshot's answer. The digest
  // function is handed to both, so it may run twice and has to give the same result each time.
  Result<std::optional<WorkspaceMutationRetry>> check(const WorkspaceId& workspace, history::EventType type,
                                                      const std::string& key, const WorkspaceRetryDigest& digest) {
    // Lock and snapshot last for one call: a check sees whatever the test recorded before it, and
    // the lock is free again once it returns.
    const HistoryLock held = l.lock();
    const LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
    auto member = history.pre_live_workspace_mutation_replay(l.repo(), workspace, type, key, digest);
    // The form that loads history itself answers alike.
    auto loading = pre_live_workspace_mutation_replay_locked(l.repo(), workspace, type, key, digest);
    // coded gives "ok" or the error's code and message, so this compares outcomes; what a found
    // retry contains is left to the tests, which look at `member`.
    EXPECT_EQ(coded(member), coded(loading));
    return member;
  }

  // The message names the key and the Actor but no Workspace or Run. The same text is therefore
  // expected when kOther asks, since its Run has the same Actor.
  std::string conflict(const std::string& key) const {
    return "IDEMPOTENCY_KEY_CONFLICT: idempotency key `" + key + "` for Actor " + l.road.actor.to_string() +
           " was already used for a different request";
  }

  BaselineLab l;
  id::ObjectId captured;
};

TEST_F(WorkspaceRetry, TheSameCaptureGivesBackWhatHistoryRecorded) {
  // Same type, Workspace and parent as the fixture's capture, so the digest comes out equal. The
  // outer Result says the check did not fail, the optional inside it that a retry was recognised.
  auto found = check(kOurs, kCapture, "workspace-key-1", capture_digest(kOurs, l.road.base));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->run_id, l.road.run);
  const auto& replay = std::get<WorkspaceCaptureReplay>((*found)->replay);
  EXPECT_EQ(replay.capture.checkpoint_id, captured);
  EXPECT_EQ(replay.capture.parent_checkpoint_id, l.road.base);
  EXPECT_EQ(replay.capture.workspace_id, kOurs);
  EXPECT_EQ(replay.inspection.checkpoint_id, captured);
  EXPECT_EQ(replay.inspection.parents, std::vector<id::ObjectId>{l.road.base});
  EXPECT_EQ(replay.inspection.stats.file_bytes, 3u);
}

TEST_F(WorkspaceRetry, NothingToRetryForAnUnusedKeyOrAWorkspaceHistoryNeverSaw) {
  // An unused key is a success holding an empty optional, not an error, so the two levels are
  // asserted separately.
  auto unused = check(kOurs, kCapture, "never-used", capture_digest(kOurs, l.road.base));
  ASSERT_TRUE(unused) << unused.error().message();
  EXPECT_FALSE(unused->has_value());
  // The key was used, but for another Workspace: this one has no history.
  auto unseen = check(kOther, kCapture, "workspace-key-1", capture_digest(kOther, l.road.base));
  ASSERT_TRUE(unseen) << unseen.error().message();
  EXPECT_FALSE(unseen->has_value());
}

TEST_F(WorkspaceRetry, AnythingElseUnderTheKeyIsAConflict) {
  // A key the Run's Actor used for a Change.
  ASSERT_TRUE(create_change_idempotent(l.repo(), {.actor = l.road.actor, .intent = "other"}, "change-key",
                                       l.lab.installer));
  // Another Workspace of another Run of the same Actor, captured under a key
  // of its own.
  const history::RunId other_run = l.other_run();
  // Without this capture kOther would have no history, and asking for it under "workspace-key-1"
  // would answer "nothing to retry", as in the test above, instead of a conflict.
  l.capture(kOther, l.checkpoint("two", l.road.base), l.road.base, 3, other_run);

  // A real checkpoint that was never the parent of a capture, so a digest naming it differs from
  // the recorded one in the parent alone.
  const id::ObjectId elsewhere = l.history().checkpoint("elsewhere");
  EXPECT_EQ(coded(check(kOurs, kCapture, "change-key", capture_digest(kOurs, l.road.base))), conflict("change-key"));
  // The digest here is the one that matches the recorded capture; only the Event type differs, so
  // the type alone is enough for a conflict.
  EXPECT_EQ(coded(check(kOurs, history::EventType::CapturePolicySet, "workspace-key-1",
                        capture_digest(kOurs, l.road.base))),
            conflict("workspace-key-1"));
  // The capture of our Workspace asked for as the other Workspace's.
  EXPECT_EQ(coded(check(kOther, kCapture, "workspace-key-1", capture_digest(kOther, l.road.base))),
            conflict("workspace-key-1"));
  // Another parent.
  EXPECT_EQ(coded(check(kOurs, kCapture, "workspace-key-1", capture_digest(kOurs, elsewhere))),
            conflict("workspace-key-1"));
}

TEST_F(WorkspaceRetry, TheDigestsFailureEndsTheCheck) {
  const WorkspaceRetryDigest refusing = [](const history::RunId&, const WorkspaceMutationReplay&) -> Result<digest::Digest> {
    // The error has to come back unchanged. A caller whose digest cannot be computed must not be
    // told that its key is in conflict.
    return fail(error::Error::invalid_argument("digest refused"));
  };
  EXPECT_EQ(coded(check(kOurs, kCapture, "workspace-key-1", refusing)), "INVALID_ARGUMENT: invalid argument: digest refused");
  // An empty key is refused as an argument, not treated as a key nobody used. The first 17
  // characters are "INVALID_ARGUMENT" and its colon, which leaves the rest of the message free to
  // change.
  EXPECT_EQ(coded(check(kOurs, kCapture, "", capture_digest(kOurs, l.road.base))).substr(0, 17), "INVALID_ARGUMENT:");
}

TEST_F(WorkspaceRetry, AnUnreadableCapturedCheckpointIsReportedEvenForAnotherRequest) {
  const HistoryLock held = l.lock();
  // The snapshot is loaded before the checkpoint is removed, so the failure arises while the
  // recorded result is rebuilt and not while history loads. `check` loads afresh on each call and
  // could not keep that order.
  const LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
  l.history().remove(captured);
  // The request is wrong in two ways at once: its parent differs and the recorded checkpoint is
  // gone. OBJECT_NOT_FOUND instead of a conflict shows which is noticed first.
  const id::ObjectId elsewhere = l.history().checkpoint("elsewhere");
  auto found = history.pre_live_workspace_mutation_replay(l.repo(), kOurs, kCapture, "workspace-key-1",
                                                          capture_digest(kOurs, elsewhere));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code(), "OBJECT_NOT_FOUND") << found.error().message();
}

TEST_F(WorkspaceRetry, PolicyUpdatesAndRestoresAreGivenBackAsRecorded) {
  const capture_policy::CapturePolicy wider = capture_policy::CapturePolicy::make({"f", "g"}, {}).value();
  l.set_policy(kOurs, wider, l.policy.id());  // workspace-key-2
  auto set = check(kOurs, history::EventType::CapturePolicySet, "workspace-key-2",
                   [](const history::RunId&, const WorkspaceMutationReplay& replay) -> Result<digest::Digest> {
                     EXPECT_TRUE(std::holds_alternative<CapturePolicySetReplay>(replay));
                     return digest::Digest{};
                   });
  // The digest above is no request's, so the answer is a conflict, after the
  // replay was built from the Event.
  EXPECT_EQ(coded(set), conflict("workspace-key-2"));

  // `check` has given up its own lock by now; this one covers the direct calls below.
  const HistoryLock held = l.lock();
  const LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
  // The policy update was the last mutation of kOurs, so its latest Event is that update and no
  // longer the fixture's capture.
  const auto& records = history.snapshot.workspaces.at(kOurs);
  auto policy = workspace_mutation_replay(l.repo(), history.snapshot, history::EventType::CapturePolicySet,
                                          records.latest_event_id);
  ASSERT_TRUE(policy) << policy.error().message();
  // Compared whole: the Event, the policy it set, and the policy id that was handed to set_policy
  // beside the new one.
  EXPECT_EQ(std::get<CapturePolicySetReplay>(*policy),
            (CapturePolicySetReplay{records.latest_event_id, wider.id(), l.policy.id()}));
}

TEST_F(WorkspaceRetry, ARestoreIsRecognisedThroughItsDigest) {
  l.set_policy(kOurs, l.policy, l.policy.id());  // workspace-key-2
  l.restore(kOurs, l.road.base, "base");          // workspace-key-3
  // Capturing by reference is enough here, as the function is used only inside this test. The
  // restored path "f" is part of the digest, and the policy id is optional in the record, so it is
  // dereferenced on the strength of this restore having one.
  const WorkspaceRetryDigest restore_digest = [&](const history::RunId& run,
                                                  const WorkspaceMutationReplay& replay) -> Result<digest::Digest> {
    const auto& restore = std::get<WorkspaceRestoreReplay>(replay).restore;
    return operation::workspace_restore_request_digest(run, kOurs, l.road.base, *restore.capture_policy_id, "f");
  };
  auto found = check(kOurs, history::EventType::WorkspacePathRestored, "workspace-key-3", restore_digest);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  const auto& restore = std::get<WorkspaceRestoreReplay>((*found)->replay).restore;
  EXPECT_EQ(restore.path, "f");
  EXPECT_EQ(restore.source_checkpoint_id, l.road.base);
}

TEST_F(WorkspaceRetry, BindingAndReplayRefuseWhatIsNotAWorkspaceMutation) {
  const HistoryLock held = l.lock();
  const LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
  // The fixture recorded a single mutation for kOurs, so the latest Event is the capture.
  const id::ObjectId capture_event = history.snapshot.workspaces.at(kOurs).latest_event_id;
  const id::ObjectId run_event = history.snapshot.runs.at(l.road.run).started_event_id;
  // A well-formed id of an object that exists but is no Event, so the lookup among the snapshot's
  // Events finds nothing.
  const id::ObjectId missing = l.history().checkpoint("not an Event");

  EXPECT_EQ(coded(workspace_mutation_binding(history.snapshot.events, kCapture, capture_event)), "ok");
  EXPECT_EQ(workspace_mutation_binding(history.snapshot.events, kCapture, capture_event).value(),
            (WorkspaceMutationBinding{l.road.run, kOurs}));
  EXPECT_EQ(coded(workspace_mutation_binding(history.snapshot.events, kCapture, missing)),
            "INVALID_HISTORY: invalid authoritative history: replayed Workspace mutation Event is missing");
  // The Event exists but is a Run's start; the message names the type that was asked for, not the
  // one found.
  EXPECT_EQ(coded(workspace_mutation_binding(history.snapshot.events, kCapture, run_event)),
            "INVALID_HISTORY: invalid authoritative history: replayed mutation recorded as "
            "workspace_checkpoint_captured does not resolve to that Event type");
  // Type and Event agree this time, and the binding is still refused, because a Run's start is no
  // Workspace mutation.
  EXPECT_EQ(coded(workspace_mutation_binding(history.snapshot.events, history::EventType::RunStarted, run_event)),
            "INVALID_HISTORY: invalid authoritative history: replayed mutation recorded as run_started does not "
            "resolve to that Event type");
  // For the same pair the replay blames the argument, where the binding above blames history:
  // callers see INVALID_ARGUMENT here and INVALID_HISTORY there.
  EXPECT_EQ(coded(workspace_mutation_replay(l.repo(), history.snapshot, history::EventType::RunStarted, run_event)),
            "INVALID_ARGUMENT: invalid argument: run_started is not a retry-safe Workspace mutation Event type");
  EXPECT_EQ(coded(workspace_mutation_replay(l.repo(), history.snapshot, kCapture, run_event)),
            "INVALID_HISTORY: invalid authoritative history: replayed Workspace capture record is missing");
  // The reverse mix-up: a genuine Workspace mutation, read as a policy update, is refused instead
  // of being returned as a capture.
  EXPECT_EQ(coded(workspace_mutation_replay(l.repo(), history.snapshot, history::EventType::CapturePolicySet,
                                            capture_event)),
            "INVALID_HISTORY: invalid authoritative history: replayed mutation does not resolve to a Capture Policy "
            "Event");
}

TEST_F(WorkspaceRetry, HistoryBeforeWorkspacesIsRefusedBeforeAnythingIsRead) {
  const HistoryLock held = l.lock();
  const LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
  // Lowered only after the snapshot was loaded, so the member form has complete history in hand
  // and must still refuse by the repository's format at the time of the call.
  l.history().set_format(6);
  EXPECT_EQ(coded(history.pre_live_workspace_mutation_replay(l.repo(), kOurs, kCapture, "workspace-key-1",
                                                             capture_digest(kOurs, l.road.base))),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 6 must be upgraded to format 7 before history "
            "operations can be used");
  // The form that loads history itself gives the identical refusal. Both are called directly
  // because `check` would load its snapshot after the format had changed.
  EXPECT_EQ(coded(pre_live_workspace_mutation_replay_locked(l.repo(), kOurs, kCapture, "workspace-key-1",
                                                            capture_digest(kOurs, l.road.base))),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 6 must be upgraded to format 7 before history "
            "operations can be used");
}

}  // namespace workspace_retry_test
}  // namespace
}  // namespace quorl::ledger
