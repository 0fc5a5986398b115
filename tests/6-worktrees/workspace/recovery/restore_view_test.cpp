// Recovery views of restore journals written by hand: a published restore
// awaiting cleanup, a restore its Run outlived, a journal whose Actor is not
// its Run's, residue a published restore cannot leave, two journals bound
// to one Workspace (one blocked view naming the first), a keyless journal's
// legacy identity; the plain and snapshot forms agreeing, and a journal
// taking precedence over a lagging record. Recovery of each: the published
// one cleaned up and then reported as recovered, the others refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/recovery/recover.hpp"
#include "workspace/recovery/recovery_lab.hpp"
#include "workspace/recovery/views.hpp"

namespace quorl::workspace {
namespace {
namespace restore_view_test {

using error::Error;
using quorl::test::coded;
using test::BaselineLab;
using test::hand_restore;
using test::HandRestore;
using test::publish;
using test::workspace_of;

const WorkspaceId kOurs = workspace_of(0x81);

// The Workspace's view in both forms, which must agree.
Result<WorkspaceRecoveryView> view_of(BaselineLab& l) {
  // Both forms run under this one lock and on the same scan of `tmp`, so a difference between
  // their answers comes from the forms and not from a change made in between.
  const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
  const unix_fs::DirFd tmp = test::open_tmp(l);
  auto restores = scan_restore_operations_with_candidates(l.repo().control_path, tmp, nullptr);
  if (!restores) return fail(restores.error());
  auto plain = workspace_recovery_status_locked(l.repo(), held, tmp, kOurs, *restores);
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
  const auto events = workspace_operations_by_workspace(workspace_operation_events_from_history(history));
  // The groups hold pointers to the scanned operations, so `restores` has to outlive them.
  const auto grouped = restore_operations_by_workspace(*restores);
  // These stand in for a Workspace with no Events or no journals. The lookups use find because the
  // maps are const, and a missing entry has to reach the call as an empty list.
  static const std::vector<WorkspaceOperationEvent> kNone;
  static const std::vector<const LoadedRestoreOperation*> kNoRestores;
  const auto e = events.find(kOurs);
  const auto r = grouped.find(kOurs);
  auto with_history = workspace_recovery_status_with_history_locked(
      l.repo(), held, tmp, kOurs, r == grouped.end() ? kNoRestores : r->second, history,
      e == events.end() ? kNone : e->second);
  // Comparing the coded results first covers failures as well: both must fail with the same text
  // or both succeed. The views themselves are compared only when both exist.
  EXPECT_EQ(coded(plain), coded(with_history));
  if (plain && with_history) {
    EXPECT_EQ(*plain, *with_history);
  }
  return plain;
}

// Member order matters: `source` is a Checkpoint made in `l`, and `r` is built from both, so they
// must be initialised in this order. The constructor writes the Workspace's record but publishes
// no journal and appends no Event, which leaves each test to choose the state it needs.
struct Lab {
  BaselineLab l;
  id::ObjectId source;
  HandRestore r;

  Lab() : source(l.checkpoint("source", l.road.base)), r(hand_restore(l, kOurs, l.road.run, source, "source", "rk")) {
    l.write_container(l.record(kOurs));
  }

