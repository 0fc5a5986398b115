// The program with and without the covered Events copied from the replay
// checkpoint in place into the one a refresh writes: every read and keyed
// writes of random kinds (each write of this small history refreshing the
// checkpoint once its tail passes its share) answer once as the program runs
// and once with QUORL_TEST_IGNORE_COPIED_EVENTS=1 (every Event decoded and
// encoded again) with the same bytes, status, objects and index.
#include <gtest/gtest.h>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"

namespace quorl::cli::command_test {
namespace {
namespace copied_events_test {

class CopiedEventsDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_COPIED_EVENTS";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 300);
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(CopiedEventsDifferential, EveryReadAndKeyedWriteAnswersAlike) { expect_reads_and_random_writes_alike(61, 24); }

}  // namespace copied_events_test
}  // namespace
}  // namespace quorl::cli::command_test
