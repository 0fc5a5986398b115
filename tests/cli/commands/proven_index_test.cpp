// Strict pages with and without the proven query index: `change list` and
// `log` pages (every filter, both orders, a middle page, a count),
// `change show` (a Change, a missing one, a malformed ID), `tag list` and a
// missing Tag, and the reads
// that open the index beside their replay (whole lists, `explain`), run twice on the
// same repository, once as the program runs and once with
// QUORL_TEST_IGNORE_INDEX_READS=1 (the written load and replay), must print
// the same bytes, exit the same way and store the same objects: on random
// histories written through the program, right after each write (its shard
// racy) and a tick later; and after each kind of damage the proof must not
// hide, where the index must not be proven at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/load/shard_damage.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/timestamp_tick.hpp"

namespace quorl::cli::command_test {
namespace {
namespace proven_index_test {

namespace proof = ledger::index_proof;

class ProvenIndexDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_INDEX_READS";
    root_ = dir() + "/repo";
    init_repository(root_, "init");
  }

  // Whether this process proves the index of the repository now.
  bool proven() const {
    const auto repo = repository::Repository::open_root(root_);
    return repo && ledger::open_proven_index(*repo).has_value();
  }

  std::string control(std::string_view name) const { return root_ + "/.quorl/" + std::string(name); }
  std::string record_path() const { return control(proof::kFileName); }

  // Every Event file, in name order.
  std::vector<std::string> event_files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_ + "/.quorl/objects/event"))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  void settle() const { quorl::test::wait_out_granularity(root_ + "/.quorl/objects"); }

  // The length of the record's head, as its preamble states it.
  std::size_t record_head_length() const {
    const std::string bytes = quorl::test::read_file(record_path());
    std::size_t length = 0;
    for (std::size_t at = 12; at < 16; ++at) length = length << 8 | static_cast<unsigned char>(bytes[at]);
    return length;
  }

  // The record's bytes changed by `edit`, then sealed again, head and
  // whole, so that only the change can refuse them.
  void reseal_record(const std::function<void(std::string&)>& edit) const {
    std::string bytes = quorl::test::read_file(record_path());
    const std::size_t head = record_head_length();
    edit(bytes);
    const auto seal = [&](std::string_view domain, std::size_t end) {
      const digest::Digest sealed = digest::domain_hash(domain, std::string_view(bytes).substr(0, end - 32));
      bytes.replace(end - 32, 32, reinterpret_cast<const char*>(sealed.data()), sealed.size());
    };
    seal(proof::kHeadDomain, head);
    seal(proof::kDomain, bytes.size());
    fs::remove(record_path());
    quorl::test::write_file(record_path(), bytes, 0600);
  }

  void flip_record_byte(std::size_t at) const {
    std::string bytes = quorl::test::read_file(record_path());
    bytes[at] ^= 0x04;
    fs::remove(record_path());
    quorl::test::write_file(record_path(), bytes, 0600);
  }

  void rewrite_record(const std::function<void(proof::Record&)>& edit) const {
    proof::Record record = proof::parse(quorl::test::read_file(record_path())).value();
    edit(record);
    fs::remove(record_path());
    quorl::test::write_file(record_path(), proof::encode(record), 0600);
  }

  // The IDs a history's reads name: some Actors and Changes of it.
  struct Names {
    std::vector<std::string> actors;
    std::vector<std::string> changes;
  };
  Names names() const {
    Names out;
    const json events = success_data(qz({"log"}, std::nullopt, root_), "log");
    for (const json& row : events["events"])
      if (std::find(out.actors.begin(), out.actors.end(), row["actor_id"]) == out.actors.end())
        out.actors.push_back(row["actor_id"]);
    const json changes = success_data(qz({"change", "list"}, std::nullopt, root_), "change.list");
    for (const json& row : changes["changes"]) out.changes.push_back(row["change_id"]);
    return out;
  }

  // The strict pages, over every filter and both orders.
  std::vector<std::vector<std::string>> pages() const {
    const Names known = names();
    std::vector<std::vector<std::string>> reads;
    for (const char* order : {"newest-first", "oldest-first"}) {
      reads.push_back({"change", "list", "--limit", "100", "--order", order});
      reads.push_back({"change", "list", "--limit", "3", "--offset", "2", "--order", order, "--count"});
      reads.push_back({"change", "list", "--limit", "2", "--status", "open", "--order", order});
      reads.push_back({"change", "list", "--limit", "2", "--status", "rejected", "--order", order, "--count"});
      reads.push_back({"change", "list", "--offset", "100000", "--order", order, "--count"});
      reads.push_back({"log", "--limit", "100", "--order", order});
      reads.push_back({"log", "--limit", "4", "--offset", "3", "--order", order, "--count"});
      reads.push_back({"log", "--limit", "5", "--event-type", "change_created", "--order", order});
      reads.push_back({"log", "--limit", "5", "--event-type", "change_rejected", "--order", order, "--count"});
      if (!known.actors.empty()) {
        reads.push_back({"log", "--limit", "3", "--actor", known.actors.back(), "--order", order, "--count"});
        reads.push_back({"log", "--limit", "3", "--actor", known.actors.front(), "--event-type", "change_created",
                         "--order", order});
      }
      if (!known.changes.empty())
        reads.push_back({"log", "--limit", "3", "--change", known.changes.front(), "--order", order});
      // A Run no Event names: the empty page either way.
      reads.push_back({"log", "--limit", "3", "--run", "run:v1:b3:" + std::string(64, '0'), "--order", order, "--count"});
    }
    for (const std::string& change : known.changes) reads.push_back({"change", "show", change});
    std::string missing = known.changes.empty() ? std::string() : known.changes.front();
    if (!missing.empty()) {
      missing.back() = missing.back() == '0' ? '1' : '0';
      reads.push_back({"change", "show", missing});
    }
    reads.push_back({"change", "show", "not-a-change"});
    reads.push_back({"change", "list", "--limit", "0"});
    reads.push_back({"tag", "list", "--count"});
    reads.push_back({"tag", "show", "absent"});
    // Reads that answer from the replayed snapshot and open the index
    // beside it, whose stamp the proof record may stand for.
    reads.push_back({"change", "list"});
    reads.push_back({"checkpoint", "list"});
    reads.push_back({"run", "list", "--status", "active"});
    reads.push_back({"explain", "README.md"});
    reads.push_back({"log", "--limit", "101", "--order", "newest-first"});
    return reads;
  }

  void expect_pages_alike(const std::vector<std::vector<std::string>>& reads) {
    for (const auto& args : reads) expect_same_both_ways(args, true);
  }

  // A short history written through the program, settled.
  void write_history(unsigned seed, int steps) {
    std::mt19937 random(seed);
    random_writes(random, steps, [] {});
    settle();
  }
};

