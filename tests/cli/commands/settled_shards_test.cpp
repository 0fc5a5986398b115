// Strict pages with and without the record of settled shards: a read that
// lists the shard the last write left racy records it settled, and the next
// read takes it from the record (on a history past the few hundred Events
// whose reads write nothing). Run twice on the same repository, once as
// the program runs and once with QUORL_TEST_IGNORE_INDEX_SHARDS=1 (every
// shard the proof record keeps names for listed), every page must print the
// same bytes, exit the same way and store the same objects: on random
// histories right after each write and a tick later, and after each change
// to a recorded shard. A record that is not this head's, is racy or fails
// its digest must never stand for a shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/settled_shards.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_damage.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/timestamp_tick.hpp"

namespace quorl::cli::command_test {
namespace {
namespace settled_shards_test {

namespace proof = ledger::index_proof;

class SettledShardsDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_INDEX_SHARDS";
    start_history();
  }
  void TearDown() override { proof::set_settled_shards_ignored(false); }

  void start_history() {
    lab_ = padded_history();
    root_ = lab_->repo().root;
  }

  repository::Repository repo() const { return repository::Repository::open_root(root_).value(); }
  // Whether this process proves the index now (and, as any proven read,
  // may record a shard settled).
  bool proven() const { return ledger::open_proven_index(repo()).has_value(); }
  proof::Head head() const { return proof::read_head(repo().control_dir).value(); }
  std::optional<proof::SettledShards> settled() const { return proof::read_settled(repo().control_dir); }
  std::string settled_path() const { return root_ + "/.quorl/" + std::string(proof::kSettledFileName); }
  void settle() const { quorl::test::wait_out_granularity(root_ + "/.quorl/objects"); }

  static std::string shard_name(std::uint8_t byte) {
    return {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  }
  std::string shard_path(std::uint8_t byte) const { return event_shard_path(root_, byte); }
  // The shards the proof record keeps names for: the last write's.
  std::vector<std::uint8_t> named_shards() const {
    std::vector<std::uint8_t> named;
    const proof::Head read = head();
    for (const proof::ShardProof& shard : read.events->shards)
      if (shard.names) named.push_back(shard.name);
    return named;
  }

  // A write, a tick, and one read that records its shard settled.
  void write_and_record(std::string_view key) {
    ASSERT_EQ(run({"actor", "register", "--type", "agent", "--name", std::string(key), "--idempotency-key",
                   std::string(key)})
                  .exit_status,
              0);
    settle();
    ASSERT_EQ(run({"change", "list", "--limit", "1"}).exit_status, 0);
  }

  // A copy of an Event file of the shard `byte` under another name of it: a
  // name no Event of the history has.
  void add_event_file(std::uint8_t byte) const {
    for (const auto& entry : fs::directory_iterator(shard_path(byte))) {
      std::string other = entry.path().string();
      other.back() = other.back() == 'f' ? 'e' : 'f';
      if (fs::exists(other)) continue;
      fs::copy_file(entry.path(), other);
      return;
    }
    FAIL() << "no Event file in shard " << shard_name(byte);
  }

  void write_settled_bytes(const std::string& bytes) const {
    fs::remove(settled_path());
    quorl::test::write_file(settled_path(), bytes, 0600);
  }

  // The record made to stand for the shard `byte` as it is now, listed a
  // tick after its last change.
  proof::SettledShards forged_for(std::uint8_t byte) const {
    settle();
    const std::optional<proof::SettledShards> found = settled();
    EXPECT_TRUE(found);
    proof::SettledShards record = found.value_or(proof::SettledShards{});
    struct stat status {};
    EXPECT_EQ(::stat(shard_path(byte).c_str(), &status), 0);
    for (proof::SettledShard& shard : record.shards)
      if (shard.name == byte) {
        shard.identity = unix_fs::FileIdentity::of(status);
        shard.listed_at = quorl::checkpoint::stat_cache::now();
      }
    return record;
  }

  std::vector<std::vector<std::string>> pages() const {
    const json changes = success_data(qz({"change", "list"}, std::nullopt, root_), "change.list");
    std::vector<std::vector<std::string>> reads = {
        {"change", "list", "--limit", "100", "--order", "newest-first"},
        {"log", "--limit", "100", "--order", "newest-first"},
        {"log", "--limit", "4", "--offset", "3", "--order", "oldest-first", "--count"},
    };
    for (const json& row : changes["changes"]) reads.push_back({"change", "show", row["change_id"]});
    return reads;
  }

  void expect_pages_alike(const std::vector<std::vector<std::string>>& reads) {
    for (const auto& args : reads) expect_same_both_ways(args, true);
  }

  std::unique_ptr<ledger::test::HistoryLab> lab_;
};

// The record holds exactly the shards the head keeps names for, by this
// head's digest, and a later read proves the index with every such shard
// taken from it: a record forged for a shard changed since is believed, which
// only a record that is read can be.
TEST_F(SettledShardsDifferential, AReadRecordsTheLastWritesShardAndTheNextReadTakesIt) {
  std::mt19937 random(71);
  random_writes(random, 6, [] {});
  write_and_record("recorded");
  const std::optional<proof::SettledShards> record = settled();
  ASSERT_TRUE(record) << "the read recorded no shard settled";
  EXPECT_EQ(record->head, head().seal);
  std::vector<std::uint8_t> recorded;
  for (const proof::SettledShard& shard : record->shards) recorded.push_back(shard.name);
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded, named_shards());
  EXPECT_TRUE(proven());
  EXPECT_EQ(settled(), record) << "a read that listed nothing wrote the record again";

