// Twenty writers racing through the program on one repository whose replay
// checkpoint is in use, while readers run beside them under the shared lock,
// half of them with the checkpoint ignored. Every acknowledged write must be
// present, writers sharing a key must share one record, no read may miss a
// write acknowledged before it began, and the final state must answer every
// read alike both ways with an index equal to a full rebuild's.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/scaled_history.hpp"

namespace quorl::cli::command_test {
namespace {
namespace replay_checkpoint_race_test {

namespace rc = ledger::replay_checkpoint;

constexpr int kWriters = 20;
constexpr int kReaders = 4;
constexpr int kOwnWrites = 3;
// Writers w and w + kSharedGroups (and so on) share one key.
constexpr int kSharedGroups = 4;

struct Write {
  std::vector<std::string> args;
  std::string key;
};

class CheckpointRace : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    ledger::test::build_scaled_history(lab_, quorl::formats::kCurrent, 1000);
    root_ = lab_.repo().root;
  }

  // The IDs of every Change `change list` printed, or nothing when it failed.
  static std::optional<std::set<std::string>> listed_changes(const test::ProcessResult& r) {
    if (r.exit_status != 0) return std::nullopt;
    const json doc = json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.contains("data")) return std::nullopt;
    std::set<std::string> ids;
    for (const json& row : doc["data"]["changes"]) ids.insert(row["change_id"].get<std::string>());
    return ids;
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(CheckpointRace, TwentyWritersAndReadersAgreeWithTheWrittenLoad) {
  // The first command replays the generated history and writes the
  // checkpoint; then more than the refresh's worth of Events arrive behind
  // its back, so that the first command of the race replays them and
  // rewrites the checkpoint while the others wait or read.
  const std::optional<std::set<std::string>> before = listed_changes(run({"change", "list"}));
  ASSERT_TRUE(before);
  const std::string checkpoint_path = root_ + "/.quorl/" + std::string(rc::kFileName);
  ASSERT_TRUE(fs::exists(checkpoint_path));
  const std::string written = test::read_file(checkpoint_path);
  const quorl::history::ActorId racer = lab_.actor("racer");
  lab_.emit(quorl::history::ActorRegistered{racer});
  for (int i = 0; i < 300; ++i) lab_.emit(quorl::history::ActorRegistered{lab_.actor("late" + std::to_string(i))});
  for (const auto& [event_id, event] : lab_.events())
    if (event.payload().is_operation_committed()) {
      ASSERT_TRUE(lab_.repo().objects.put(quorl::object::Object(event)));
    }
  const std::string actor = racer.to_string();

  std::mutex guard;
  // Change IDs acknowledged so far, by key; what each reader saw.
  std::map<std::string, std::set<std::string>> acknowledged;
  std::set<std::string> acknowledged_ids;
  std::vector<std::string> failures;
  std::atomic<int> writers_left = kWriters;
  std::atomic<int> reads_done = 0;

  auto writer = [&](int w) {
    std::vector<Write> writes;
    for (int i = 0; i < kOwnWrites; ++i) {
      const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
      writes.push_back(
          {{"change", "create", "--actor", actor, "--intent", "own " + key, "--idempotency-key", key}, key});
    }
    const std::string shared = "shared-" + std::to_string(w % kSharedGroups);
    writes.insert(writes.begin() + (w % kOwnWrites), Write{{"change", "create", "--actor", actor, "--intent",
                                                            "together " + shared, "--idempotency-key", shared},
                                                           shared});
    for (const Write& write : writes) {
      const test::ProcessResult r = run(write.args);
      const json doc = json::parse(r.out, nullptr, /*allow_exceptions=*/false);
      std::lock_guard lock(guard);
      if (r.exit_status != 0 || doc.is_discarded() || !doc.value("ok", false)) {
        failures.push_back(joined(write.args) + ": " + r.out + r.err);
        continue;
      }
      const std::string id = doc["data"]["change_id"];
      acknowledged[write.key].insert(id);
      acknowledged_ids.insert(id);
    }
    --writers_left;
  };

  auto reader = [&](int which) {
    // Readers with an odd number take the written load.
    while (writers_left > 0) {
      std::set<std::string> seen_before;
      {
        std::lock_guard lock(guard);
        seen_before = acknowledged_ids;
      }
      test::RunOptions options;
      options.working_directory = root_;
      std::vector<std::string> args = {"change", "list"};
      test::ProcessResult r;
      if (which % 2 == 1) {
        // The switch is read from the child's environment: set it for this
        // child only through env(1), never in the shared environment.
        std::vector<std::string> with_switch = {"QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1", kQz};
        with_switch.insert(with_switch.end(), args.begin(), args.end());
        r = test::run_program("/usr/bin/env", with_switch, options);
      } else {
        r = test::run_program(kQz, args, options);
      }
      const std::optional<std::set<std::string>> listed = listed_changes(r);
      std::lock_guard lock(guard);
      ++reads_done;
      if (!listed) {
        failures.push_back("change list: " + r.out + r.err);
        continue;
      }
      for (const std::string& id : seen_before)
        if (!listed->contains(id)) failures.push_back("a read missed acknowledged Change " + id);
      for (const std::string& id : *before)
        if (!listed->contains(id)) failures.push_back("a read missed Change " + id);
    }
  };

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) threads.emplace_back(reader, r);
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writer, w);
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(reads_done.load(), 0);
  // Every key answered with one Change, and every writer sharing a key
  // with the same one.
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kWriters * kOwnWrites + kSharedGroups));
  for (const auto& [key, ids] : acknowledged) EXPECT_EQ(ids.size(), 1u) << key;

  // Every acknowledged write is present, once, both ways.
  const std::optional<std::set<std::string>> after = listed_changes(run({"change", "list"}));
  ASSERT_TRUE(after);
  std::set<std::string> expected = *before;
  expected.insert(acknowledged_ids.begin(), acknowledged_ids.end());
  EXPECT_EQ(*after, expected);
  for (const auto& args : history_reads()) expect_same_both_ways(args);
  EXPECT_NE(test::read_file(checkpoint_path), written) << "the race never refreshed the checkpoint";

  // The index left by the race holds what a full rebuild writes.
  const std::vector<std::string> raced = index_dump(root_);
  success_data(run({"index", "rebuild", "--idempotency-key", "rebuild"}), "index.rebuild");
  EXPECT_EQ(index_dump(root_), raced);
}

}  // namespace replay_checkpoint_race_test
}  // namespace
}  // namespace quorl::cli::command_test
