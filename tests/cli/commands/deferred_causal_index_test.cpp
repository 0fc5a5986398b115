// The program with and without the causal index of a start from the replay
// checkpoint deferred: every read and keyed writes of random kinds answer
// once as the program runs and once with
// QUORL_TEST_IGNORE_DEFERRED_CAUSAL_INDEX=1 (every Event indexed at load)
// with the same bytes, status, objects and index; a checkpoint whose
// parents' positions were changed is never trusted; and one a broken writer
// sealed with a frontier that is not its Events' frontier is never extended:
// a write from it names the true frontier as its parents. The same with
// QUORL_TEST_IGNORE_RECORDED_FRONTIER=1 (the frontier found by the pass
// where a record would name it).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/frontier_record.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace deferred_causal_index_test {

namespace h = quorl::history;
namespace rc = ledger::replay_checkpoint;

class DeferredCausalIndexDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_DEFERRED_CAUSAL_INDEX";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 300);
    bob_ = f.bob.to_string();
  }

  void place(const std::string& bytes) const {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), bytes, 0600);
  }

  // The parents' positions of the replayed order, as the body lays them out
  // (big-endian u32s, Event after Event).
  std::string parent_positions() {
    const ledger::LedgerSnapshot replayed = lab_.replay().value();
    std::map<id::ObjectId, std::uint32_t> at;
    for (std::uint32_t p = 0; p < replayed.order.size(); ++p) at.emplace(replayed.order[p], p);
    std::string out;
    for (const id::ObjectId& event_id : replayed.order)
      for (const id::ObjectId& parent : replayed.events.at(event_id).parents())
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((at.at(parent) >> shift) & 0xff);
    return out;
  }

  ledger::test::HistoryLab lab_;
  std::string bob_;
};

TEST_F(DeferredCausalIndexDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  // The first command replays every Event and writes the checkpoint.
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(rc::parse(test::read_file(checkpoint_path())));
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  std::mt19937 random(61);
  random_writes(random, 20, [this] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log", "--limit", "2"}})
      expect_same_both_ways(args, true);
  });
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

// One byte of the stored parents' positions changed (a parent made another
// Event, one past the Events, or one after its child): the framing still
// holds and only the body's digest tells. Each read then answers as the
// written load does, with the switch set and not, and with the body proof
// ignored, where the listing is checked at load.
TEST_F(DeferredCausalIndexDifferential, ChangedParentsAreNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const std::string run_bytes = parent_positions();
  ASSERT_GT(run_bytes.size(), 64u);
  struct Case {
    std::string name;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"the low byte of a middle parent", 4 * (run_bytes.size() / 8) + 3},
      {"the high byte of the last parent", run_bytes.size() - 4},
      {"the next-to-low byte of the first parent", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = intact;
    ASSERT_TRUE(test::flip_in_unique_run(bytes, run_bytes, c.offset)) << "the parents' positions in the checkpoint";
    for (const char* checked : {switch_, "QUORL_TEST_IGNORE_BODY_PROOF"})
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"log", "--limit", "5"}, std::vector<std::string>{"operation", "log"}})
        expect_damage_never_trusted(args, [&] { place(bytes); }, checked);
  }
}

// A checkpoint sealed over a body whose frontier names an earlier Event
// instead of the last (what only a broken writer makes: the digest holds).
// Reads answer as the written load, and a keyed write names the Events'
// true frontier as its parents, never the sealed one.
TEST_F(DeferredCausalIndexDifferential, ASealedWrongFrontierIsNeverExtended) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  std::optional<rc::Parsed> parsed = rc::parse(intact);
  ASSERT_TRUE(parsed);
  ledger::LedgerSnapshot snapshot = ledger::decode_snapshot_body(parsed->body).value();
  const std::vector<id::ObjectId> frontier = snapshot.frontier;
  ASSERT_GT(snapshot.order.size(), 2u);
  snapshot.frontier = {snapshot.order[snapshot.order.size() / 2]};
  ASSERT_NE(snapshot.frontier, frontier);
  const std::string body = ledger::encode_snapshot_body(snapshot);
  rc::Header header = parsed->header;
  rc::cover_body(header, body);
  ASSERT_TRUE(rc::write_file(lab_.repo().control_dir, header, body, nullptr));
  const std::string forged = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(forged));

  for (const char* checked : {switch_, "QUORL_TEST_IGNORE_BODY_PROOF"})
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"log", "--limit", "5"}, std::vector<std::string>{"change", "list"}})
      expect_damage_never_trusted(args, [&] { place(forged); }, checked);

  place(forged);
  const test::ProcessResult wrote = run(
      {"change", "create", "--actor", bob_, "--intent", "on a forged frontier", "--idempotency-key", "forged"});
  ASSERT_EQ(wrote.exit_status, 0) << wrote.out << wrote.err;
  const ledger::LedgerSnapshot after = ledger::load_written_history_locked(lab_.repo()).value();
  ASSERT_EQ(after.frontier.size(), 1u);
  EXPECT_EQ(after.events.at(after.frontier.front()).parents(), frontier);
}