TEST_F(ProvenIndexDifferential, PagesAnswerAlikeOnRandomHistoriesRightAfterEachWriteAndLater) {
  for (const unsigned seed : {45u, 46u}) {
    SCOPED_TRACE(seed);
    fs::remove_all(root_);
    init_repository(root_, "init");
    std::mt19937 random(seed);
    bool proven_once = false;
    random_writes(random, 14, [&] {
      // Some reads right after the write (its shard racy, listed by name),
      // some a tick later (every shard settled).
      if (random() % 2 == 0) settle();
      proven_once |= proven();
      for (const auto& args : {std::vector<std::string>{"change", "list", "--limit", "3", "--order", "newest-first"},
                               std::vector<std::string>{"log", "--limit", "4", "--order", "newest-first"}})
        expect_same_both_ways(args);
    });
    EXPECT_TRUE(proven_once) << "no write left an index a reader could prove";
    settle();
    EXPECT_TRUE(proven());
    expect_pages_alike(pages());
  }
}

// The damage a proof must see: each leaves an index no reader proves, and
// every page answers as the written path does.
class ProvenIndexDamage;
struct Damage {
  std::string name;
  std::function<void(ProvenIndexDamage&)> change;
  friend void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }
};

class ProvenIndexDamage : public ProvenIndexDifferential, public testing::WithParamInterface<Damage> {
 public:
  using ProvenIndexDifferential::control;
  using ProvenIndexDifferential::event_files;
  using ProvenIndexDifferential::flip_record_byte;
  using ProvenIndexDifferential::record_head_length;
  using ProvenIndexDifferential::record_path;
  using ProvenIndexDifferential::reseal_record;
  using ProvenIndexDifferential::rewrite_record;
  using ProvenIndexDifferential::settle;
  std::string& root() { return root_; }
  test::ProcessResult write(const std::vector<std::string>& args) { return run(args); }
};

