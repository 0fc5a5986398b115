// The guard that keeps a Run from ending while a Workspace restore may be
// unfinished: the residue in `tmp` is read under the lock, after the retry
// lookup and before the Run's own state.
#include <gtest/gtest.h>

#include <fstream>

#include "ledger/mutations/mutation_lab.hpp"
#include "support/files.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::ledger::test {
namespace {

const std::string kJournal = "restore-journal-0123456789abcdef01234567";

void put_in_tmp(const repository::Repository& repo, const std::string& name) {
  std::ofstream(repo.control_path + "/tmp/" + name).put('x');
}

TEST(RunRecoveryGuard, AJournalStopsCompletionAndFailureButNotTheirRetries) {
  MutationLab lab;
  Road road(lab);
  const history::RunId done = lab.run(road.change, road.actor, road.base);
  const auto first = must(complete_run_idempotent(lab.repo(), done, road.base, "done", lab.installer));
  // Files of other writers do not count.
  put_in_tmp(lab.repo(), ".object-1-0011223344556677");
  EXPECT_TRUE(
      fail_run_idempotent(lab.repo(), {.run = lab.run(road.change, road.actor, road.base)}, lab.key(), lab.installer));

  quorl::test::write_file(lab.repo().control_path + "/tmp/" + kJournal,
                          workspace::encode_restore_journal(workspace::test_journal::keyless()).value(), 0600);
  const std::size_t events = lab.events();
  const std::string refused = "INVALID_WORKSPACE: invalid Workspace state: Workspace restore journal `" + kJournal +
                              "` cannot be read by this build";
  EXPECT_EQ(failure_of(complete_run_idempotent(lab.repo(), road.run, road.base, lab.key(), lab.installer)), refused);
  EXPECT_EQ(failure_of(fail_run_idempotent(lab.repo(), {.run = road.run}, lab.key(), lab.installer)), refused);
  // Before the Run's state: a terminal Run is refused by the guard too.
  EXPECT_EQ(failure_of(fail_run_idempotent(lab.repo(), {.run = done}, lab.key(), lab.installer)), refused);
  EXPECT_EQ(lab.events(), events);

  // A recorded request is answered by the retry lookup, which comes first.
  auto retried = must(complete_run_idempotent(lab.repo(), done, road.base, "done", lab.installer));
  EXPECT_TRUE(retried.replayed);
  EXPECT_EQ(retried.operation_id, first.operation_id);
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
