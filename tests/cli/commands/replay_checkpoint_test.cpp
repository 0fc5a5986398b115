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
  std::vector<std::string> actors;
  std::vector<std::string> open_changes;
  actors.push_back(write_then_retry_ignored({"actor", "register", "--type", "agent", "--name", "bot",
                                             "--idempotency-key", "a0"},
                                            "actor.register")["actor_id"]);
  for (int step = 0; step < 30; ++step) {
    const std::string key = "k" + std::to_string(step);
    const std::string& actor = actors[random() % actors.size()];
    switch (open_changes.empty() ? random() % 2 : random() % 3) {
      case 0:
        actors.push_back(write_then_retry_ignored({"actor", "register", "--type", "agent", "--name",
                                                   "bot" + std::to_string(step), "--idempotency-key", key},
                                                  "actor.register")["actor_id"]);
        break;
      case 1:
        open_changes.push_back(write_then_retry_ignored({"change", "create", "--actor", actor, "--intent",
                                                         "intent " + std::to_string(step), "--idempotency-key", key},
                                                        "change.create")["change_id"]);
        break;
      default: {
        const std::size_t which = random() % open_changes.size();
        write_then_retry_ignored({"change", "reject", open_changes[which], "--actor", actor, "--reason", "no",
                                  "--idempotency-key", key},
                                 "change.reject");
        open_changes.erase(open_changes.begin() + static_cast<std::ptrdiff_t>(which));
        break;
      }
    }
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log"}})
      expect_same_both_ways(args);
  }
  for (const auto& args : reads()) expect_same_both_ways(args);
}

}  // namespace replay_checkpoint_test
}  // namespace
}  // namespace quorl::cli::command_test
