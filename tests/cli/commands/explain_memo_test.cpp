// The program with and without what one command keeps of its own
// verifications (QUORL_TEST_IGNORE_COMMAND_MEMO=1: every inspection and path
// lookup reads all it needs, and nothing the history load verified serves the
// rest of the command, and no Tree read is kept for a later lookup or
// comparison): `explain PATH`, `explain PATH --history`, `--at` a Checkpoint
// and `--run` a Run must print the same bytes and exit the same way, on
// random roads of accepted Changes replayed whole by every command or started
// from the replay checkpoint, and after damage to a Tree or a Blob that an
// explanation reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/explain/random_road.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace explain_memo_test {

using ledger::test::ExplainLab;
using ledger::test::RandomRoad;

// How a command loads the road's history.
enum class Load {
  Replayed,         // no replay checkpoint: each command replays, verifying ahead
  FromCheckpoint,   // padded past the checkpoint's threshold: commands start from it
};

class ExplainMemo : public CheckpointDifferentialTest {
 protected:
  void build(unsigned seed, Load load) {
    switch_ = "QUORL_TEST_IGNORE_COMMAND_MEMO";
    if (load == Load::FromCheckpoint)
      for (int i = 0; i < 200; ++i) (void)lab_.lab.actor("pad" + std::to_string(i));
    road_.emplace(lab_, seed);
    road_->accept(18);
    root_ = lab_.repo().root;
    const std::string checkpoint = root_ + "/.quorl/" + std::string(ledger::replay_checkpoint::kFileName);
    // The road's writes keep a checkpoint of their small history; without
    // it (a derived file, whose loss costs only speed) each command replays
    // the history whole, and a read of so few Events writes none again.
    if (load == Load::Replayed) std::filesystem::remove(checkpoint);
    ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
    ASSERT_EQ(std::filesystem::exists(checkpoint), load == Load::FromCheckpoint);
  }

  // Both shapes of every path, alike both ways; the answers given.
  std::vector<test::ProcessResult> explain_everything() {
    std::vector<test::ProcessResult> answers;
    for (const std::string& path : road_->paths()) {
      answers.push_back(expect_same_both_ways({"explain", path}, true));
      answers.push_back(expect_same_both_ways({"explain", path, "--history"}, true));
    }
    return answers;
  }

  // Every path at a Checkpoint and in a Run of the road's middle and of its
  // end (the Checkpoints that most transitions share Trees with), alike both
  // ways; the answers given.
  std::vector<test::ProcessResult> explain_at_and_in_runs() {
    std::vector<test::ProcessResult> answers;
    const std::vector<ledger::test::Accepted>& history = road_->history();
    for (const ledger::test::Accepted* accepted : {&history[history.size() / 2], &history.back()}) {
      for (const std::string& path : road_->paths()) {
        answers.push_back(expect_same_both_ways({"explain", path, "--at", accepted->result.to_string()}, true));
        answers.push_back(expect_same_both_ways({"explain", path, "--run", accepted->run.to_string()}, true));
      }
    }
    return answers;
  }

  // Flips one byte in the middle of a stored object's file.
  void damage(const id::ObjectId& object) {
    const std::string path = lab_.repo().objects.object_path(object);
    std::string bytes = quorl::test::read_file(path);
    ASSERT_GT(bytes.size(), 40u);
    bytes[bytes.size() / 2] ^= 0x20;
    std::filesystem::remove(path);
    quorl::test::write_file(path, bytes, 0444);
  }

  ExplainLab lab_;
  std::optional<RandomRoad> road_;
};

struct Road {
  unsigned seed;
  Load load;
  friend void PrintTo(const Road& road, std::ostream* out) {
    *out << "seed " << road.seed << (road.load == Load::Replayed ? " replayed" : " from the checkpoint");
  }
};

class ExplainMemoRoads : public ExplainMemo, public testing::WithParamInterface<Road> {};

TEST_P(ExplainMemoRoads, EveryExplanationAnswersAlike) {
  build(GetParam().seed, GetParam().load);
  int succeeded = 0;
  for (const test::ProcessResult& answer : explain_everything()) succeeded += answer.exit_status == 0;
  // The roads reach answers, not only refusals of directories.
  EXPECT_GT(succeeded, 10);
  succeeded = 0;
  for (const test::ProcessResult& answer : explain_at_and_in_runs()) succeeded += answer.exit_status == 0;
  EXPECT_GT(succeeded, 10);
}

INSTANTIATE_TEST_SUITE_P(Roads, ExplainMemoRoads,
                         testing::Values(Road{1, Load::Replayed}, Road{2, Load::Replayed},
                                         Road{3, Load::FromCheckpoint}, Road{4, Load::FromCheckpoint}));

// A damaged object and the path whose explanation reads it.
struct Damage {
  std::string name;
  // The object to damage, from the road's lab and current files.
  std::function<id::ObjectId(ExplainLab&, const ledger::test::Files&)> object;
  Load load;
  friend void PrintTo(const Damage& row, std::ostream* out) {
    *out << row.name << (row.load == Load::Replayed ? " replayed" : " from the checkpoint");
  }
};

// The Tree of the directory `prefix` in `files`.
id::ObjectId directory_tree(ExplainLab& lab, const ledger::test::Files& files, const std::string& prefix) {
  ledger::test::Files inside;
  for (const auto& [path, spec] : files)
    if (path.starts_with(prefix + "/")) inside.emplace(path.substr(prefix.size() + 1), spec);
  return lab.tree(inside);
}

class ExplainMemoDamage : public ExplainMemo, public testing::WithParamInterface<Damage> {};

TEST_P(ExplainMemoDamage, TheSameFailureBothWays) {
  build(7, GetParam().load);
  damage(GetParam().object(lab_, road_->files()));
  bool history_failed = false;
  for (const std::string& path : road_->paths()) {
    expect_same_both_ways({"explain", path}, true);
    history_failed |= expect_same_both_ways({"explain", path, "--history"}, true).exit_status != 0;
  }
  // Every history walks every Checkpoint of `main`: the damage is met.
  EXPECT_TRUE(history_failed);
  (void)explain_at_and_in_runs();
}

std::vector<Damage> damages() {
  using ledger::test::Files;
  const auto some_blob = [](ExplainLab& lab, const Files& files) {
    return lab.lab.lab.blob(files.rbegin()->second.content);
  };
  const auto first_blob = [](ExplainLab& lab, const Files&) { return lab.lab.lab.blob("one"); };
  const auto root = [](ExplainLab& lab, const Files& files) { return lab.tree(files); };
  const auto directory = [](ExplainLab& lab, const Files& files) {
    const std::string& path = files.begin()->first;
    const std::string prefix = path.substr(0, path.find('/'));
    return prefix == path ? lab.tree(files) : directory_tree(lab, files, prefix);
  };
  std::vector<Damage> out;
  for (Load load : {Load::Replayed, Load::FromCheckpoint}) {
    out.push_back({"a_blob_at_main", some_blob, load});
    out.push_back({"a_blob_of_the_first_checkpoint", first_blob, load});
    out.push_back({"the_root_tree_at_main", root, load});
    out.push_back({"a_directory_tree_at_main", directory, load});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Damages, ExplainMemoDamage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) {
                           return info.param.name + (info.param.load == Load::Replayed ? "_replayed" : "_from_checkpoint");
                         });

}  // namespace explain_memo_test
}  // namespace
}  // namespace quorl::cli::command_test
