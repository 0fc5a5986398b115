// A replay that inspects a Workspace's captured Checkpoint keeps the Trees it
// read, and the check that the capture holds only paths its Capture Policy
// tracks walks those Trees instead of reading them again. With the memos
// switched off (QUORL_TEST_IGNORE_COMMAND_MEMO=1: no Tree is kept), every
// command of a road whose replay tail holds captures prints the same bytes,
// exits the same way and stores the same, and so does each with the replay
// checkpoint ignored too (which replays the whole history, and writes a
// checkpoint that covers the tail, so it comes last); after damage to a Tree
// that only a capture holds (removed, cut short, or another Tree's bytes with
// its times put back) every one of them fails alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "cli/commands/command_fixture.hpp"
#include "ledger/load/replay_checkpoint.hpp"

namespace quorl::cli::command_test {
namespace {
namespace replay_kept_trees_test {

constexpr const char* kMemoSwitch = "QUORL_TEST_IGNORE_COMMAND_MEMO";
constexpr const char* kCheckpointSwitch = "QUORL_TEST_IGNORE_REPLAY_CHECKPOINT";

const SwitchSets kMemoOff = {{kMemoSwitch}};
const SwitchSets kEverythingOff = {{kMemoSwitch, kCheckpointSwitch}};

class ReplayKeptTrees : public SwitchSetsTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    for (const char* dir : {"/src", "/src/a", "/src/a/deep", "/src/b", "/docs"}) mkdir((root_ + dir).c_str(), 0755);
    for (int i = 0; i < 40; ++i) {
      const char* dir = i % 4 == 0 ? "/src/a/deep/" : i % 4 == 1 ? "/src/a/" : i % 4 == 2 ? "/src/b/" : "/docs/";
      write_file(root_ + dir + "f" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n");
    }
    base_ = create_checkpoint(root_, "base");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    // History long enough that commands start from a replay checkpoint and
    // replay only the few Events it does not cover: a load that replays the
    // whole of it writes one that covers every Event, and the writes of the
    // roads below then leave a tail of up to 1/32 of them.
    pad_history(actor_);
    fs::remove(root_ + "/.quorl/" + std::string(ledger::replay_checkpoint::kFileName));
    ok({"change", "list"}, "change.list");
    ASSERT_EQ(tail(), 0u);
  }

  // Events stored and not covered by the replay checkpoint.
  std::uint64_t tail() const {
    std::uint64_t events = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/.quorl/objects/event"))
      if (entry.is_regular_file()) ++events;
    const auto covered = ledger::replay_checkpoint::covered_count_of(
        read_file(root_ + "/.quorl/" + std::string(ledger::replay_checkpoint::kFileName)));
    return covered ? events - *covered : events;
  }

  std::set<std::string> tree_files() const {
    std::set<std::string> trees;
    for (const std::string& path : object_files(root_))
      if (path.find("/objects/tree/") != std::string::npos) trees.insert(path);
    return trees;
  }

