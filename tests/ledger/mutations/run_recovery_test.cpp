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
#include "operation/operation.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/restore_journal/journal_file.hpp"

namespace quorl::ledger::test {
namespace {

using workspace::test::BaselineLab;
using workspace::test::workspace_of;

const workspace::WorkspaceId kOurs = workspace_of(0x61);
constexpr std::string_view kKey = "restore-key";

void put_in_tmp(const repository::Repository& repo, const std::string& name) {
  std::ofstream(repo.control_path + "/tmp/" + name).put('x');
}

// A restore of "f" in `kOurs` for `run` from `source`: its journal (a
// deletion, so nothing is staged) and the Event that records it.
struct Restore {
  workspace::RestoreJournal journal;
  history::WorkspacePathRestored event;
};

Restore restore_of(BaselineLab& l, const history::RunId& run, const id::ObjectId& source) {
  const digest::Digest digest =
      operation::workspace_restore_request_digest(run, kOurs, source, l.policy.id(), "f");
  return Restore{
      workspace::RestoreJournal{
      .workspace_id = kOurs,
      .run = run,
      .checkpoint = source,
      .capture_policy = l.policy.id(),
      .request_digest = digest,
      .authority = workspace::RestoreRetryAuthority{l.road.actor, std::string(kKey),
                                                    workspace::workspace_operation_id(l.road.actor, kKey)},
      .path = "f",
      .parent_identity = {1, 2, 2},
      .desired_entry = std::nullopt,
      .original_entry = std::nullopt,
      .staged_identity = std::nullopt,
      .source_name = std::nullopt,
      },
      history::WorkspacePathRestored{run, kOurs, source, l.policy.id(), "f",
                                     history::RestoredPathEntry::make(object::EntryKind::File, false, l.history().blob("source")).value(),
                                     l.history().mutation(l.road.actor, digest, std::string(kKey))}};
}

void publish(BaselineLab& l, const workspace::RestoreJournal& journal) {
  const unix_fs::DirFd tmp = unix_fs::DirFd::open_ambient(l.tmp_path()).value();
  const std::string name = workspace::restore_names(journal.workspace_id, journal.path, kKey).journal;
  ASSERT_TRUE(workspace::publish_restore_journal(l.repo().control_path, tmp, name, journal));
}

TEST(RunRecoveryGuard, AnUnrecordedRestoreStopsCompletionAndFailureButNotTheirRetries) {
  BaselineLab l;
  MutationLab& lab = l.lab;
  const history::RunId done = lab.run(l.road.change, l.road.actor, l.road.base);
  const auto first = must(complete_run_idempotent(lab.repo(), done, l.road.base, "done", lab.installer));
  const Restore r = restore_of(l, l.road.run, l.checkpoint("source", l.road.base));
  publish(l, r.journal);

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
  const Restore r = restore_of(l, l.road.run, l.checkpoint("source", l.road.base));
  publish(l, r.journal);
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

}  // namespace
}  // namespace quorl::ledger::test
