// The program with and without a writer's checkpoint decoded while it waits
// for the history lock: every read, and keyed writes of random kinds each
// retried with QUORL_TEST_IGNORE_CHECKPOINT_READ_AHEAD=1 (the lock taken
// before anything is read), answer with the same bytes, status, objects and
// index; and a damaged checkpoint is never trusted by a write either way.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace checkpoint_read_ahead_test {

class CheckpointReadAheadDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_CHECKPOINT_READ_AHEAD";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 300);
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(CheckpointReadAheadDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  expect_reads_and_random_writes_alike(67, 24);
}

// A covered Event's bytes changed inside the checkpoint: a keyed write and
// its retries, the checkpoint read ahead, decoded under the lock or not
// used at all, store the one Event and answer alike.
TEST_F(CheckpointReadAheadDifferential, AKeyedWriteNeverTrustsADamagedCheckpoint) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  std::string bytes = test::read_file(checkpoint_path());
  const ledger::LedgerSnapshot replayed = lab_.replay().value();
  const std::string canonical = replayed.events.at(replayed.order[replayed.order.size() / 2]).encode_canonical();
  ASSERT_TRUE(test::flip_in_unique_run(bytes, canonical, canonical.size() - 1)) << "the Event in the checkpoint";
  const auto damage = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  };
  const std::vector<std::string> write = {"actor", "register", "--type", "agent", "--name", "after-damage",
                                          "--idempotency-key", "after-damage"};
  damage();
  const test::ProcessResult first = run(write);
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  const std::set<std::string> objects = object_files(root_);
  expect_damage_never_trusted(write, damage, switch_);
  EXPECT_EQ(object_files(root_), objects);
}

}  // namespace checkpoint_read_ahead_test
}  // namespace
}  // namespace quorl::cli::command_test
