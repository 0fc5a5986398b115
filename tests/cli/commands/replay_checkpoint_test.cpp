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

#include "cli/commands/command_fixture.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/load/replay_checkpoint.hpp"

namespace quorl::cli::command_test {
namespace {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

// Sets the switch for one scope.
struct IgnoredCheckpoint {
  IgnoredCheckpoint() { ::setenv("QUORL_TEST_IGNORE_REPLAY_CHECKPOINT", "1", 1); }
  ~IgnoredCheckpoint() { ::unsetenv("QUORL_TEST_IGNORE_REPLAY_CHECKPOINT"); }
};

// Every object file of the repository, by path.
std::set<std::string> object_files(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/.quorl/objects"))
    if (entry.is_regular_file()) files.insert(entry.path().string());
  return files;
}

std::vector<std::string> index_dump(const std::string& root) {
  const std::string path = root + "/.quorl/index.db";
  if (!fs::exists(path)) return {};
  return ledger::test::dump_file(path);
}

class CheckpointDifferential : public CommandTest {
 protected:
  void SetUp() override {
    ledger::test::build_full_history(lab_);
    for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    root_ = lab_.repo().root;
  }

  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // `args` run as the program runs, then with the checkpoint ignored: the
  // same output, status, objects and index.
  void expect_same_both_ways(const std::vector<std::string>& args) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    const std::set<std::string> objects = object_files(root_);
    const std::vector<std::string> index = index_dump(root_);
    test::ProcessResult ignored;
    {
      IgnoredCheckpoint ignore;
      ignored = run(args);
    }
    EXPECT_EQ(used.exit_status, 0) << used.out << used.err;
    EXPECT_EQ(ignored.out, used.out);
    EXPECT_EQ(ignored.err, used.err);
    EXPECT_EQ(ignored.exit_status, used.exit_status);
    EXPECT_EQ(object_files(root_), objects);
    EXPECT_EQ(index_dump(root_), index);
  }

  // A keyed write as the program runs, then retried with the checkpoint
  // ignored: the retry answers with the same document.
  json write_then_retry_ignored(const std::vector<std::string>& args, std::string_view command) {
    SCOPED_TRACE(joined(args));
    json first = success_data(run(args), command);
    const std::set<std::string> objects = object_files(root_);
    json again;
    {
      IgnoredCheckpoint ignore;
      again = success_data(run(args), command);
    }
    first.erase("replayed");
    again.erase("replayed");
    EXPECT_EQ(again, first);
    EXPECT_EQ(object_files(root_), objects);
    return first;
  }

  const std::vector<std::vector<std::string>>& reads() const {
    static const std::vector<std::vector<std::string>> commands = {
        {"log"},
        {"log", "--limit", "5"},
        {"change", "list"},
        {"change", "list", "--detail", "summary", "--expand", "text"},
        {"run", "list"},
        {"run", "list", "--detail", "summary"},
        {"candidate", "list"},
        {"evidence", "list"},
        {"intent", "list"},
        {"intent", "list", "--status", "ended"},
        {"selection", "list"},
        {"rationale", "list"},
        {"context-manifest", "list"},
        {"relation", "list"},
        {"tag", "list"},
        {"tag", "show", "v1"},
        {"operation", "log"},
        {"operation", "log", "--limit", "1000"},
        {"checkpoint", "list"},
    };
    return commands;
  }

  ledger::test::HistoryLab lab_;
  std::string root_;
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

}  // namespace
}  // namespace quorl::cli::command_test
