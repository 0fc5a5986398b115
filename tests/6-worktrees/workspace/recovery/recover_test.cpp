// `workspace recover` of a capture whose record lags its Event: the record
// reconciled once, then reported as already recovered with the same Event
// and Checkpoint; another operation named while one is pending refused with
// the pending one's ID; an operation nobody recorded refused; and the
// reconciliation stopped or cut off at every write step, after which the
// next recover reaches the uninterrupted answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/recovery/recover.hpp"

namespace quorl::workspace {
namespace {
namespace recover_test {

namespace fault = unix_fs::fault;
using error::Error;
using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

const WorkspaceId kOurs = workspace_of(0x41);

// A Workspace whose record names the base while history records a capture
// of it into a new Checkpoint.
struct Lagging {
  BaselineLab l;
  id::ObjectId captured;
  WorkspaceRecoveryOperationId operation;
  id::ObjectId event;

  Lagging() {
    l.write_container(l.record(kOurs));
    captured = l.checkpoint("captured", l.road.base);
    l.capture(kOurs, captured, l.road.base, 8);
    const auto history = l.snapshot();
    const auto capture = *history.latest_workspace_capture_state(l.repo(), l.road.run, kOurs).value().latest_capture;
    operation = workspace_operation_id(l.road.actor, capture.mutation.idempotency_key());
    event = capture.capture_event_id;
  }

  Result<WorkspaceRecoveryOutcome> recover(const WorkspaceRecoveryOperationId& id) const {
    return recover_workspace(l.repo(), kOurs, id);
  }

  WorkspaceRecoveryOutcome expected(bool already) const {
    return {.kind = WorkspaceRecoveryKind::capture_record,
            .already_recovered = already,
            .record_reconciled = !already,
            .authoritative_event_id = event,
            .checkpoint_id = captured,
            .workspace_id = kOurs,
            .operation_id = operation};
  }
};

TEST(WorkspaceRecover, ACaptureRecordIsReconciledOnceThenReportedAsRecovered) {
  Lagging s;
  EXPECT_EQ(s.recover(s.operation).value(), s.expected(false));
  EXPECT_EQ(s.l.record_bytes(kOurs), s.l.record(kOurs, s.captured).encode());
  EXPECT_EQ(workspace_recovery_status(s.l.repo(), kOurs).value().state, WorkspaceRecoveryState::none);
  EXPECT_EQ(s.recover(s.operation).value(), s.expected(true));
  EXPECT_EQ(s.l.record_bytes(kOurs), s.l.record(kOurs, s.captured).encode());
}

TEST(WorkspaceRecover, RefusesAnyOperationButThePendingOne) {
  Lagging s;
  const std::string before = s.l.record_bytes(kOurs);
  const WorkspaceRecoveryOperationId other = workspace_operation_id(s.l.road.actor, "never-used");
  EXPECT_EQ(coded(s.recover(other)),
            "OPERATION_RECOVERY_REQUIRED: " + Error::operation_recovery_required(s.operation.to_string()).message());
  EXPECT_EQ(s.l.record_bytes(kOurs), before);

  ASSERT_TRUE(s.recover(s.operation));
  EXPECT_EQ(coded(s.recover(other)), "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                                         " has no recovery operation " + other.to_string());
  // A Workspace that does not exist at all is no recovery operation either.
  const WorkspaceId missing = workspace_of(0x42);
  EXPECT_EQ(coded(recover_workspace(s.l.repo(), missing, s.operation)),
            "INVALID_ARGUMENT: invalid argument: Workspace " + missing.to_string() + " has no recovery operation " +
                s.operation.to_string());
}

class WorkspaceRecoverCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(WorkspaceRecoverCrash, TheNextRecoverReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  std::uint64_t steps = 0;
  {
    Lagging s;
    fault::reset_counts();
    ASSERT_EQ(s.recover(s.operation).value(), s.expected(false));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 5u);
  int reconciled_after = 0;
  int already_after = 0;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n));
    Lagging s;
    const auto end = fault::run_crashed_at(crash, {s.l.repo().root}, fault::Op::Any, n,
                                           [&] { (void)s.recover(s.operation); });
    ASSERT_EQ(end, fault::end_at(n, steps));
    const Result<WorkspaceRecoveryOutcome> again = s.recover(s.operation);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, s.expected(again->already_recovered));
    if (n > steps) {
      EXPECT_TRUE(again->already_recovered) << "acknowledged, then lost";
    }
    (again->already_recovered ? already_after : reconciled_after)++;
    EXPECT_EQ(s.l.record_bytes(kOurs), s.l.record(kOurs, s.captured).encode());
    EXPECT_EQ(workspace_recovery_status(s.l.repo(), kOurs).value().state, WorkspaceRecoveryState::none);
  }
  EXPECT_GT(reconciled_after, 0);
  EXPECT_GT(already_after, 0);
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceRecoverCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace recover_test
}  // namespace
}  // namespace quorl::workspace
