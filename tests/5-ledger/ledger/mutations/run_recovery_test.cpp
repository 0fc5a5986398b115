// The guard that keeps a Run from ending while a Workspace restore of it is
// unrecorded: a journal of the Run without its Event refuses completion and
// failure with the restore's operation, after the retry lookup; a journal
// whose Event is recorded, a journal of another Run, and the staging
// residue a cut-off restore leaves before its journal exists refuse
// nothing; malformed residue is reported.
#include <gtest/gtest.h>

#include <fstream>

#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/runs.hpp"
#include "workspace/recovery/recovery_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace run_recovery_test {

using workspace::test::BaselineLab;
using workspace::test::hand_restore;
using workspace::test::publish;
using workspace::test::workspace_of;

const workspace::WorkspaceId kOurs = workspace_of(0x61);

void put_in_tmp(const repository::Repository& repo, const std::string& name) {
  std::ofstream(repo.control_path + "/tmp/" + name).put('x');
}

TEST(RunRecoveryGuard, AnUnrecordedRestoreStopsCompletionAndFailureButNotTheirRetries) {
  BaselineLab l;
  MutationLab& lab = l.lab;
  const history::RunId done = lab.run(l.road.change, l.road.actor, l.road.base);
  const auto first = must(complete_run_idempotent(lab.repo(), done, l.road.base, "done", lab.installer));
  const auto r = hand_restore(l, kOurs, l.road.run, l.checkpoint("source", l.road.base), "source", "restore-key");
  publish(l, r);

  const std::size_t events = lab.events();
  const std::string refused =
      "OPERATION_RECOVERY_REQUIRED: " +
      error::Error::operation_recovery_required(r.journal.authority->operation_id.to_string()).message();
  EXPECT_EQ(failure_of(complete_run_idempotent(lab.repo(), l.road.run, l.road.base, lab.key(), lab.installer)),
            refused);
  EXPECT_EQ(failure_of(fail_run_idempotent(lab.repo(), {.run = l.road.run}, lab.key(), lab.installer)), refused);
  EXPECT_EQ(lab.events(), events);
  // Another Run is not held by it.
  EXPECT_TRUE(fail_run_idempotent(lab.repo(), {.run = lab.run(l.road.change, l.road.actor, l.road.base)}, lab.key(),
                                  lab.installer));
  // A recorded request is answered by the retry lookup, which comes first.
  auto retried = must(complete_run_idempotent(lab.repo(), done, l.road.base, "done", lab.installer));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.operation_id, first.operation_id);
}

TEST(RunRecoveryGuard, ARestoreWhoseEventIsRecordedOnlyAwaitsCleanup) {
  BaselineLab l;
  MutationLab& lab = l.lab;
  const auto r = hand_restore(l, kOurs, l.road.run, l.checkpoint("source", l.road.base), "source", "restore-key");
  publish(l, r);
  l.append(r.event);
  EXPECT_TRUE(complete_run_idempotent(lab.repo(), l.road.run, l.road.base, lab.key(), lab.installer));
}

TEST(RunRecoveryGuard, StagingResidueOfACutOffRestoreHoldsNothing) {
  BaselineLab l;
  MutationLab& lab = l.lab;
  put_in_tmp(lab.repo(), "restore-journal-source-0123456789abcdef0123456789abcdef");
  put_in_tmp(lab.repo(), "restore-source-0123456789abcdef01234567-0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(fail_run_idempotent(lab.repo(), {.run = l.road.run}, lab.key(), lab.installer));
}

TEST(RunRecoveryGuard, MalformedResidueIsReported) {
  MutationLab lab;
  Road road(lab);
  put_in_tmp(lab.repo(), "restore-stage-0123456789abcdef01234567");
  EXPECT_EQ(failure_of(complete_run_idempotent(lab.repo(), road.run, road.base, lab.key(), lab.installer)),
            "INVALID_WORKSPACE: invalid Workspace state: Workspace restore residue for token 0123456789abcdef01234567 "
            "exists without its journal");
}

}  // namespace run_recovery_test
}  // namespace
}  // namespace quorl::ledger::test
