// A writer's own shards taken with the names it knows, with and without
// QUORL_TEST_IGNORE_KNOWN_SHARD_NAMES=1 (every such shard listed): the
// shard its own Event went into, and any other whose directory's identity
// is still the one its load found under the lock it holds (the last
// write's, which the proof record keeps names for), taken with the
// snapshot's names of it. On
// histories past the few hundred Events whose writes keep a proof record,
// every read answers alike both ways, every retry with the switch answers as
// the write did, and the record a write leaves claims for its shard exactly
// what a listing finds there: a later reader lists that shard and finds the
// same names. A shard changed behind the writer's back between writes is
// never taken from the names: the index the next write leaves is the one a
// rebuild makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_damage.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/timestamp_tick.hpp"

namespace quorl::cli::command_test {
namespace {
namespace known_shard_names_test {

namespace proof = ledger::index_proof;

class KnownShardNames : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_KNOWN_SHARD_NAMES";
    lab_ = padded_history();
    root_ = lab_->repo().root;
  }

  repository::Repository repo() const { return repository::Repository::open_root(root_).value(); }
  proof::Head head() const { return proof::read_head(repo().control_dir).value(); }

  std::string shard_path(std::uint8_t byte) const { return event_shard_path(root_, byte); }

  // The record the last write left: it proves the namespace by a walk that
  // lists every shard it keeps names for, and keeps names for that write's
  // shard (and any other shard still racy then); the first of them.
  std::uint8_t expect_record_stands_for_a_listing() const {
    const proof::Head read = head();
    EXPECT_TRUE(read.events);
    if (!read.events) return 0;
    EXPECT_TRUE(proof::namespace_is_recorded(repo(), *read.events, read.stamp.event_count))
        << "the names the writer claimed are not its shard's";
    std::vector<std::uint8_t> named;
    for (const proof::ShardProof& shard : read.events->shards)
      if (shard.names) named.push_back(shard.name);
    EXPECT_FALSE(named.empty()) << "a write claims no names for its own shard";
    return named.empty() ? 0 : named.front();
  }

  // A keyed write as the program runs.
  void write(const std::string& key) const {
    ASSERT_EQ(run({"actor", "register", "--type", "agent", "--name", key, "--idempotency-key", key}).exit_status, 0);
  }

  // The index now is the one `index rebuild` makes of the same repository
  // (a copy of it, rebuilt), when that rebuild succeeds.
  void expect_index_as_rebuilt() const {
    const test::TempDir copy("quorl-known-names-copy");
    const std::string twin = copy.path() + "/repo";
    fs::copy(root_, twin, fs::copy_options::recursive);
    const test::ProcessResult rebuilt = qz({"index", "rebuild", "--idempotency-key", "rebuilt"}, std::nullopt, twin);
    if (rebuilt.exit_status != 0) return;
    const IndexSnapshot written(root_);
    written.expect_same(twin);
  }

  std::unique_ptr<ledger::test::HistoryLab> lab_;
};

TEST_F(KnownShardNames, RecordsClaimWhatAListingFindsAndReadsAnswerAlike) {
  for (const unsigned seed : {81u, 82u}) {
    SCOPED_TRACE(seed);
    SetUp();
    std::mt19937 random(seed);
    random_writes(random, 10, [&] {
      expect_record_stands_for_a_listing();
      // Some writes right after the last (its shard still racy), some a
      // tick later.
      if (random() % 2 == 0) quorl::test::wait_out_granularity(root_ + "/.quorl/objects");
      for (const auto& args : {std::vector<std::string>{"change", "list", "--limit", "3", "--order", "newest-first"},
                               std::vector<std::string>{"log", "--limit", "4", "--order", "newest-first"}})
        expect_same_both_ways(args);
    });
    expect_index_as_rebuilt();
  }
}

// The shard the record keeps names for, changed between two writes: the
// next write answers, and leaves the index a rebuild makes, whatever the
// change (some leave a history no load accepts: then the write fails, and
// so does the rebuild).
class KnownShardNamesChanged;
struct Change {
  const char* name;
  std::function<void(KnownShardNamesChanged&, std::uint8_t)> apply;
};

class KnownShardNamesChanged : public KnownShardNames, public testing::WithParamInterface<Change> {
 public:
  using KnownShardNames::shard_path;
};

TEST_P(KnownShardNamesChanged, IsListedNotTaken) {
  write("w1");
  write("w2");
  const std::uint8_t shard = expect_record_stands_for_a_listing();
  quorl::test::wait_out_granularity(root_ + "/.quorl/objects");
  GetParam().apply(*this, shard);
  (void)run({"actor", "register", "--type", "agent", "--name", "w3", "--idempotency-key", "w3"});
  expect_index_as_rebuilt();
  // And a read answers alike both ways.
  expect_same_both_ways({"log", "--limit", "3"}, true);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KnownShardNamesChanged,
    testing::Values(
        Change{"directory_replaced",
               [](KnownShardNamesChanged& t, std::uint8_t shard) {
                 ledger::test::replace_shard_directory(t.shard_path(shard));
               }},
        Change{"event_file_renamed",
               [](KnownShardNamesChanged& t, std::uint8_t shard) {
                 ledger::test::rename_event_file(fs::directory_iterator(t.shard_path(shard))->path().string());
               }},
        Change{"event_file_removed",
               [](KnownShardNamesChanged& t, std::uint8_t shard) {
                 fs::remove(fs::directory_iterator(t.shard_path(shard))->path());
               }},
        Change{"stray_file",
               [](KnownShardNamesChanged& t, std::uint8_t shard) {
                 quorl::test::write_file(t.shard_path(shard) + "/not-an-event", "stray");
               }}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace known_shard_names_test
}  // namespace
}  // namespace quorl::cli::command_test
