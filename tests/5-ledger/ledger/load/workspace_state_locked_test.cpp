// The Workspace questions asked of history by callers that hold the lock but
// no snapshot: each loads history and answers as the snapshot does.
#include <gtest/gtest.h>

#include "ledger/load/integration_checkpoint.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"

namespace quorl::ledger {
namespace {
namespace workspace_state_locked_test {

using quorl::test::coded;
using workspace::test::BaselineLab;
using workspace::test::workspace_of;

const workspace::WorkspaceId kOurs = workspace_of(0x51);

TEST(LockedWorkspaceState, TheLatestCaptureAndPolicyAreHistorys) {
  BaselineLab l;
  const id::ObjectId captured = l.checkpoint("one", l.road.base);
  l.capture(kOurs, captured, l.road.base, 3);
  const history::RunId other = l.other_run();
  const HistoryLock held = l.lock();
  auto state = latest_workspace_capture_state_locked(l.repo(), l.road.run, kOurs);
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->latest_capture.has_value());
  EXPECT_EQ(state->latest_capture->checkpoint_id, captured);
  EXPECT_EQ(state->capture_policy_id, l.policy.id());
  // A Workspace history never saw has neither.
  EXPECT_EQ(latest_workspace_capture_state_locked(l.repo(), l.road.run, workspace_of(0x52)).value(),
            WorkspaceCaptureState{});
  EXPECT_EQ(coded(latest_workspace_capture_state_locked(l.repo(), other, kOurs)),
            "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() + " history belongs to Run " +
                l.road.run.to_string() + ", not " + other.to_string());
}

TEST(LockedWorkspaceState, AnOrdinaryRunHasNoIntegrationCheckpoint) {
  BaselineLab l;
  const HistoryLock held = l.lock();
  auto checkpoint = integration_workspace_checkpoint_locked(l.repo(), held, l.road.run);
  ASSERT_TRUE(checkpoint) << checkpoint.error().message();
  EXPECT_FALSE(checkpoint->has_value());
}

}  // namespace workspace_state_locked_test
}  // namespace
}  // namespace quorl::ledger
