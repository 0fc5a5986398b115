// The Workspace recorders: one wrapped Event per request, the same request
// answered with the recorded Event, a capture under a policy the Workspace
// no longer has and a policy update that expects another current policy
// refused under a new key, and nothing recorded before Workspaces exist.
#include <gtest/gtest.h>

#include "history/event_payload.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "ledger/replay/rules.hpp"
#include "operation/operation.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"

namespace quorl::ledger {
namespace {
namespace workspace_events_test {

using quorl::test::coded;
using workspace::WorkspaceId;
using workspace::test::BaselineLab;
using workspace::test::workspace_of;

// Both fixtures record for this one Workspace, and its id goes into every request digest below.
const WorkspaceId kOurs = workspace_of(0x41);

class CaptureRecorder : public ::testing::Test {
 protected:
  // `captured` can use `l` because `l` is declared before it; swapping the two members would read
  // a lab not yet built.
  CaptureRecorder() : captured(l.checkpoint("one", l.road.base)) {}

  // Walks the path a caller of the recorder has to take: lock, load the history under that lock,
  // then hand over both. Without a `run` the lab's own Run is used.
  Result<WorkspaceEventRecorded> record(const std::string& key, const capture_policy::CapturePolicyId& policy,
                                        std::optional<history::RunId> run = std::nullopt) {
    const history::RunId by = run.value_or(l.road.run);
    // Stats and captured Checkpoint are not part of the request digest below, which covers only
    // Run, Workspace, base and policy. Those four decide whether a second call is the same
    // request.
    const checkpoint::CaptureOutcome outcome{.stats = {1, 1, 0, 3, 3, 0},
                                             .parent = l.road.base,
                                             .checkpoint_id = captured,
                                             .root_tree_id = captured};
    // Held from before the load until the recorder returns, so no other holder of the lock can add
    // an Event between what was read and what is written. It is released on return, which lets a
    // test call record() several times.
    const HistoryLock held = lock_repository_control_with(l.repo(), true).value();
    LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
    return record_workspace_capture_with_history_locked(
        l.repo(), held, std::move(history), by, kOurs, outcome, l.road.base, policy, key,
        operation::workspace_capture_request_digest(by, kOurs, l.road.base, policy), l.lab.installer);
  }

  BaselineLab l;
  id::ObjectId captured;
};

TEST_F(CaptureRecorder, RecordsOneWrappedEventAndAnswersTheSameRequestWithIt) {
  // Taken before both calls, so the final count shows that two calls left one Event.
  const std::size_t before = l.lab.events();
  auto first = record("capture", l.policy.id());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->replayed);
  auto again = record("capture", l.policy.id());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->event_id, first->event_id);
  EXPECT_EQ(l.lab.events(), before + 1);

  // A new snapshot is needed, as the one given to the recorder was loaded before the Event existed
  // and was moved away.
  const LockedHistorySnapshot history = l.snapshot();
  const history::Event& event = history.snapshot.events.at(first->event_id);
  // The stored payload is the wrapper; semantic_payload() reaches the capture inside it. Both
  // layers are checked, since looking only at the inner one would not show that the Event was
  // wrapped.
  EXPECT_NE(event.payload().get_if<history::OperationCommitted>(), nullptr);
  const auto* payload = semantic_payload(event).get_if<history::WorkspaceCheckpointCaptured>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->checkpoint_id, captured);
  EXPECT_EQ(payload->parent_checkpoint_id, l.road.base);
  EXPECT_EQ(payload->stats, (history::CaptureRecordStats{1, 1, 0, 3, 3, 0}));
  // The recorder is passed a Run and no Actor, yet the Event must name the Actor of the lab's
  // road.
  EXPECT_EQ(payload->mutation.actor(), l.road.actor);
  // The replayed state has to follow the Event too: the Workspace's latest capture is this one,
  // and its policy is the one the capture was made under.
  const auto& workspace = history.snapshot.workspaces.at(kOurs);
  EXPECT_EQ(workspace.latest_capture->capture_event_id, first->event_id);
  EXPECT_EQ(workspace.capture_policy_id, l.policy.id());
}

