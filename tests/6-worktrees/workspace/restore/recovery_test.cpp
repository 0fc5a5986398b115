// The recovery of one interrupted restore as `workspace recover` hands it
// over: a restore cut off before its Event is carried to its end and
// recorded; the residue of one whose Event is recorded is removed under the
// Event's key; what must not be finished here is refused and left in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "operation/operation.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore/recovery.hpp"
#include "workspace/restore/restore_lab.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {
namespace recovery_test {

namespace fault = unix_fs::fault;
using test::kRestored;
using test::RestoreLab;

// Builds a real interrupted restore in a lab Workspace, then gives its leftovers to the locked
// recovery function and checks the outcome, files, residue and Events. Each test follows one
// order: interrupt a restore or publish a journal by hand, scan for the pending operation, build a
// view of it in a chosen state, then recover. The view's state is picked by the test, not computed
// from history, so a test can also pass a state that contradicts what is recorded. The scan and
// the recovery open `tmp` separately, and both work on what the interrupted attempt left on disk.
class RecoveryLab : public RestoreLab {
 public:
  // A restore of `path` under `key` whose `nth` step of `op` fails.
  void interrupt(const std::string& path, const std::string& key, fault::Op op, std::uint64_t nth) {
    // Declared before arming so that the fault is gone when this method returns; otherwise it
    // could still be armed during the scan, the recovery or the retry.
    fault::DisarmOnExit disarm;
    // The restore's result is dropped because it does not tell the cases apart reliably: a failure
    // in the cleanup after the Event need not fail the restore. Callers look at the recorded
    // Events and the residue instead.
    fault::arm({.op = op, .nth = nth, .action = fault::Action::Fail, .error = EIO});
    (void)restore(path, key);
  }

  unix_fs::DirFd tmp() const { return open_temporary(control_path(), repo().control_dir).value(); }

  // The one restore the scan finds.
  LoadedRestoreOperation pending() const {
    // Precondition: the caller has left exactly one restore behind in `tmp`. The scan reads it
    // back from disk, so recovery gets nothing from the memory of the interrupted call.
    auto found = scan_restore_operations_with_candidates(control_path(), tmp(), nullptr).value();
    EXPECT_EQ(found.size(), 1u);
    return std::move(found.front());
  }

  // Copies the identifying fields from the journal so that view and operation agree, leaving the
  // state as the one thing a test varies. A reason is set for the blocked state alone, and the
  // refusal test expects that same text back in the error.
  static WorkspaceRecoveryView view_of(const LoadedRestoreOperation& operation, WorkspaceRecoveryState state) {
    const RestoreJournal& journal = operation.journal.journal;
    WorkspaceRecoveryView view{.workspace_id = journal.workspace_id};
    view.run_id = journal.run;
    view.state = state;
    view.kind = WorkspaceRecoveryKind::restore;
    // The id is derived from the journal together with its file name, so both must come from the
    // same scanned operation.
    view.operation_id = journal.recovery_operation_id(operation.names.journal);
    view.checkpoint_id = journal.checkpoint;
    view.path = journal.path;
    if (state == WorkspaceRecoveryState::blocked) view.blocked_reason = "blocked for the test";
    return view;
  }

