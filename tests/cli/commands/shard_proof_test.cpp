// The program with and without its record of Event shards: every command
// run twice on the same repository, once as it runs and once with
// QUORL_TEST_IGNORE_SHARD_PROOF=1 (every shard listed), must print the same
// bytes, exit the same way, store the same objects and leave the same index:
// on a history of a thousand Events, after each of a run of random writes,
// and after each kind of damage the record must not hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_damage.hpp"
#include "ledger/load/shard_record.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/timestamp_tick.hpp"

namespace quorl::cli::command_test {
namespace {
namespace shard_proof_test {

namespace h = quorl::history;
namespace sr = ledger::shard_record;

constexpr int kEvents = 1000;

class ShardProofDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_SHARD_PROOF";
    ledger::test::build_full_history(lab_);
    for (int i = 0; lab_.events().size() < static_cast<std::size_t>(kEvents); ++i)
      lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    root_ = lab_.repo().root;
    // The first command writes the checkpoint; one a tick later records
    // every shard settled.
    ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
    settle();
    ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
    ASSERT_TRUE(fs::exists(record_path()));
  }

  std::string record_path() const { return root_ + "/.quorl/" + std::string(sr::kFileName); }
  std::string event_path(const id::ObjectId& event_id) { return lab_.repo().objects.object_path(event_id); }
  std::string shard_path(const id::ObjectId& event_id) { return fs::path(event_path(event_id)).parent_path(); }
  // An Event the checkpoint covers, whose shard the record stands for.
  id::ObjectId covered() { return lab_.events().begin()->first; }
  // An Event stored after the checkpoint, which the record then adds to it
  // (its shard recorded settled by a later command).
  id::ObjectId recorded_addition() {
    lab_.emit(h::ActorRegistered{lab_.actor("recorded")});
    lab_.store_events();
    EXPECT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
    settle();
    EXPECT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
    const id::ObjectId added = lab_.frontier().front();
    const std::optional<sr::Record> record = sr::read(lab_.repo().control_dir);
    EXPECT_TRUE(record && std::ranges::any_of(record->added, [&](const sr::Added& a) { return a.digest == added.digest; }));
    return added;
  }

  void settle() { quorl::test::wait_out_granularity(root_ + "/.quorl/objects"); }

  void rewrite_record(const std::function<void(std::string&)>& edit) { ledger::test::rewrite_file(record_path(), edit); }