TEST_F(CaptureRecorder, RefusesWhatDiffersFromHistory) {
  // Tracks one path more than {"f"}, and is stored first, so that the refusals below come from the
  // differing policy and not from an absent object.
  const capture_policy::CapturePolicy other = capture_policy::CapturePolicy::make({"f", "g"}, {}).value();
  l.history().put(other);
  ASSERT_TRUE(record("capture", l.policy.id()));
  // The capture above binds both the policy and the key "capture". The second refusal below brings
  // the wrong policy as well, yet reports the key: the key is looked up before the policies are
  // compared.
  const std::size_t before = l.lab.events();
  // Another policy under a new key: the Workspace's policy is l.policy.
  EXPECT_EQ(coded(record("other-policy", other.id())),
            "CAPTURE_POLICY_CONFLICT: Workspace " + kOurs.to_string() +
                " Capture Policy changed concurrently (expected " + other.id().to_string() + ", actual " +
                l.policy.id().to_string() + ")");
  // The same key for another request.
  EXPECT_EQ(coded(record("capture", other.id())),
            "IDEMPOTENCY_KEY_CONFLICT: idempotency key `capture` for Actor " + l.road.actor.to_string() +
                " was already used for a different request");
  // A well-formed Run id made from a Checkpoint's digest, with no Run behind it.
  const history::RunId missing = history::RunId::from_digest(l.history().checkpoint("no Run").digest);
  EXPECT_EQ(coded(record("no-run", l.policy.id(), missing)), "RUN_NOT_FOUND: Run " + missing.to_string() +
                                                                  " does not exist");
  // None of the three refusals left an Event, so their keys are not recorded either.
  EXPECT_EQ(l.lab.events(), before);
}

TEST_F(CaptureRecorder, NothingIsRecordedBeforeWrappedWorkspaceEventsExist) {
  const std::size_t before = l.lab.events();
  // record() cannot be used here, because the format has to change between loading the history and
  // calling the recorder.
  const checkpoint::CaptureOutcome outcome{.stats = {1, 1, 0, 3, 3, 0}, .parent = l.road.base,
                                           .checkpoint_id = captured, .root_tree_id = captured};
  // Format 6 knows no Workspaces; formats 7 to 10 know them, but not the
  // wrapper every recorder writes, so the append refuses the Event.
  for (const std::uint32_t format : {6u, 10u}) {
    SCOPED_TRACE(format);
    // Lock and snapshot are taken while the format is still the usual one. Only then is it
    // lowered, so the refusal comes from the recorder and not from loading the history.
    const HistoryLock held = lock_repository_control_with(l.repo(), true).value();
    LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
    l.history().set_format(format);
    auto recorded = record_workspace_capture_with_history_locked(
        l.repo(), held, std::move(history), l.road.run, kOurs, outcome, l.road.base, l.policy.id(), "k",
        operation::workspace_capture_request_digest(l.road.run, kOurs, l.road.base, l.policy.id()),
        l.lab.installer);
    // The two formats fail at different depths. Format 6 is turned away by the upgrade check with
    // a fixed message; format 10 passes that check and fails at the append, so only the telling
    // part of its message is looked for.
    if (format == 6) {
      EXPECT_EQ(coded(recorded),
                "REPOSITORY_UPGRADE_REQUIRED: repository format 6 must be upgraded to format 7 before history "
                "operations can be used");
    } else {
      // Stops here on an unexpected success, as error() below may be read only on a failure.
      ASSERT_FALSE(recorded);
      EXPECT_NE(recorded.error().message().find("OperationCommitted Events require repository format 11"),
                std::string::npos)
          << recorded.error().message();
    }
    // Put back before the next round loads its snapshot, and before the Events are counted after
    // the loop.
    l.history().set_format(11);
  }
  EXPECT_EQ(l.lab.events(), before);
}

// ---- Capture Policy updates and restores ----

class PolicyRecorder : public ::testing::Test {
 protected:
  Result<WorkspaceEventRecorded> update(const std::string& key,
                                        const std::optional<capture_policy::CapturePolicyId>& expected,
                                        const capture_policy::CapturePolicy& next) {
    // The new policy is stored before the Event that refers to it by id is recorded.
    l.history().put(next);
    // `expected` is part of the request and so of its digest: the same new policy with another
    // expectation counts as another request.
    auto request = history::CapturePolicyUpdateRequestV1::make(expected, next.tracked_paths(), {}, {}, {}).value();
    // Must be computed before the recorder call, which moves `request` away.
    const digest::Digest digest = operation::capture_policy_update_request_digest(l.road.run, kOurs, request);
    const HistoryLock held = lock_repository_control_with(l.repo(), true).value();
    LockedHistorySnapshot history = locked_history_snapshot(l.repo()).value();
    return record_capture_policy_set_with_history_locked(l.repo(), held, std::move(history), l.road.run, kOurs,
                                                         expected, next.id(), std::move(request), key, digest,
                                                         l.lab.installer);
  }

  // Reads a fresh snapshot on each call and returns a copy, since the snapshot ends with the
  // function. A Workspace that history does not know gives nullopt, the same as the "no policy"
  // that update() can expect.
  std::optional<capture_policy::CapturePolicyId> current() const {
    const LockedHistorySnapshot history = l.snapshot();
    auto found = history.snapshot.workspaces.find(kOurs);
    if (found == history.snapshot.workspaces.end()) return std::nullopt;
    return found->second.capture_policy_id;
  }