// The bytes of `path` with the byte at its middle changed, its size and
// modification time kept.
void change_a_byte_in_place(const std::string& path) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string bytes = quorl::test::read_file(path);
  bytes[bytes.size() / 2] ^= 0x20;
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const std::vector<Damage>& damages() {
  using T = ProvenIndexDamage;
  static const std::vector<Damage> cases = {
      {"index_deleted", [](T& t) { fs::remove(t.control("index.db")); }},
      {"index_truncated",
       [](T& t) { fs::resize_file(t.control("index.db"), fs::file_size(t.control("index.db")) / 2); }},
      {"index_byte_changed_with_size_and_times_kept", [](T& t) { change_a_byte_in_place(t.control("index.db")); }},
      {"event_file_added",
       [](T& t) {
         const std::string first = t.event_files().front();
         std::string other = first;
         other.back() = other.back() == 'f' ? 'e' : 'f';
         fs::copy_file(first, other);
       }},
      {"event_file_removed", [](T& t) { fs::remove(t.event_files().back()); }},
      {"event_file_renamed", [](T& t) { ledger::test::rename_event_file(t.event_files().front()); }},
      {"shard_directory_replaced",
       [](T& t) {
         // A shard the record proves by its directory's identity alone: one
         // it keeps names for (the last write's, racy then) is listed and
         // proved by those names, and a copy holding the same names is the
         // same namespace.
         const proof::Record record = proof::parse(quorl::test::read_file(t.record_path())).value();
         for (const std::string& file : t.event_files()) {
           const std::string shard = fs::path(file).parent_path().string();
           const auto unnamed = std::find_if(record.events->shards.begin(), record.events->shards.end(),
                                             [&](const proof::ShardProof& recorded) {
                                               return !recorded.names &&
                                                      fs::path(shard).filename() ==
                                                          std::string{"0123456789abcdef"[recorded.name >> 4],
                                                                      "0123456789abcdef"[recorded.name & 15]};
                                             });
           if (unnamed == record.events->shards.end()) continue;
           ledger::test::replace_shard_directory(shard);
           return;
         }
         FAIL() << "every shard of the record keeps its names";
       }},
      {"record_deleted", [](T& t) { fs::remove(t.record_path()); }},
      // A read takes the record's head alone: a bit of it flipped, in the
      // stamp, the identity or the namespace, leaves no proof.
      {"record_stamp_bit_flipped", [](T& t) { t.flip_record_byte(16 + 100); }},
      {"record_identity_bit_flipped", [](T& t) { t.flip_record_byte(176 + 20); }},
      {"record_namespace_bit_flipped", [](T& t) { t.flip_record_byte(t.record_head_length() - 40); }},
      {"record_of_another_layout_version",
       [](T& t) { t.reseal_record([](std::string& bytes) { bytes[11] = static_cast<char>(bytes[11] - 1); }); }},
      {"record_of_another_index",
       [](T& t) {
         const std::string kept = quorl::test::read_file(t.record_path());
         ASSERT_EQ(t.write({"actor", "register", "--type", "agent", "--name", "late", "--idempotency-key", "late"})
                       .exit_status,
                   0);
         fs::remove(t.record_path());
         quorl::test::write_file(t.record_path(), kept, 0600);
       }},
      {"record_without_namespace", [](T& t) { t.rewrite_record([](proof::Record& r) { r.events.reset(); }); }},
      {"record_taken_within_the_tick_of_its_shards",
       [](T& t) {
         // Every shard's times as late as the record's time, and no names
         // kept for any: none may be taken from the record.
         t.rewrite_record([](proof::Record& r) {
           r.events->taken_at = {0, 0};
           for (proof::ShardProof& shard : r.events->shards) {
             shard.names.reset();
             const struct timespec changed = {static_cast<time_t>(shard.identity.ctime_sec),
                                              static_cast<long>(shard.identity.ctime_nsec)};
             if (changed.tv_sec > r.events->taken_at.tv_sec ||
                 (changed.tv_sec == r.events->taken_at.tv_sec && changed.tv_nsec > r.events->taken_at.tv_nsec))
               r.events->taken_at = changed;
           }
         });
       }},
      {"record_count_off_by_one",
       [](T& t) { t.rewrite_record([](proof::Record& r) { r.events->shards.front().count += 1; }); }},
      {"event_added_within_the_tick_of_a_write",
       [](T& t) {
         ASSERT_EQ(t.write({"actor", "register", "--type", "agent", "--name", "tick", "--idempotency-key", "tick"})
                       .exit_status,
                   0);
         // The newest file of the history, in the shard the write just
         // changed, copied to another name of that shard at once.
         std::string newest;
         fs::file_time_type newest_time{};
         for (const std::string& file : t.event_files())
           if (newest.empty() || fs::last_write_time(file) > newest_time) {
             newest = file;
             newest_time = fs::last_write_time(file);
           }
         std::string other = newest;
         other.back() = other.back() == 'f' ? 'e' : 'f';
         fs::copy_file(newest, other);
       }},
  };
  return cases;
}