  static std::vector<std::vector<std::string>> damaged_reads() {
    return {{"log", "--limit", "3"}, {"change", "list"}, {"operation", "log"}};
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(ShardProofDifferential, EveryReadAnswersAlikeBeforeAndAfterRandomWrites) {
  for (const auto& args : history_reads()) expect_same_both_ways(args);
  std::mt19937 random(46);
  random_writes(random, 24, [&] {
    // Some reads right after the write (its shard racy), some a tick later
    // (every shard settled and recorded by the read before).
    if (random() % 2 == 0) settle();
    for (const auto& args : damaged_reads()) expect_same_both_ways(args);
  });
  settle();
  for (const auto& args : history_reads()) expect_same_both_ways(args);
}

class ShardProofDamage;
struct Damage {
  std::string name;
  std::function<void(ShardProofDamage&)> change;
  friend void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }
};

class ShardProofDamage : public ShardProofDifferential, public testing::WithParamInterface<Damage> {
 public:
  using ShardProofDifferential::covered;
  using ShardProofDifferential::recorded_addition;
  using ShardProofDifferential::event_path;
  using ShardProofDifferential::rewrite_record;
  using ShardProofDifferential::shard_path;
  ledger::test::HistoryLab& lab() { return lab_; }
};

// The damage the record's own tests apply to one load, here seen through
// the whole program, with and without the record.
const std::vector<Damage>& damages() {
  using T = ShardProofDamage;
  static const std::vector<Damage> cases = {
      {"event_added",
       [](T& t) {
         t.lab().emit(h::ActorRegistered{t.lab().actor("added")});
         t.lab().store_events();
       }},
      {"event_removed", [](T& t) { fs::remove(t.event_path(t.covered())); }},
      {"event_renamed", [](T& t) { ledger::test::rename_event_file(t.event_path(t.covered())); }},
      {"added_event_removed", [](T& t) { fs::remove(t.event_path(t.recorded_addition())); }},
      {"added_event_renamed", [](T& t) { ledger::test::rename_event_file(t.event_path(t.recorded_addition())); }},
      {"stray_file_in_a_shard",
       [](T& t) { quorl::test::write_file(t.shard_path(t.covered()) + "/not-an-event", "stray"); }},
      {"shard_directory_replaced", [](T& t) { ledger::test::replace_shard_directory(t.shard_path(t.covered())); }},
      {"racy_record",
       [](T& t) {
         t.rewrite_record([](std::string& bytes) {
           sr::Record record = sr::parse(bytes).value();
           for (sr::Shard& shard : record.shards) {
             shard.gathered_at.tv_sec = shard.identity.ctime_sec;
             shard.gathered_at.tv_nsec = shard.identity.ctime_nsec;
           }
           bytes = sr::encode(record);
         });
       }},
      {"record_bit_flipped", [](T& t) { t.rewrite_record([](std::string& b) { b[70] ^= 0x04; }); }},
      {"record_truncated", [](T& t) { t.rewrite_record([](std::string& b) { b.resize(b.size() / 2); }); }},
      {"record_of_an_older_layout", [](T& t) { t.rewrite_record(ledger::test::as_older_layout); }},
  };
  return cases;
}

TEST_P(ShardProofDamage, AnswersAlikeWithAndWithoutTheRecord) {
  GetParam().change(*this);
  for (const auto& args : damaged_reads()) expect_same_both_ways(args, true);
  // A tick later, after a command that may have written the record again.
  settle();
  for (const auto& args : damaged_reads()) expect_same_both_ways(args, true);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShardProofDamage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The checkpoint damaged where a load reads it only for the shards it lists:
// the table of groups and the header's digest (every load), and a group of
// covered Events, its shard taken from the record (never read) or listed
// (read and proved). With the record and with every shard listed, each read
// answers as the written load does.
TEST_F(ShardProofDifferential, ADamagedGroupIsNeverTrusted) {
  namespace rc = ledger::replay_checkpoint;
  const std::string checkpoint = root_ + "/.quorl/" + std::string(rc::kFileName);
  const std::string intact = quorl::test::read_file(checkpoint);
  const rc::Parsed parsed = rc::parse(intact).value();
  const id::ObjectId first{id::ObjectKind::Event, parsed.header.events.front().digest};
  struct Case {
    std::string name;
    std::size_t at;
    bool shard_listed;
  };
  const std::vector<Case> cases = {
      // First, while the record stands for every shard.
      {"a group of a shard the record stands for", rc::kHeaderLength + 40, false},
      {"a count in the table", rc::kFixedHeaderLength + 7, false},
      {"a group digest in the table", rc::kFixedHeaderLength + 8 + 5, false},
      {"the header digest", rc::kHeaderLength - 2, false},
      // Last: the shard stays listed.
      {"a group of a listed shard", rc::kHeaderLength + 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = intact;
    bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x01);
    const auto damage = [&] {
      fs::remove(checkpoint);
      quorl::test::write_file(checkpoint, bytes, 0600);
      // A mode change moves the directory's status-change time: the record
      // no longer stands for the shard, which is listed.
      if (c.shard_listed)
        fs::permissions(shard_path(first), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    };
    for (const auto& args : damaged_reads()) expect_damage_never_trusted(args, damage, switch_);
  }
}

// The program with and without the inode numbers of listed Event files:
// every command run as it runs (a covered Event of a listed shard known by
// the number its listing reports) and with QUORL_TEST_IGNORE_LISTED_INODES=1
// (every listed file read by its status) must print the same bytes, exit the
// same way, store the same objects and leave the same index: after each of
// a run of random writes, each of which lists the shard of the write
// before, and after each kind of damage that moves a name to another file.
class ListedInodeDifferential : public ShardProofDifferential {
 protected:
  void SetUp() override {
    // Every read loads the history, both ways: the proven index would answer
    // most of them from its rows, its proof by the shards' names alone.
    ::setenv("QUORL_TEST_IGNORE_INDEX_READS", "1", 1);
    ShardProofDifferential::SetUp();
    switch_ = "QUORL_TEST_IGNORE_LISTED_INODES";
  }
  void TearDown() override { ::unsetenv("QUORL_TEST_IGNORE_INDEX_READS"); }

  // A keyed write as the program runs, then again with the switch set: the
  // same failure, or the same document retried; no object stored by the
  // second.
  void expect_write_alike(const std::vector<std::string>& args) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult first = run(args);
    const std::set<std::string> objects = object_files(root_);
    test::ProcessResult again;
    {
      IgnoredCheckpoint ignore(switch_);
      again = run(args);
    }
    EXPECT_EQ(again.exit_status, first.exit_status) << first.out << first.err << again.out << again.err;
    if (first.exit_status == 0 && again.exit_status == 0) {
      json one = envelope(first)["data"];
      json two = envelope(again)["data"];
      one.erase("replayed");
      two.erase("replayed");
      EXPECT_EQ(two, one);
    } else {
      EXPECT_EQ(again.out, first.out);
      EXPECT_EQ(again.err, first.err);
    }
    EXPECT_EQ(object_files(root_), objects);
  }
};

TEST_F(ListedInodeDifferential, EveryReadAnswersAlikeBeforeAndAfterRandomWrites) {
  for (const auto& args : history_reads()) expect_same_both_ways(args);
  std::mt19937 random(61);
  random_writes(random, 16, [&] {
    if (random() % 2 == 0) settle();
    for (const auto& args : damaged_reads()) expect_same_both_ways(args);
  });
  settle();
  for (const auto& args : history_reads()) expect_same_both_ways(args);
}

class ListedInodeDamage;
struct InodeDamage {
  std::string name;
  std::function<void(ListedInodeDamage&)> change;
  friend void PrintTo(const InodeDamage& row, std::ostream* out) { *out << row.name; }
};

class ListedInodeDamage : public ListedInodeDifferential, public testing::WithParamInterface<InodeDamage> {
 public:
  using ListedInodeDifferential::covered;
  using ListedInodeDifferential::event_path;
  using ListedInodeDifferential::recorded_addition;
  using ListedInodeDifferential::shard_path;
  ledger::test::HistoryLab& lab() { return lab_; }
  // A covered Event in the shard of an Event a write just stored, which the
  // next command lists (racy); none when no write's shard holds a covered
  // one. A write's Event falls in a shard without a covered one about twice
  // in a hundred (its ID bears its time), so writes are made until one
  // falls beside a covered Event, the last write's shard being the one.
  std::optional<id::ObjectId> covered_beside_a_write() {
    std::set<id::ObjectId> seen;
    for (const auto& [event_id, event] : lab_.events()) seen.insert(event_id);
    const std::set<id::ObjectId> covered_ids = seen;
    for (int attempt = 0; attempt < 32; ++attempt) {
      const std::string name = "beside-" + std::to_string(attempt);
      const json made =
          success_data(run({"actor", "register", "--type", "agent", "--name", name, "--idempotency-key", name}),
                       "actor.register");
      (void)made;
      const repository::Repository repo = repository::Repository::open_root(root_).value();
      const ledger::EventObjectNamespace ns = ledger::event_namespace_with_limit(repo, std::nullopt).value();
      for (const id::ObjectId& event_id : ns.event_ids) {
        if (!seen.insert(event_id).second) continue;
        // The write's own Event: a covered one of its shard.
        for (const id::ObjectId& other : covered_ids)
          if (other.digest[0] == event_id.digest[0]) return other;
      }
    }
    return std::nullopt;
  }
};

// Each change gives some listed name another file, or changes the names.
const std::vector<InodeDamage>& inode_damages() {
  using T = ListedInodeDamage;
  static const std::vector<InodeDamage> cases = {
      {"covered_event_replaced_keeping_its_size",
       [](T& t) { ledger::test::replace_keeping_size(t.event_path(t.covered()), false); }},
      {"covered_event_replaced_keeping_its_size_times_put_back",
       [](T& t) { ledger::test::replace_keeping_size(t.event_path(t.covered()), true); }},
      {"covered_event_replaced_by_a_copy", [](T& t) { ledger::test::replace_by_copy(t.event_path(t.covered())); }},
      {"covered_event_beside_a_write_replaced_keeping_its_size",
       [](T& t) {
         const std::optional<id::ObjectId> beside = t.covered_beside_a_write();
         ASSERT_TRUE(beside);
         ledger::test::replace_keeping_size(t.event_path(*beside), true);
       }},
      {"added_event_replaced_keeping_its_size",
       [](T& t) { ledger::test::replace_keeping_size(t.event_path(t.recorded_addition()), false); }},
      {"covered_event_removed", [](T& t) { fs::remove(t.event_path(t.covered())); }},
      {"covered_event_renamed", [](T& t) { ledger::test::rename_event_file(t.event_path(t.covered())); }},
      {"event_added",
       [](T& t) {
         t.lab().emit(h::ActorRegistered{t.lab().actor("added")});
         t.lab().store_events();
       }},
      {"shard_directory_replaced", [](T& t) { ledger::test::replace_shard_directory(t.shard_path(t.covered())); }},
      {"stray_file_in_a_shard",
       [](T& t) { quorl::test::write_file(t.shard_path(t.covered()) + "/not-an-event", "stray"); }},
  };
  return cases;
}

TEST_P(ListedInodeDamage, AnswersAlikeWithAndWithoutTheNumbers) {
  GetParam().change(*this);
  for (const auto& args : damaged_reads()) expect_same_both_ways(args, true);
  expect_write_alike({"actor", "register", "--type", "agent", "--name", "after", "--idempotency-key", "after"});
  // A tick later, after commands that may have written the record again.
  settle();
  for (const auto& args : damaged_reads()) expect_same_both_ways(args, true);
}

INSTANTIATE_TEST_SUITE_P(Rows, ListedInodeDamage, testing::ValuesIn(inode_damages()),
                         [](const testing::TestParamInfo<InodeDamage>& info) { return info.param.name; });

}  // namespace shard_proof_test
}  // namespace
}  // namespace quorl::cli::command_test