  BaselineLab l;
  // The three policies differ only in their tracked paths, {"f"}, {"f", "g"} and {"f", "h"}, which
  // is enough to give them different ids.
  capture_policy::CapturePolicy first = capture_policy::CapturePolicy::make({"f"}, {}).value();
  capture_policy::CapturePolicy second = capture_policy::CapturePolicy::make({"f", "g"}, {}).value();
  capture_policy::CapturePolicy third = capture_policy::CapturePolicy::make({"f", "h"}, {}).value();
};

TEST_F(PolicyRecorder, TheExpectedPolicyMustBeTheCurrentOne) {
  // The messages about an expected or current policy that may be absent print it as an optional,
  // in debug form inside `Some(...)` or as `None`; the conflict message writes plain ids.
  const std::string some_first = "Some(" + first.id().debug() + ")";
  const std::string invalid = "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                              " Capture Policy update expected ";
  // No policy yet: expecting one is refused, expecting none passes.
  EXPECT_EQ(coded(update("expects-one", first.id(), second)), invalid + some_first + ", current policy is None");
  // The refused update before this one left nothing behind, so expecting no policy still holds.
  auto set = update("first", std::nullopt, first);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_FALSE(set->replayed);
  EXPECT_EQ(current(), first.id());
  // Now expecting none is refused, another policy conflicts, the current one passes.
  EXPECT_EQ(coded(update("expects-none", std::nullopt, second)), invalid + "None, current policy is " + some_first);
  // A mismatch between none and some is an invalid argument, while two different policies are a
  // conflict. `third` is never stored, since update() stores only the next policy; its id is
  // enough to be compared and refused.
  EXPECT_EQ(coded(update("expects-other", third.id(), second)),
            "CAPTURE_POLICY_CONFLICT: Workspace " + kOurs.to_string() + " Capture Policy changed concurrently "
            "(expected " + third.id().to_string() + ", actual " + first.id().to_string() + ")");
  // Counted after the refusals and the first update, so the difference covers only the update to
  // `second` and its retry.
  const std::size_t before = l.lab.events();
  auto next = update("second", first.id(), second);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(current(), second.id());
  // The same request again, after the policy moved on: answered, not refused.
  auto again = update("second", first.id(), second);
  ASSERT_TRUE(again) << again.error().message();
  // By now the current policy is `second` while the request still expects `first`. The retry is
  // answered only because the key is looked up before the expectation is compared.
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->event_id, next->event_id);
  EXPECT_EQ(l.lab.events(), before + 1);
}

TEST_F(PolicyRecorder, ARestoreIsRecordedOnceUnderItsKey) {
  // Gives the Workspace the policy that the restore below names.
  ASSERT_TRUE(update("policy", std::nullopt, l.policy));
  const auto entry = history::RestoredPathEntry::make(object::EntryKind::File, false, l.history().blob("base")).value();
  // Covers Run, Workspace, base, policy and path, but not the restored entry. It is computed once,
  // so both calls present the same request.
  const digest::Digest digest =
      operation::workspace_restore_request_digest(l.road.run, kOurs, l.road.base, l.policy.id(), "f");
  // Unlike the other two recorders, this one is given only the lock and no snapshot. The lock ends
  // with the lambda, so the second call can take it again.
  auto restore = [&](const std::string& key) {
    const HistoryLock held = lock_repository_control_with(l.repo(), true).value();
    return record_workspace_restore_locked(l.repo(), held, l.road.run, kOurs, l.road.base, l.policy.id(), "f", entry,
                                           key, digest, l.lab.installer);
  };
  const std::size_t before = l.lab.events();
  auto first_restore = restore("restore");
  ASSERT_TRUE(first_restore) << first_restore.error().message();
  EXPECT_FALSE(first_restore->replayed);
  auto again = restore("restore");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->event_id, first_restore->event_id);
  EXPECT_EQ(l.lab.events(), before + 1);
  const LockedHistorySnapshot history = l.snapshot();
  // Asserted before indexing, so an empty list stops the test here. A size of one also shows that
  // the retry added no second restore to the replayed state.
  ASSERT_EQ(history.snapshot.workspace_restores.size(), 1u);
  EXPECT_EQ(history.snapshot.workspace_restores[0].restore_event_id, first_restore->event_id);
  EXPECT_EQ(history.snapshot.workspace_restores[0].capture_policy_id, l.policy.id());
}

}  // namespace workspace_events_test
}  // namespace
}  // namespace quorl::ledger