// The frontier a record names the checkpoint for (frontier_record.hpp)
// against the pass that finds it: every read and keyed write answers alike
// with QUORL_TEST_IGNORE_RECORDED_FRONTIER=1, the record naming the
// checkpoint each write started from; a record damaged or naming another
// checkpoint is never taken; and a checkpoint sealed over a wrong frontier
// is never recorded, so that a write from it names the true frontier.
class RecordedFrontierDifferential : public DeferredCausalIndexDifferential {
 protected:
  void SetUp() override {
    DeferredCausalIndexDifferential::SetUp();
    switch_ = "QUORL_TEST_IGNORE_RECORDED_FRONTIER";
  }

  std::string record_path() const { return root_ + "/.quorl/" + std::string(ledger::frontier_record::kFileName); }

  // The seal of the checkpoint in place, and whether the record names it.
  bool record_names_checkpoint() const {
    const std::string bytes = test::read_file(checkpoint_path());
    const std::optional<rc::Parsed> parsed = rc::parse(bytes);
    if (!parsed || !fs::exists(record_path())) return false;
    const std::optional<digest::Digest> named = ledger::frontier_record::parse(test::read_file(record_path()));
    return named && *named == parsed->seal;
  }
};

TEST_F(RecordedFrontierDifferential, EveryReadAndKeyedWriteAnswersAlike) {
  // The first command writes the checkpoint; the next one's pass records
  // its frontier.
  expect_same_both_ways({"log", "--limit", "1"});
  expect_same_both_ways({"log", "--limit", "1"});
  ASSERT_TRUE(record_names_checkpoint());
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
  std::mt19937 random(67);
  random_writes(random, 20, [this] {
    EXPECT_TRUE(record_names_checkpoint());
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, std::vector<std::string>{"change", "list"},
                             std::vector<std::string>{"operation", "log", "--limit", "2"}})
      expect_same_both_ways(args, true);
  });
  for (const auto& args : history_reads()) expect_same_both_ways(args, true);
}

TEST_F(RecordedFrontierDifferential, ARecordDamagedOrOfAnotherCheckpointIsNeverTaken) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  ASSERT_TRUE(record_names_checkpoint());
  const std::string intact = test::read_file(record_path());
  std::string flipped = intact;
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  digest::Digest other{};
  other[0] = 1;
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"a byte of the seal flipped", flipped},
        {"another checkpoint's", ledger::frontier_record::encode(other)},
        {"cut short", intact.substr(0, intact.size() - 1)}}) {
    SCOPED_TRACE(name);
    const auto place_record = [&] {
      fs::remove(record_path());
      test::write_file(record_path(), bytes, 0600);
    };
    place_record();
    EXPECT_FALSE(record_names_checkpoint());
    for (const auto& args : history_reads()) expect_same_both_ways(args, true);
    place_record();
    const std::vector<id::ObjectId> before = ledger::load_written_history_locked(lab_.repo()).value().frontier;
    const test::ProcessResult wrote = run(
        {"change", "create", "--actor", bob_, "--intent", "past a refused record", "--idempotency-key", name});
    ASSERT_EQ(wrote.exit_status, 0) << wrote.out << wrote.err;
    const ledger::LedgerSnapshot after = ledger::load_written_history_locked(lab_.repo()).value();
    ASSERT_EQ(after.frontier.size(), 1u);
    EXPECT_EQ(after.events.at(after.frontier.front()).parents(), before);
    // The write's load took the pass and wrote the record again.
    EXPECT_TRUE(record_names_checkpoint());
  }
}

TEST_F(RecordedFrontierDifferential, ACheckpointSealedOverAWrongFrontierIsNeverRecorded) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  ASSERT_TRUE(record_names_checkpoint());
  const std::string intact = test::read_file(checkpoint_path());
  std::optional<rc::Parsed> parsed = rc::parse(intact);
  ASSERT_TRUE(parsed);
  ledger::LedgerSnapshot snapshot = ledger::decode_snapshot_body(parsed->body).value();
  const std::vector<id::ObjectId> frontier = snapshot.frontier;
  snapshot.frontier = {snapshot.order[snapshot.order.size() / 2]};
  const std::string body = ledger::encode_snapshot_body(snapshot);
  rc::Header header = parsed->header;
  rc::cover_body(header, body);
  ASSERT_TRUE(rc::write_file(lab_.repo().control_dir, header, body, nullptr));
  const std::string forged = test::read_file(checkpoint_path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log", "--limit", "5"}, std::vector<std::string>{"change", "list"}})
    expect_damage_never_trusted(args, [&] { place(forged); }, switch_);
  place(forged);
  EXPECT_FALSE(record_names_checkpoint());
  const test::ProcessResult wrote =
      run({"change", "create", "--actor", bob_, "--intent", "on a forged frontier", "--idempotency-key", "forged"});
  ASSERT_EQ(wrote.exit_status, 0) << wrote.out << wrote.err;
  const ledger::LedgerSnapshot after = ledger::load_written_history_locked(lab_.repo()).value();
  ASSERT_EQ(after.frontier.size(), 1u);
  EXPECT_EQ(after.events.at(after.frontier.front()).parents(), frontier);
}

}  // namespace deferred_causal_index_test
}  // namespace
}  // namespace quorl::cli::command_test