TEST_P(ProvenIndexDamage, IsNotProvenAndEveryPageAnswersAsWritten) {
  write_history(47, 10);
  ASSERT_TRUE(proven());
  // The IDs the pages name are read while the history is whole.
  const std::vector<std::vector<std::string>> reads = pages();
  GetParam().change(*this);
  EXPECT_FALSE(proven());
  expect_pages_alike(reads);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProvenIndexDamage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The bytes behind the record's head (the table rows and subtree values)
// are a writer's alone: a read takes the head and answers from the index
// whatever they hold, a writer that reads the whole finds them damaged and
// takes none of them, and the record it leaves serves both again. A record of another layout version
// is never taken, by a read or a write, and the next write leaves this one.
TEST_F(ProvenIndexDifferential, AReadTakesTheHeadAloneAndAWriteRecordsAnew) {
  write_history(49, 8);
  ASSERT_TRUE(proven());
  const std::vector<std::vector<std::string>> reads = pages();
  const auto write_once = [&](std::string_view key) {
    ASSERT_EQ(run({"change", "create", "--actor", names().actors.front(), "--intent", "again", "--idempotency-key",
                   std::string(key)})
                  .exit_status,
              0);
    settle();
  };
  const std::size_t head = record_head_length();
  ASSERT_GT(fs::file_size(record_path()), head + 32) << "nothing behind the head";
  flip_record_byte(head + 2);
  ASSERT_FALSE(proof::parse(quorl::test::read_file(record_path())));
  EXPECT_TRUE(proven()) << "a damaged subtree value stopped a read";
  expect_pages_alike(reads);
  write_once("after-damaged-values");
  EXPECT_TRUE(proof::parse(quorl::test::read_file(record_path()))) << "the write left no whole record";
  EXPECT_TRUE(proven());
  expect_pages_alike(pages());

  reseal_record([](std::string& bytes) { bytes[11] = static_cast<char>(bytes[11] - 1); });
  EXPECT_FALSE(proof::parse(quorl::test::read_file(record_path())));
  EXPECT_FALSE(proven()) << "a record of another layout version was taken";
  write_once("after-another-layout");
  EXPECT_TRUE(proof::parse(quorl::test::read_file(record_path()))) << "the write left the record of another layout";
  EXPECT_TRUE(proven());
  expect_pages_alike(pages());
}

// The one damage the proof record cannot see: a byte of `index.db` changed
// behind the kernel's back, forged here by giving the record the damaged
// file's identity. The bytes no longer prove the stamp, and the written path
// hashes them and verifies every row; the reads that open the index beside
// their replay take the record's word instead, and answer from the snapshot
// either way, so every answer is the written path's.
TEST_F(ProvenIndexDifferential, AnIndexChangedBehindItsIdentityChangesNoAnswer) {
  write_history(48, 8);
  ASSERT_TRUE(proven());
  const std::string index = control("index.db");
  change_a_byte_in_place(index);
  struct stat damaged {};
  ASSERT_EQ(::stat(index.c_str(), &damaged), 0);
  rewrite_record([&](proof::Record& record) { record.identity = unix_fs::FileIdentity::of(damaged); });
  ASSERT_TRUE(proven()) << "the forged record is not taken";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"change", "list"}, std::vector<std::string>{"checkpoint", "list"},
        std::vector<std::string>{"explain", "README.md"}}) {
    SCOPED_TRACE(joined(args));
    const std::set<std::string> objects = object_files(root_);
    const test::ProcessResult used = run(args);
    test::ProcessResult written;
    {
      IgnoredCheckpoint ignore(switch_);
      written = run(args);
    }
    EXPECT_EQ(used.out, written.out);
    EXPECT_EQ(used.err, written.err);
    EXPECT_EQ(used.exit_status, written.exit_status);
    EXPECT_EQ(object_files(root_), objects);
  }
}

}  // namespace proven_index_test
}  // namespace
}  // namespace quorl::cli::command_test