  // A capture of `workspace` after `path` under its root was given `content`;
  // the Tree files it added to the store.
  std::set<std::string> capture(const std::string& workspace, const std::string& path, const std::string& content,
                                const std::string& key) {
    const std::set<std::string> before = tree_files();
    write_file(root_ + "/.quorl/workspaces/" + workspace + "/root/" + path, content);
    write_then_retry({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", key}, "checkpoint.create");
    std::set<std::string> added;
    for (const std::string& tree : tree_files())
      if (!before.contains(tree)) added.insert(tree);
    return added;
  }

  json write_then_retry(const std::vector<std::string>& args, std::string_view command) const {
    return write_then_retry_with(args, command, kMemoOff);
  }

  // `args` answers the same bytes and exit status with the memos and with
  // each way of turning them off, and none of the runs stores anything; the
  // exit status.
  int expect_same_both_ways(const std::vector<std::string>& args, const SwitchSets& sets = kMemoOff) const {
    return expect_same_with(args, sets);
  }

  // A Change with a started Run on the base and a Workspace for it.
  struct Road {
    std::string change;
    std::string run;
    std::string workspace;
  };
  Road start_road(const std::string& key) const {
    Road road;
    road.change = write_then_retry(
        {"change", "create", "--actor", actor_, "--intent", "road", "--idempotency-key", key + "-c"},
        "change.create")["change_id"];
    road.run = write_then_retry({"run", "start", "--change", road.change, "--actor", actor_, "--base-checkpoint", base_,
                                 "--idempotency-key", key + "-r"},
                                "run.start")["run_id"];
    road.workspace = write_then_retry({"workspace", "create", "--run", road.run, "--idempotency-key", key + "-w"},
                                      "workspace.create")["workspace_id"];
    return road;
  }

  std::vector<std::vector<std::string>> reads(const Road& road) const {
    return {{"run", "list"},
            {"change", "list"},
            {"change", "show", road.change},
            {"run", "show", road.run},
            {"workspace", "show", road.workspace},
            {"candidate", "list"},
            {"log"},
            {"operation", "log"}};
  }

  std::string actor_;
  std::string base_;
};

TEST_F(ReplayKeptTrees, CapturesInTheTailAnswerTheSameWithoutKeptTrees) {
  const Road road = start_road("one");
  (void)capture(road.workspace, "src/a/deep/f0.txt", "changed\n", "k1");
  const std::set<std::string> added = capture(road.workspace, "docs/f3.txt", "new\n", "k2");
  ASSERT_FALSE(added.empty());
  // Both captures are Events the reads replay.
  ASSERT_GE(tail(), 2u);
  for (const std::vector<std::string>& read : reads(road)) EXPECT_EQ(expect_same_both_ways(read), 0);
  const Road second = start_road("two");
  (void)capture(second.workspace, "src/b/f2.txt", "other\n", "k3");
  ASSERT_GE(tail(), 3u);
  for (const std::vector<std::string>& read : reads(second)) EXPECT_EQ(expect_same_both_ways(read), 0);
  for (const std::vector<std::string>& read : reads(second))
    EXPECT_EQ(expect_same_both_ways(read, kEverythingOff), 0);
}

// A Tree only the second capture holds, damaged: the replay's inspection of
// that capture fails, with the memos or without them, the same way.
TEST_F(ReplayKeptTrees, ADamagedTreeOfATailCaptureFailsAlike) {
  const Road road = start_road("one");
  (void)capture(road.workspace, "src/a/deep/f0.txt", "changed\n", "k1");
  const std::set<std::string> added = capture(road.workspace, "src/a/deep/f4.txt", "changed too\n", "k2");
  ASSERT_FALSE(added.empty());
  ASSERT_GE(tail(), 2u);
  const std::string path = *added.begin();
  const std::string original = read_file(path);
  std::string other;
  for (const std::string& tree : tree_files())
    if (!added.contains(tree) && read_file(tree).size() != original.size()) other = read_file(tree);
  ASSERT_FALSE(other.empty());
  struct stat kept_times {};
  ASSERT_EQ(::stat(path.c_str(), &kept_times), 0);
  const auto rewrite = [&](const std::string& bytes) {
    ::chmod(path.c_str(), 0644);
    fs::remove(path);
    write_file(path, bytes, 0444);
    const struct timespec times[2] = {kept_times.st_atim, kept_times.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"removed", [&] { fs::remove(path); }},
      {"cut short", [&] { rewrite(original.substr(0, original.size() - 5)); }},
      {"another Tree's bytes", [&] { rewrite(other); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply();
    for (const std::vector<std::string>& read : {std::vector<std::string>{"run", "list"}, {"change", "list"}, {"log"}})
      EXPECT_NE(expect_same_both_ways(read), 0);
    rewrite(original);
  }
  // Repaired, the reads succeed again.
  for (const std::vector<std::string>& read : reads(road)) EXPECT_EQ(expect_same_both_ways(read), 0);
}

}  // namespace replay_kept_trees_test
}  // namespace
}  // namespace quorl::cli::command_test
