// The program with and without the covered Events copied from the replay
// checkpoint in place into the one a refresh writes: every read and keyed
// writes of random kinds (each write of this small history refreshing the
// checkpoint once its tail passes its share) answer once as the program runs
// and once with QUORL_TEST_IGNORE_COPIED_EVENTS=1 (every Event decoded and
// encoded again) with the same bytes, status, objects and index; and a
// checkpoint changed inside a covered Event's bytes is never trusted either
// way.
#include <gtest/gtest.h>

#include <string>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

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

// The bytes a copy would take changed in place: reads answer as the written
// load, with the copy and without, and with the body proof ignored.
TEST_F(CopiedEventsDifferential, ACoveredEventChangedInsideTheBodyIsNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  ASSERT_TRUE(ledger::replay_checkpoint::parse(bytes));
  const ledger::LedgerSnapshot replayed = lab_.replay().value();
  const std::string canonical = replayed.events.at(replayed.order[replayed.order.size() / 2]).encode_canonical();
  // Its last byte lies in its payload; a decoder would refuse many others.
  ASSERT_TRUE(test::flip_in_unique_run(bytes, canonical, canonical.size() - 1)) << "the Event in the checkpoint";
  expect_checkpoint_never_trusted(bytes);
}

}  // namespace copied_events_test
}  // namespace
}  // namespace quorl::cli::command_test