  // The view expected for the keyed journal, without an Event ID or a blocked reason, which a
  // caller adds where they apply. It reads the journal's authority, so it cannot be used after a
  // test has reset that.
  WorkspaceRecoveryView expected(WorkspaceRecoveryState state) const {
    WorkspaceRecoveryView v;
    v.workspace_id = kOurs;
    v.run_id = l.road.run;
    v.state = state;
    v.kind = WorkspaceRecoveryKind::restore;
    v.operation_id = r.journal.authority->operation_id;
    v.actor_id = l.road.actor;
    v.checkpoint_id = source;
    v.idempotency_key = "rk";
    v.request_digest = r.journal.request_digest;
    v.path = "f";
    return v;
  }
};

TEST(WorkspaceRestoreRecoveryView, APublishedRestoreAwaitsItsCleanupAndRecoveryRemovesIt) {
  Lab s;
  // Journal plus Event is the state of a restore that was recorded but not yet cleaned up. With
  // the journal alone it would still need its Event.
  publish(s.l, s.r);
  s.l.append(s.r.event);
  // The Event was appended last, so it is the final restore in the snapshot.
  const id::ObjectId event = s.l.snapshot().snapshot.workspace_restores.back().restore_event_id;
  WorkspaceRecoveryView expected = s.expected(WorkspaceRecoveryState::published_cleanup);
  expected.authoritative_event_id = event;
  EXPECT_EQ(view_of(s.l).value(), expected);

  const WorkspaceRecoveryOutcome recovered = recover_workspace(s.l.repo(), kOurs, *expected.operation_id).value();
  // `record_reconciled` is false because finishing this restore only removes its journal, unlike
  // the recovery of a lagging capture record.
  EXPECT_EQ(recovered, (WorkspaceRecoveryOutcome{.kind = WorkspaceRecoveryKind::restore,
                                                 .already_recovered = false,
                                                 .record_reconciled = false,
                                                 .authoritative_event_id = event,
                                                 .checkpoint_id = s.source,
                                                 .workspace_id = kOurs,
                                                 .operation_id = *expected.operation_id}));
  EXPECT_EQ(quorl::test::names_in(s.l.tmp_path()), std::vector<std::string>{});
  // With the journal gone, the second answer can come only from history. Clearing its one
  // differing flag lets the rest be compared whole with the first answer.
  WorkspaceRecoveryOutcome again = recover_workspace(s.l.repo(), kOurs, *expected.operation_id).value();
  EXPECT_TRUE(again.already_recovered);
  again.already_recovered = false;
  EXPECT_EQ(again, recovered);
}

TEST(WorkspaceRestoreRecoveryView, WhatCannotBeFinishedIsBlockedWithItsReason) {
  // `reason` is a function because the expected text can contain a Run ID or a `tmp` path that
  // exists only once the row's own lab has been built.
  struct Row {
    const char* name;
    std::function<void(Lab&)> arrange;
    std::function<std::string(Lab&)> reason;
  };
  const Row rows[] = {
      {"the Run ended before the Event was recorded",
       [](Lab& s) {
         // The Run completes while the journal has no Event, so recovery would have to record a
         // restore for a Run that is already over.
         ASSERT_TRUE(ledger::complete_run_idempotent(s.l.repo(), s.l.road.run, s.l.road.base, "end",
                                                     s.l.lab.installer));
         publish(s.l, s.r);
       },
       [](Lab& s) {
         return "invalid Workspace state: restore recovery cannot publish after Run " + s.l.road.run.to_string() +
                " became completed";
       }},
      {"a journal of another Actor",
       [](Lab& s) {
         const history::ActorId other = s.l.lab.actor();
         // The operation ID is derived again from the other Actor, which keeps the authority
         // consistent in itself. The mismatch with the Run's Actor is then the only thing wrong.
         s.r.journal.authority = RestoreRetryAuthority{other, "rk", workspace_operation_id(other, "rk")};
         publish(s.l, s.r);
       },
       [](Lab&) { return std::string("invalid Workspace state: restore journal Actor does not match its bound Run"); }},
      {"a stage left beside a recorded restore",
       [](Lab& s) {
         publish(s.l, s.r);
         s.l.append(s.r.event);
         // Without this file the row would be the ordinary published cleanup. The stage is what
         // turns it into a blocked view, and the reason names its path.
         quorl::test::write_file(s.l.tmp_path() + "/" + s.r.names.stage, "stage", 0600);
       },
       [](Lab& s) { return Error::source_changed(s.l.tmp_path() + "/" + s.r.names.stage).message(); }},
      {"two journals bound to the Workspace",
       [](Lab& s) {
         publish(s.l, s.r);
         // The file names derive from the key, so "zz-second" puts a second journal beside the
         // first instead of replacing it.
         publish(s.l, hand_restore(s.l, kOurs, s.l.road.run, s.source, "source", "zz-second"));
       },
       [](Lab&) { return std::string("more than one Workspace restore journal is bound to this Workspace"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lab s;
    row.arrange(s);
    const WorkspaceRecoveryView view = view_of(s.l).value();
    EXPECT_EQ(view.state, WorkspaceRecoveryState::blocked);
    EXPECT_EQ(view.blocked_reason, row.reason(s));
    EXPECT_EQ(view.kind, WorkspaceRecoveryKind::restore);
    // A refused recovery must leave the evidence in place, so the names in `tmp` are taken before
    // the attempt and compared after it. A blocked view still carries an operation ID, which the
    // attempt uses.
    const std::vector<std::string> residue = quorl::test::names_in(s.l.tmp_path());
    EXPECT_FALSE(recover_workspace(s.l.repo(), kOurs, *view.operation_id));
    EXPECT_EQ(quorl::test::names_in(s.l.tmp_path()), residue);
  }
}

TEST(WorkspaceRestoreRecoveryView, AJournalTakesPrecedenceOverALaggingRecord) {
  Lab s;
  // The lab's record still names the base, so this capture makes it lag and would by itself call
  // for a capture recovery. The journal published next competes with it, and the view's kind shows
  // which one won.
  s.l.capture(kOurs, s.l.checkpoint("captured", s.l.road.base), s.l.road.base, 8);
  publish(s.l, s.r);
  s.l.append(s.r.event);
  EXPECT_EQ(view_of(s.l).value().kind, WorkspaceRecoveryKind::restore);
}

TEST(WorkspaceRestoreRecoveryView, AKeylessJournalCarriesTheLegacyIdentityUntilItsEventIsFound) {
  Lab s;
  // Without the authority the journal holds no Actor, key or operation ID. The view still has to
  // report the Road's Actor, leaves the key unset, and takes its operation ID from the journal
  // together with its file name.
  s.r.journal.authority.reset();
  publish(s.l, s.r);
  const WorkspaceRecoveryView view = view_of(s.l).value();
  EXPECT_TRUE(view.legacy_journal);
  EXPECT_EQ(view.idempotency_key, std::nullopt);
  EXPECT_EQ(view.actor_id, s.l.road.actor);
  EXPECT_EQ(view.operation_id, s.r.journal.recovery_operation_id(s.r.names.journal));
}

// The same unrelated operation is refused for two different reasons. With one journal the error
// names the operation that is pending; with two there is no single pending operation to name, so
// the Workspace itself is reported as invalid.
TEST(WorkspaceRestoreRecoveryView, RecoveryRefusesAnotherOperationOrAWorkspaceWithTwoJournals) {
  Lab s;
  publish(s.l, s.r);
  s.l.append(s.r.event);
  const WorkspaceRecoveryOperationId other = workspace_operation_id(s.l.road.actor, "other");
  EXPECT_EQ(coded(recover_workspace(s.l.repo(), kOurs, other)),
            "OPERATION_RECOVERY_REQUIRED: " +
                Error::operation_recovery_required(s.r.journal.authority->operation_id.to_string()).message());
  publish(s.l, hand_restore(s.l, kOurs, s.l.road.run, s.source, "source", "zz-second"));
  EXPECT_EQ(coded(recover_workspace(s.l.repo(), kOurs, other)),
            "INVALID_WORKSPACE: invalid Workspace state: more than one Workspace restore journal is bound to this "
            "Workspace");
}

}  // namespace restore_view_test
}  // namespace
}  // namespace quorl::workspace
