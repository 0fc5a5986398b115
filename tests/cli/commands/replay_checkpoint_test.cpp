// The program with and without its replay checkpoint: every history-backed
// command run twice on the same repository, once as it runs and once with
// QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1 (the written load), must print the
// same bytes, exit the same way, store the same objects and leave the same
// index, on a history with a record of every family and after each of a
// run of random appends made through the program. (`lease list` is left out:
// it prints the clock it judged the Leases at.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"

namespace quorl::cli::command_test {
namespace {
namespace replay_checkpoint_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class CheckpointDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    ledger::test::build_full_history(lab_);
    for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    root_ = lab_.repo().root;
  }

  // The common reads, and the Tag this history holds.
  static std::vector<std::vector<std::string>> reads() {
    std::vector<std::vector<std::string>> commands = history_reads();
    commands.push_back({"tag", "show", "v1"});
    return commands;
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(CheckpointDifferential, EveryReadAnswersAlikeBeforeAndAfterRandomAppends) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log"});
  ASSERT_TRUE(fs::exists(root_ + "/.quorl/" + std::string(rc::kFileName)));
  for (const auto& args : reads()) expect_same_both_ways(args);

  std::mt19937 random(49);
  random_writes(random, 30, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log"}})
      expect_same_both_ways(args);
  });
  for (const auto& args : reads()) expect_same_both_ways(args);
}

}  // namespace replay_checkpoint_test
}  // namespace
}  // namespace quorl::cli::command_test
