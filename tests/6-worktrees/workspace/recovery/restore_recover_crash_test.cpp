// A path restore stopped or cut off at every write step (journal staging and
// publication, stage, tombstone, Event, cleanup), then finished by
// `workspace recover` with the operation its recovery status names, or by
// the retry of the same request when nothing was published: the Workspace
// holds the restored tree, history records the restore once, and nothing of
// it is left in `tmp`. Meanwhile the Run guard answers only that the
// restore needs recovery, never that residue is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "error/error.hpp"
#include "ledger/mutations/run_recovery.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/recovery/recover.hpp"
#include "workspace/restore/restore_lab.hpp"

namespace quorl::workspace {
namespace {
namespace restore_recover_crash_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using test::kRestored;
using test::RestoreLab;

constexpr const char* kKey = "restore-key";

// A failed restore becomes an empty string, so an empty acknowledgement further down means no
// Event ID was handed out and there is nothing to hold the retry to.
std::string answer_of(const Result<WorkspaceRestoreOutcome>& r) { return r ? r->event_id.to_string() : ""; }

class WorkspaceRestoreRecoverCrash : public ::testing::TestWithParam<fault::Crash> {};

// One uninterrupted restore supplies the step count and the finished tree. The loop then builds a
// fresh lab for each n, stops the same restore before step n, checks what status and guard say
// about the leftovers, finishes the work by recovery or retry, and compares the result with that
// first run.
TEST_P(WorkspaceRestoreRecoverCrash, RecoverWithTheStatusOperationReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  std::string restored_tree;
  std::uint64_t steps = 0;
  {
    RestoreLab l;
    // Resetting after the lab is built keeps its setup writes out of `steps`, which must count the
    // restore alone.
    fault::reset_counts();
    ASSERT_TRUE(l.restore("d", kKey));
    steps = fault::calls(fault::Op::Any);
    restored_tree = quorl::test::tree_state(l.root());
  }
  ASSERT_GT(steps, 5u);
  std::map<std::string, int> finished_by;
  // The loop has no end condition of its own: it leaves through the break once a restore runs to
  // completion. If the plain run took 12 steps, n = 1 to 12 should each interrupt it and n = 13
  // should let it finish. The assertion below allows a small margin and then fails, so a restore
  // that never completes cannot loop forever.
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the restore never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n));
    RestoreLab l;
    const auto [end, acknowledged] = fault::run_crashed_call(crash, {l.repo().root}, fault::Op::Any, n,
                                                             [&] { return answer_of(l.restore("d", kKey)); });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);

    // Status is read before the lock is taken below, and that inner scope releases the lock before
    // recovery or retry runs, since neither of them is handed the held lock.
    const Result<WorkspaceRecoveryView> status = workspace_recovery_status(l.repo(), kRestored);
    ASSERT_TRUE(status) << status.error().message();
    {
      const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
      const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
      const std::string guard =
          coded(ledger::require_run_workspace_recovery_clear_locked(l.repo(), held, history.snapshot, l.road.run));
      // The guard blocks the Run only while the restore has no Event. Once the Event is recorded,
      // leftover cleanup no longer matters to the Run and the guard answers "ok", even though
      // status still reports something to recover.
      if (status->kind == WorkspaceRecoveryKind::restore && !status->authoritative_event_id) {
        EXPECT_EQ(guard, "OPERATION_RECOVERY_REQUIRED: " +
                             error::Error::operation_recovery_required(status->operation_id->to_string()).message());
      } else {
        EXPECT_EQ(guard, "ok");
      }
    }

    // Any state but `none` must be recoverable with the operation that status names. `blocked`
    // fails at once and prints the residue, because an interruption alone must not leave something
    // recovery refuses.
    if (status->state != WorkspaceRecoveryState::none) {
      ASSERT_NE(status->state, WorkspaceRecoveryState::blocked)
          << *status->blocked_reason << "\ntmp: " << testing::PrintToString(quorl::test::names_in(l.tmp_path()))
          << "\nroot: " << quorl::test::tree_state(l.root());
      const Result<WorkspaceRecoveryOutcome> recovered = recover_workspace(l.repo(), kRestored, *status->operation_id);
      ASSERT_TRUE(recovered) << recovered.error().message();
      EXPECT_EQ(recovered->kind, WorkspaceRecoveryKind::restore);
      // False even if the Event was already recorded before the stop, because this call still
      // found a journal to finish. Only the repeat below reports true.
      EXPECT_FALSE(recovered->already_recovered);
      finished_by[std::string("recover from ") + std::string(to_string(status->state))]++;
      // Recovering it again answers the same Event.
      const Result<WorkspaceRecoveryOutcome> again = recover_workspace(l.repo(), kRestored, *status->operation_id);
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_TRUE(again->already_recovered);
      EXPECT_EQ(again->authoritative_event_id, recovered->authoritative_event_id);
    } else {
      // `none` covers two cases: the stop came before the journal was published, so this retry
      // does the whole restore, or the restore had left nothing to do, so the retry replays the
      // recorded Event.
      const Result<WorkspaceRestoreOutcome> retried = l.restore("d", kKey);
      ASSERT_TRUE(retried) << retried.error().message();
      // An Event ID that reached the caller is a promise: the retry has to return that same one
      // and not record a second restore.
      if (!acknowledged.empty()) {
        EXPECT_EQ(retried->event_id.to_string(), acknowledged);
      }
      finished_by[retried->replayed ? "nothing left" : "retry"]++;
    }
    // Both branches must end in the same place. The count of one restore catches a recovery or
    // retry that records the Event twice, which the tree comparison alone would not show.
    EXPECT_EQ(quorl::test::tree_state(l.root()), restored_tree);
    EXPECT_EQ(l.restores().size(), 1u);
    EXPECT_EQ(l.restore_residue(), std::vector<std::string>{});
    EXPECT_EQ(workspace_recovery_status(l.repo(), kRestored).value().state, WorkspaceRecoveryState::none);
    // Breaking only here means the run that completed goes through the same checks as the
    // interrupted ones.
    if (end == fault::ChildEnd::Completed) break;
  }
  // These tallies prove that the sweep reached both branches. A key that was never counted reads
  // as 0 from the map, so a branch that never ran fails here instead of passing unnoticed.
  EXPECT_GT(finished_by["recover from required"], 0);
  EXPECT_GT(finished_by["retry"] + finished_by["nothing left"], 0);
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceRestoreRecoverCrash, ::testing::Values(fault::Crash::ProcessStop),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });
INSTANTIATE_TEST_SUITE_P(PowerCuts, WorkspaceRestoreRecoverCrash, ::testing::Values(fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace restore_recover_crash_test
}  // namespace
}  // namespace quorl::workspace