  Result<WorkspaceRecoveryOutcome> recover(const LoadedRestoreOperation& operation,
                                           const WorkspaceRecoveryView& view) {
    // The recovery takes the held lock as an argument and does not run without one. The local
    // keeps it held until the call has returned.
    const ledger::HistoryLock held = ledger::lock_repository_control_with(repo(), true).value();
    return recover_restore_operation_locked(repo(), held, tmp(), operation, view, lab.installer);
  }
};

TEST(RestoreRecovery, ARestoreCutOffBeforeItsEventIsFinishedAndRecorded) {
  RecoveryLab l;
  // The second move of the roll-forward (the original to its tombstone)
  // fails: the journal is published and the stage holds the staged file.
  l.interrupt("f", "cut", fault::Op::Rename, 3);
  // No Event and the old content still in "f" show that the cut fell before the restore took
  // effect in history, which is why the view below says `required`.
  ASSERT_TRUE(l.restores().empty());
  ASSERT_EQ(quorl::test::read_file(l.at("f")), "base");
  const LoadedRestoreOperation operation = l.pending();
  const WorkspaceRecoveryView view = RecoveryLab::view_of(operation, WorkspaceRecoveryState::required);

  auto recovered = l.recover(operation, view);
  ASSERT_TRUE(recovered) << recovered.error().message();
  const auto recorded = l.restores();
  ASSERT_EQ(recorded.size(), 1u);
  // The whole outcome is compared, so a change in any field shows. Both flags are false because
  // this call itself finished the restore and recorded its Event. The Event id is read from
  // history, as it does not exist before the recovery.
  EXPECT_EQ(*recovered, (WorkspaceRecoveryOutcome{.kind = WorkspaceRecoveryKind::restore,
                                                  .already_recovered = false,
                                                  .record_reconciled = false,
                                                  .authoritative_event_id = recorded[0].restore_event_id,
                                                  .checkpoint_id = l.source,
                                                  .workspace_id = kRestored,
                                                  .operation_id = *view.operation_id}));
  // The view carries no key, so "cut" can reach the Event only through the scanned operation.
  // Without it the retry below would not be matched to this Event.
  EXPECT_EQ(recorded[0].mutation.idempotency_key(), "cut");
  EXPECT_EQ(quorl::test::read_file(l.at("f")), "f source");
  EXPECT_TRUE(l.restore_residue().empty());

  // The retry of the same request now finds the Event.
  auto retried = l.restore("f", "cut");
  ASSERT_TRUE(retried) << retried.error().message();
  // `replayed` together with the same Event id shows that the retry was answered from history and
  // did not restore a second time.
  EXPECT_TRUE(retried->replayed);
  EXPECT_EQ(retried->event_id, recorded[0].restore_event_id);
}

TEST(RestoreRecovery, APublishedRestoreHasItsResidueRemovedUnderItsEventsKey) {
  RecoveryLab l;
  // The cleanup's first removal (the tombstone) fails after the Event.
  l.interrupt("f", "published", fault::Op::Unlink, 1);
  const auto recorded = l.restores();
  ASSERT_EQ(recorded.size(), 1u);
  // One Event plus remaining residue is the state wanted here: the restore is recorded and only
  // its cleanup is unfinished.
  ASSERT_FALSE(l.restore_residue().empty());
  const LoadedRestoreOperation operation = l.pending();
  auto recovered = l.recover(operation, RecoveryLab::view_of(operation, WorkspaceRecoveryState::published_cleanup));
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(recovered->authoritative_event_id, recorded[0].restore_event_id);
  // Still one: recovering a published restore removes leftovers and returns the existing Event,
  // without recording another.
  EXPECT_EQ(l.restores().size(), 1u);
  EXPECT_EQ(quorl::test::read_file(l.at("f")), "f source");
  EXPECT_TRUE(l.restore_residue().empty());
}

// Refusals: the code and text, and nothing changed in the Workspace, `tmp`
// or history.
TEST(RestoreRecovery, WhatMustNotBeFinishedHereIsRefusedInPlace) {
  // `keyless` chooses how the pending operation is made, `state` what the view claims about it.
  // `code` must match exactly, while `text` need only occur somewhere in the message.
  struct Row {
    const char* name;
    WorkspaceRecoveryState state;
    bool keyless;
    const char* code;
    const char* text;
  };
  // The three rows with `keyless` false share the same interrupted restore, so the view's state
  // alone decides their refusals. The last one claims a published restore although the cut came
  // before any Event.
  const Row rows[] = {
      {"a blocked view", WorkspaceRecoveryState::blocked, false, "INVALID_WORKSPACE", "blocked for the test"},
      {"a view with nothing to do", WorkspaceRecoveryState::none, false, "INVALID_ARGUMENT",
       "has no restore operation requiring recovery"},
      {"a keyless journal without its Event", WorkspaceRecoveryState::required, true, "INVALID_WORKSPACE",
       "an unpublished version-1 restore journal must be resumed by retrying the original restore request with its "
       "exact idempotency key"},
      {"a published view without an Event", WorkspaceRecoveryState::published_cleanup, false, "INVALID_WORKSPACE",
       "published-cleanup restore state has no matching authoritative Event"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new lab for each row, so the scan finds one operation and no row sees another's leftovers.
    RecoveryLab l;
    if (row.keyless) {
      // A keyless deletion journal of "f", as an older build wrote them.
      const LoadedWorkspace loaded = l.load(kRestored).value();
      // "f" lies directly in the root, so the root is the parent whose identity the journal
      // records.
      const auto parent = loaded.root.stat().value();
      // Taken from the live "f", so the journal describes the entry that is really there and the
      // refusal does not come from a mismatch with the Workspace.
      const EntryFingerprint original = fingerprint_named_entry(loaded.root, "f", "f").value();
      // The missing authority makes this journal keyless. With no desired entry it describes a
      // deletion, hence no staged identity and no source name either.
      const RestoreJournal journal{
          .workspace_id = kRestored,
          .run = l.road.run,
          .checkpoint = l.road.base,
          .capture_policy = l.tracked.id(),
          .request_digest = operation::legacy_workspace_restore_request_digest(l.road.run, kRestored, l.road.base, "f"),
          .authority = std::nullopt,
          .path = "f",
          .parent_identity = restore_identity(parent, "root").value(),
          .desired_entry = std::nullopt,
          .original_entry = RestoreOriginalEntry{.identity = original.identity, .fingerprint = original.digest},
          .staged_identity = std::nullopt,
          .source_name = std::nullopt};
      // Only the journal is put in place; no move is made, so "f" still stands in the Workspace.
      ASSERT_TRUE(publish_restore_journal(l.control_path(), l.tmp(),
                                          "restore-journal-0123456789abcdef01234567", journal));
    } else {
      l.interrupt("f", "refused", fault::Op::Rename, 3);
    }
    // These snapshots are taken after the set-up and before the scan, so the comparisons at the
    // end cover both the scan and the refused recovery.
    const std::string root = quorl::test::tree_state(l.root());
    const std::string tmp = quorl::test::tree_state(l.tmp_path());
    const std::size_t events = l.lab.events();
    const LoadedRestoreOperation operation = l.pending();
    auto refused = l.recover(operation, RecoveryLab::view_of(operation, row.state));
    // Must stop the test on success, since the lines after it read the error.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), row.code) << refused.error().message();
    EXPECT_NE(refused.error().message().find(row.text), std::string::npos) << refused.error().message();
    EXPECT_EQ(quorl::test::tree_state(l.root()), root);
    // Unchanged `tmp` means that the journal and any staged entry survive the refusal and can
    // still be found by a later attempt.
    EXPECT_EQ(quorl::test::tree_state(l.tmp_path()), tmp);
    EXPECT_EQ(l.lab.events(), events);
  }
}

}  // namespace recovery_test
}  // namespace
}  // namespace quorl::workspace
