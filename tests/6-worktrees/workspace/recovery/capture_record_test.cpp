// The capture side of Workspace recovery: the view of a record that lags its
// latest recorded capture (none, published_cleanup, blocked; the plain and
// snapshot forms agreeing), and its reconciliation: the record rewritten to
// the latest capture, every refusal leaving the record's bytes as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/recovery/capture_record.hpp"

namespace quorl::workspace {
namespace {
namespace capture_record_test {

using error::Error;
using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

// The Workspace whose record is judged. Where a test needs a neighbour's capture in the same
// history, it uses 0x32.
const WorkspaceId kOurs = workspace_of(0x31);

// The view in both forms, which must agree.
Result<WorkspaceRecoveryView> view_of(BaselineLab& l, const WorkspaceId& workspace) {
  // A Workspace that does not load gives its error back at once, before either form of the view is
  // computed.
  auto loaded = l.load(workspace);
  if (!loaded) return fail(loaded.error());
  // Held until the function returns, so the plain form and the snapshot taken next describe the
  // same history. Without it, a difference between them could come from a change in between.
  const ledger::HistoryLock held = l.lock();
  auto plain = capture_record_recovery_view(l.repo(), held, *loaded);
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
  const auto events = workspace_operation_events_from_history(history);
  const auto grouped = workspace_operations_by_workspace(events);
  // A Workspace without operations has no group in the map, so it gets an empty list instead of a
  // dereferenced end iterator.
  const auto found = grouped.find(workspace);
  const std::vector<WorkspaceOperationEvent> ours =
      found == grouped.end() ? std::vector<WorkspaceOperationEvent>{} : found->second;
  auto with_history = capture_record_recovery_view_with_history(l.repo(), *loaded, history, ours);
  // Comparing the coded text covers failures too: two refusals agree only if code and message
  // match. The values are compared afterwards, and only if both exist.
  EXPECT_EQ(coded(plain), coded(with_history));
  if (plain && with_history) {
    EXPECT_EQ(*plain, *with_history);
  }
  // A disagreement has already failed the test by now, and the caller goes on with the plain form.
  return plain;
}

// Loads the Workspace afresh under the lock but takes the view from the caller. That gap is what
// the tests use: a view can be outdated or altered by the time it is acted upon.
Result<WorkspaceRecoveryOutcome> reconcile(BaselineLab& l, const WorkspaceId& workspace,
                                           const WorkspaceRecoveryView& view) {
  const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
  auto loaded = load_workspace(l.repo(), held, l.workspaces(), workspace);
  if (!loaded) return fail(loaded.error());
  return recover_capture_record_locked(l.repo(), held, l.workspaces(), *loaded, view);
}

// The latest capture of the Workspace as history holds it.
ledger::CheckpointCaptureView latest(BaselineLab& l) {
  const auto history = l.snapshot();
  const auto state = history.latest_workspace_capture_state(l.repo(), l.road.run, kOurs).value();
  // Dereferenced without a check, so a capture of kOurs must have been recorded before this is
  // called.
  return *state.latest_capture;
}

// Two ways to have nothing pending: no capture at all, and a capture the record already names.
// Both must give the same bare view.
TEST(WorkspaceCaptureRecordView, NothingPendingNamesOnlyTheWorkspaceAndItsRun) {
  BaselineLab l;
  l.write_container(l.record(kOurs));
  // The fields left out keep their defaults, so equality also demands that no operation, event or
  // Checkpoint is reported.
  const WorkspaceRecoveryView expected{.workspace_id = kOurs, .run_id = l.road.run};
  EXPECT_EQ(view_of(l, kOurs).value(), expected);  // nothing captured

  const id::ObjectId captured = l.checkpoint("captured", l.road.base);
  l.capture(kOurs, captured, l.road.base, 8);
  // Recording a capture in history leaves the Workspace's record behind, so the test rewrites the
  // record by hand to finish it.
  quorl::test::write_file(l.record_path(kOurs), l.record(kOurs, captured).encode(), 0600);
  EXPECT_EQ(view_of(l, kOurs).value(), expected);  // the record names the latest capture
}

// Each row records the same latest capture and varies only the Checkpoint that the record names. A
// base or an earlier capture of this Workspace explains the lag; a Checkpoint that merely exists,
// or that belongs to another Workspace, does not.
TEST(WorkspaceCaptureRecordView, ALaggingRecordIsPublishedCleanupOnlyWhereHistoryAccountsForIt) {
  struct Row {
    const char* name;
    // Builds the history and returns the record's last Checkpoint.
    std::function<id::ObjectId(BaselineLab&)> last;
    // Chooses the expected state, and whether a blocked reason goes with it.
    bool recognized;
  };
  const Row rows[] = {
      {"on the base", [](BaselineLab& l) { return l.road.base; }, true},
      {"on an earlier capture",
       [](BaselineLab& l) {
         const id::ObjectId first = l.checkpoint("first", l.road.base);
         l.capture(kOurs, first, l.road.base, 5);
         return first;
       },
       true},
      {"on a Checkpoint no capture of it recorded",
       [](BaselineLab& l) { return l.checkpoint("foreign", l.road.base); }, false},
      {"on another Workspace's capture",
       [](BaselineLab& l) {
         const id::ObjectId theirs = l.checkpoint("theirs", l.road.base);
         l.capture(workspace_of(0x32), theirs, l.road.base, 6);
         return theirs;
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BaselineLab l;
    // Runs before the capture below, so what a row records comes earlier in history and "captured"
    // stays the latest.
    const id::ObjectId last = row.last(l);
    const id::ObjectId captured = l.checkpoint("captured", l.road.base);
    l.capture(kOurs, captured, l.road.base, 8);
    // Written after the capture but naming the row's Checkpoint, which is what makes the record
    // lag.
    l.write_container(l.record(kOurs, last));
    const ledger::CheckpointCaptureView capture = latest(l);

    // A blocked view carries the same operation, event, key and digest as a recoverable one, so it
    // still tells which capture is waiting. The operation ID is not read from the record: it is
    // derived from the Actor and the capture's idempotency key.
    WorkspaceRecoveryView expected{
        .workspace_id = kOurs,
        .run_id = l.road.run,
        .state = row.recognized ? WorkspaceRecoveryState::published_cleanup : WorkspaceRecoveryState::blocked,
        .kind = WorkspaceRecoveryKind::capture_record,
        .operation_id = workspace_operation_id(l.road.actor, capture.mutation.idempotency_key()),
        .actor_id = l.road.actor,
        .authoritative_event_id = capture.capture_event_id,
        .checkpoint_id = captured,
        .idempotency_key = capture.mutation.idempotency_key(),
        .request_digest = capture.mutation.request_digest(),
    };
    if (!row.recognized)
      expected.blocked_reason = "Workspace record Checkpoint " + last.to_string() +
                                " is not a recognized prior baseline for its authoritative capture history";
    EXPECT_EQ(view_of(l, kOurs).value(), expected);
  }
}

// The record is two captures behind: it names the base while history has "first" and then
// "second". Recovery must go straight to "second" without stopping at "first".
TEST(WorkspaceCaptureRecordRecovery, RewritesTheRecordToTheLatestCapture) {
  BaselineLab l;
  l.write_container(l.record(kOurs));
  const id::ObjectId first = l.checkpoint("first", l.road.base);
  l.capture(kOurs, first, l.road.base, 5);
  const id::ObjectId second = l.checkpoint("second", first);
  l.capture(kOurs, second, first, 6);
  const WorkspaceRecoveryView view = view_of(l, kOurs).value();
  ASSERT_EQ(view.state, WorkspaceRecoveryState::published_cleanup);

  const WorkspaceRecoveryOutcome outcome = reconcile(l, kOurs, view).value();
  EXPECT_EQ(outcome, (WorkspaceRecoveryOutcome{.kind = WorkspaceRecoveryKind::capture_record,
                                               .already_recovered = false,
                                               .record_reconciled = true,
                                               .authoritative_event_id = *view.authoritative_event_id,
                                               .checkpoint_id = second,
                                               .workspace_id = kOurs,
                                               .operation_id = *view.operation_id}));
  // Compares whole files, so the rewritten record must match one encoded from scratch for
  // "second", not just contain its Checkpoint.
  EXPECT_EQ(l.record_bytes(kOurs), l.record(kOurs, second).encode());
  // A new view finds nothing pending, so the rewrite settles the matter and no second recovery is
  // called for.
  EXPECT_EQ(view_of(l, kOurs).value().state, WorkspaceRecoveryState::none);
}

// Each row starts from a view that could be recovered and spoils one thing. The record's bytes
// must then be as they were, whichever check refused.
TEST(WorkspaceCaptureRecordRecovery, RefusesWithoutWritingAnything) {
  struct Row {
    // The change runs between computing the view and using it. A null one marks the row that needs
    // its own steps, since there the record is swapped between load and recovery.
    const char* name;
    // Changes the lab (or the view) after the view was computed.
    std::function<void(BaselineLab&, WorkspaceRecoveryView&)> change;
    // A function, because some messages contain the lab's paths or an operation that exists only
    // after the change.
    std::function<std::string(BaselineLab&, const WorkspaceRecoveryView&)> expected;
  };
  const Row rows[] = {
      {"a blocked view, with its own reason",
       [](BaselineLab&, WorkspaceRecoveryView& v) {
         v.state = WorkspaceRecoveryState::blocked;
         v.blocked_reason = "the view's reason";
       },
       [](BaselineLab&, const WorkspaceRecoveryView&) {
         return std::string("INVALID_WORKSPACE: invalid Workspace state: the view's reason");
       }},
      {"a blocked view without a reason",
       [](BaselineLab&, WorkspaceRecoveryView& v) { v.state = WorkspaceRecoveryState::blocked; },
       [](BaselineLab&, const WorkspaceRecoveryView&) {
         return std::string("INVALID_WORKSPACE: invalid Workspace state: Workspace capture-record recovery is blocked");
       }},
      {"a view with nothing pending",
       [](BaselineLab&, WorkspaceRecoveryView& v) { v.state = WorkspaceRecoveryState::none; },
       [](BaselineLab&, const WorkspaceRecoveryView&) {
         return "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                " has no capture record requiring recovery";
       }},
      {"a record replaced by an identical copy since it was loaded", nullptr,
       [](BaselineLab& l, const WorkspaceRecoveryView&) {
         return "SOURCE_CHANGED: " + Error::source_changed(l.record_path(kOurs)).message();
       }},
      {"a later capture recorded since the view was computed",
       [](BaselineLab& l, WorkspaceRecoveryView&) {
         // The view still describes "captured", while history now ends with "later".
         const id::ObjectId later = l.checkpoint("later", l.road.base);
         l.capture(kOurs, later, l.road.base, 5);
       },
       [](BaselineLab& l, const WorkspaceRecoveryView&) {
         // Read after the change, so the message must name the later capture's operation and not
         // the one in the caller's view.
         const auto capture = latest(l);
         return "OPERATION_RECOVERY_REQUIRED: " +
                Error::operation_recovery_required(
                    workspace_operation_id(l.road.actor, capture.mutation.idempotency_key()).to_string())
                    .message();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BaselineLab l;
    l.write_container(l.record(kOurs));
    const id::ObjectId captured = l.checkpoint("captured", l.road.base);
    l.capture(kOurs, captured, l.road.base, 8);
    WorkspaceRecoveryView view = view_of(l, kOurs).value();
    // Makes sure that recovery was possible beforehand, so the refusal can be put down to the
    // row's change.
    ASSERT_EQ(view.state, WorkspaceRecoveryState::published_cleanup);
    const std::string before = l.record_bytes(kOurs);

    // The lambda keeps the lock and the loaded Workspace in a scope of their own, so the lock is
    // released before the checks below read the lab again.
    Result<WorkspaceRecoveryOutcome> outcome = [&]() -> Result<WorkspaceRecoveryOutcome> {
      // A std::function made from nullptr tests false, which sends the swap row to the steps
      // below.
      if (row.change) {
        row.change(l, view);
        return reconcile(l, kOurs, view);
      }
      // The record swapped for a copy of itself between the load and the check.
      const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
      // Loaded here and not through reconcile, which loads and recovers in one go and leaves no
      // moment for the swap.
      auto loaded = load_workspace(l.repo(), held, l.workspaces(), kOurs).value();
      // Removing and writing again gives a new file with the same bytes. Comparing contents would
      // see no change, so the refusal has to rest on the file's identity or metadata.
      std::filesystem::remove(l.record_path(kOurs));
      quorl::test::write_file(l.record_path(kOurs), before, 0600);
      return recover_capture_record_locked(l.repo(), held, l.workspaces(), loaded, view);
    }();
    EXPECT_EQ(coded(outcome), row.expected(l, view));
    EXPECT_EQ(l.record_bytes(kOurs), before);
  }
}

// The view is altered to look recoverable while the record on disk still names a Checkpoint no
// capture explains. Recovery must judge the record itself and not take the caller's word for it.
TEST(WorkspaceCaptureRecordRecovery, RefusesARecordHistoryCannotAccountFor) {
  BaselineLab l;
  const id::ObjectId foreign = l.checkpoint("foreign", l.road.base);
  l.write_container(l.record(kOurs, foreign));
  const id::ObjectId captured = l.checkpoint("captured", l.road.base);
  l.capture(kOurs, captured, l.road.base, 8);
  WorkspaceRecoveryView view = view_of(l, kOurs).value();
  ASSERT_EQ(view.state, WorkspaceRecoveryState::blocked);
  // Even a caller that insists on the view's operation gets no rewrite.
  view.state = WorkspaceRecoveryState::published_cleanup;
  // With the state changed and the reason cleared, nothing in the view says blocked any more; the
  // remaining fields are genuine.
  view.blocked_reason.reset();
  // The text differs from the blocked reason seen in the view, which shows that this refusal comes
  // from recovery's own check.
  EXPECT_EQ(coded(reconcile(l, kOurs, view)),
            "INVALID_WORKSPACE: invalid Workspace state: Workspace record is not a recognized prior authoritative "
            "baseline");
  EXPECT_EQ(l.record_bytes(kOurs), l.record(kOurs, foreign).encode());
}

}  // namespace capture_record_test
}  // namespace
}  // namespace quorl::workspace