  const std::uint8_t shard = recorded.front();
  add_event_file(shard);
  EXPECT_FALSE(proven()) << "a file added to a recorded shard went unseen";
  write_settled_bytes(proof::encode_settled(forged_for(shard)));
  EXPECT_TRUE(proven()) << "the record is not read";
  proof::set_settled_shards_ignored(true);
  EXPECT_FALSE(proven()) << "the switch did not list the shard";
}

TEST_F(SettledShardsDifferential, PagesAnswerAlikeRightAfterEachWriteAndLater) {
  for (const unsigned seed : {72u, 73u}) {
    SCOPED_TRACE(seed);
    start_history();
    std::mt19937 random(seed);
    bool recorded_once = false;
    random_writes(random, 12, [&] {
      // Some reads right after the write (its shard racy: listed, nothing
      // recorded), some a tick later (the first read records it, the rest
      // take it from the record).
      if (random() % 2 == 0) {
        settle();
        ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
        const std::optional<proof::SettledShards> record = settled();
        recorded_once |= record && record->head == head().seal;
      }
      for (const auto& args : {std::vector<std::string>{"change", "list", "--limit", "3", "--order", "newest-first"},
                               std::vector<std::string>{"log", "--limit", "4", "--order", "newest-first"}})
        expect_same_both_ways(args);
    });
    EXPECT_TRUE(recorded_once) << "no read recorded a shard settled";
    settle();
    expect_pages_alike(pages());
  }
}

// Each change to the shard the record stands for, or to the record itself,
// made once the record stands: the pages answer alike both ways, and where
// the namespace no longer is the head's, no read proves the index.
class SettledShardsDamage;
struct Damage {
  std::string name;
  std::function<void(SettledShardsDamage&, std::uint8_t shard)> change;
  bool still_proven = false;
  friend void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }
};

class SettledShardsDamage : public SettledShardsDifferential, public testing::WithParamInterface<Damage> {
 public:
  using SettledShardsDifferential::add_event_file;
  using SettledShardsDifferential::forged_for;
  using SettledShardsDifferential::settled_path;
  using SettledShardsDifferential::shard_path;
  using SettledShardsDifferential::write_settled_bytes;
};

const std::vector<Damage>& damages() {
  using T = SettledShardsDamage;
  // A record forged for the shard as a file added to it left it, then `edit`
  // applied: each edit is one guard the record must pass to be taken.
  const auto forged = [](std::function<void(proof::SettledShards&, std::string&)> edit) {
    return [edit](T& t, std::uint8_t shard) {
      t.add_event_file(shard);
      proof::SettledShards record = t.forged_for(shard);
      std::string bytes;
      edit(record, bytes);
      t.write_settled_bytes(bytes.empty() ? proof::encode_settled(record) : bytes);
    };
  };
  static const std::vector<Damage> cases = {
      {"event_file_added", [](T& t, std::uint8_t shard) { t.add_event_file(shard); }},
      {"event_file_removed",
       [](T& t, std::uint8_t shard) { fs::remove(fs::directory_iterator(t.shard_path(shard))->path()); }},
      {"event_file_renamed",
       [](T& t, std::uint8_t shard) {
         ledger::test::rename_event_file(fs::directory_iterator(t.shard_path(shard))->path().string());
       }},
      {"stray_file_in_the_shard",
       [](T& t, std::uint8_t shard) { quorl::test::write_file(t.shard_path(shard) + "/not-an-event", "stray"); }},
      // The same names in another directory: listed, and the same namespace.
      {"shard_directory_replaced",
       [](T& t, std::uint8_t shard) { ledger::test::replace_shard_directory(t.shard_path(shard)); }, true},
      {"record_deleted", [](T& t, std::uint8_t) { fs::remove(t.settled_path()); }, true},
      {"record_of_another_head",
       forged([](proof::SettledShards& record, std::string&) { record.head[5] ^= 0x10; })},
      {"record_listed_within_the_tick_of_its_shard",
       forged([](proof::SettledShards& record, std::string&) {
         for (proof::SettledShard& shard : record.shards)
           shard.listed_at = {static_cast<time_t>(shard.identity.ctime_sec),
                              static_cast<long>(shard.identity.ctime_nsec)};
       })},
      {"record_listing_time_bit_flipped",
       forged([](proof::SettledShards& record, std::string& bytes) {
         bytes = proof::encode_settled(record);
         // The last byte of the first shard's nanoseconds: a time as settled.
         bytes[proof::kSettledFixedLength + 1 + 48 + 8 + 3] ^= 0x01;
       })},
      {"record_of_another_layout_version",
       forged([](proof::SettledShards& record, std::string& bytes) {
         bytes = proof::encode_settled(record);
         bytes[11] = static_cast<char>(bytes[11] + 1);
         const digest::Digest sealed =
             digest::domain_hash(proof::kSettledDomain, std::string_view(bytes).substr(0, bytes.size() - 32));
         bytes.replace(bytes.size() - 32, 32, reinterpret_cast<const char*>(sealed.data()), sealed.size());
       })},
  };
  return cases;
}

TEST_P(SettledShardsDamage, AnswersAlikeAndProvesOnlyTheHeadsNamespace) {
  std::mt19937 random(74);
  random_writes(random, 6, [] {});
  write_and_record("recorded");
  const std::optional<proof::SettledShards> record = settled();
  ASSERT_TRUE(record && !record->shards.empty());
  const std::vector<std::vector<std::string>> reads = pages();
  GetParam().change(*this, record->shards.front().name);
  EXPECT_EQ(proven(), GetParam().still_proven);
  expect_pages_alike(reads);
  // A tick later, after reads that may have recorded the shard again.
  settle();
  expect_pages_alike(reads);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettledShardsDamage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace settled_shards_test
}  // namespace
}  // namespace quorl::cli::command_test
