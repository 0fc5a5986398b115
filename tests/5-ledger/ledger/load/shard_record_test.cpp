// The record of Event shards: a load takes an unchanged, settled shard's
// Events from the record and the replay checkpoint without listing it, and
// its namespace and answer are the written walk's and the written load's;
// every change of a shard's directory, a racy listing and every damaged,
// foreign or older record sends the shard (or the whole walk) back to the
// listing. A record written by a load stopped or cut at any step leaves the
// next load's answer as the written load's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/encoding.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_damage.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/identity.hpp"

namespace quorl::ledger::test {
namespace {
namespace shard_record_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
namespace rc = replay_checkpoint;
namespace sr = shard_record;
namespace h = quorl::history;

// The identities each_identity hands out, in order; none when a group
// cannot be proved, empty when the walk read none.
std::optional<std::vector<std::optional<unix_fs::FileIdentity>>> identities_of(const EventObjectNamespace& ns) {
  std::vector<std::optional<unix_fs::FileIdentity>> out;
  const sr::Identities taken = sr::each_identity(
      ns, [&](const id::ObjectId&, const std::optional<unix_fs::FileIdentity>& identity) { out.push_back(identity); });
  if (taken == sr::Identities::GroupUnproved) return std::nullopt;
  return out;
}

// "ok" and the snapshot's bytes, or the failure's code, message and Event.
std::string answer(const Result<LedgerSnapshot>& r) {
  if (r) {
    const digest::Digest d = rc::body_digest(encode_snapshot_body(*r));
    return "ok " + encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  const auto* field = r.error().field("event_id");
  std::string event;
  if (field != nullptr)
    if (const auto& text = std::get<std::optional<error::Rendered>>(*field)) event = " @" + text->text;
  return std::string(r.error().code()) + ": " + r.error().message() + event;
}

std::string answer(const Result<EventObjectNamespace>& r) {
  if (!r) return std::string(r.error().code()) + ": " + r.error().message();
  std::string out = "ok";
  for (const id::ObjectId& event_id : r->event_ids) out += " " + event_id.to_string();
  return out;
}

class ShardRecord : public testing::Test {
 protected:
  void SetUp() override {
    build_full_history(lab_);
    for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("pad" + std::to_string(i))});
    lab_.store_events();
    // The first load writes the checkpoint and a record of the shards
    // settled by then; one a tick later records them all.
    ASSERT_TRUE(load());
    wait_out_granularity();
    ASSERT_TRUE(load());
    ASSERT_TRUE(sr::read(lab_.repo().control_dir));
  }

  repository::Repository reopened() { return repository::Repository::open_root(lab_.repo().root).value(); }
  Result<LedgerSnapshot> load() { return load_history_locked(reopened()); }
  Result<LedgerSnapshot> written() { return load_written_history_locked(reopened()); }
  Result<WalkedNamespace> walk() { return walk_namespace_decoding_checkpoint(reopened(), std::nullopt); }
  std::string record_path() { return lab_.repo().control_path + "/" + std::string(sr::kFileName); }
  std::string event_path(const id::ObjectId& event_id) { return lab_.repo().objects.object_path(event_id); }
  std::string shard_path(const id::ObjectId& event_id) { return fs::path(event_path(event_id)).parent_path(); }
  std::string shard_of(const id::ObjectId& event_id) { return fs::path(shard_path(event_id)).filename(); }

  void wait_out_granularity() {
    quorl::test::wait_out_granularity(fs::path(shard_path(lab_.frontier().front())).parent_path().string());
  }

  // The shards a walk took from the record, and those it listed.
  static std::pair<std::size_t, std::size_t> proved_and_listed(const EventObjectNamespace& ns) {
    std::size_t proved = 0;
    for (const auto& [name, state] : ns.shard_states) proved += state.proved ? 1 : 0;
    return {proved, ns.shard_states.size() - proved};
  }

  // The walk and the load answer as the written walk and the written load.
  void expect_written_answers() {
    const Result<EventObjectNamespace> listed = event_namespace_with_limit(reopened(), std::nullopt);
    Result<WalkedNamespace> walked = walk();
    const Result<EventObjectNamespace> ns =
        walked ? Result<EventObjectNamespace>(std::move(walked->ns)) : fail(std::move(walked).error());
    EXPECT_EQ(answer(ns), answer(listed));
    if (ns && listed) {
      EXPECT_EQ(identities_of(*ns), std::optional(listed->event_identities));
    }
    EXPECT_EQ(answer(load()), answer(written()));
  }

  void rewrite_record(const std::function<void(std::string&)>& edit) { rewrite_file(record_path(), edit); }
  void reseal_record(const std::function<void(sr::Record&)>& edit) {
    rewrite_record([&](std::string& bytes) {
      sr::Record record = sr::parse(bytes).value();
      edit(record);
      bytes = sr::encode(record);
    });
  }

  HistoryLab lab_;
};

TEST_F(ShardRecord, ASettledRecordStandsForEveryShardAndAnswersAsTheWrittenWalk) {
  Result<WalkedNamespace> walked = walk();
  ASSERT_TRUE(walked);
  const auto [proved, listed] = proved_and_listed(walked->ns);
  EXPECT_GT(proved, 0u);
  EXPECT_EQ(listed, 0u);
  expect_written_answers();
}

// The identities a completed walk left to the checkpoint's groups are
// those of the walk as written, taken from each group read for that alone
// and let go: none is kept by the groups after it, so a refresh holds each
// identity once, in its own list. A group a use read before is kept as it
// was and answers the same; one read again after is the same bytes.
TEST_F(ShardRecord, TheIdentitiesOfACompletedWalkKeepNoGroup) {
  const EventObjectNamespace listed = event_namespace_with_limit(reopened(), std::nullopt).value();
  for (const bool one_read_before : {false, true}) {
    SCOPED_TRACE(one_read_before ? "one group read before" : "no group read before");
    Result<WalkedNamespace> walked = walk();
    ASSERT_TRUE(walked);
    const EventObjectNamespace& ns = walked->ns;
    ASSERT_NE(ns.completed_from, nullptr);
    const std::uint8_t shard = ns.event_ids.front().digest[0];
    if (one_read_before) {
      ASSERT_NE(ns.completed_from->group(shard), nullptr);
    }
    const std::size_t kept = ns.completed_from->groups_read();
    EXPECT_EQ(kept, one_read_before ? 1u : 0u);
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(identities_of(ns), std::optional(listed.event_identities));
      EXPECT_EQ(ns.completed_from->groups_read(), kept);
    }
    const rc::CoveredEvent* last = ns.completed_from->find(ns.event_ids.back().digest);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::optional(last->identity), listed.event_identities.back());
  }
}

// The covered Events of a shard the record stands for are the checkpoint's,
// so their group is never read: damage there goes unused, and the load
// answers from the checkpoint as the written load does. Once the shard is
// listed its group is read, proved, found damaged, and the written load
// answers.
TEST_F(ShardRecord, AGroupIsReadOnlyForAShardThatIsListed) {
  const std::string checkpoint = lab_.repo().control_path + "/" + std::string(rc::kFileName);
  std::string bytes = quorl::test::read_file(checkpoint);
  const rc::Parsed parsed = rc::parse(bytes).value();
  const id::ObjectId first{id::ObjectKind::Event, parsed.header.events.front().digest};
  // A byte of the identity of the first group's first Event.
  bytes[rc::kHeaderLength + 40] = static_cast<char>(bytes[rc::kHeaderLength + 40] ^ 0x01);
  fs::remove(checkpoint);
  quorl::test::write_file(checkpoint, bytes);
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "its shard listed" : "its shard proved by the record");
    if (listed)
      fs::permissions(shard_path(first), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    Result<WalkedNamespace> walked = walk();
    ASSERT_TRUE(walked && walked->decoded);
    const auto state = walked->ns.shard_states.find(shard_of(first));
    ASSERT_NE(state, walked->ns.shard_states.end());
    EXPECT_EQ(state->second.proved, !listed);
    const repository::Repository repo = reopened();
    const std::optional<CheckpointStart> start =
        start_from_replay_checkpoint(repo, walked->ns, std::move(walked->decoded), false);
    EXPECT_EQ(start.has_value(), !listed);
    EXPECT_EQ(answer(load()), answer(written()));
  }
}

// A listed shard's covered Events are known by the inode number the listing
// reports: one listed under the number the checkpoint holds takes the
// identity held there, with no status read of its file (here its mode
// changed since, which a status would show); one replaced by a rename
// (another inode) is read by its status, found changed, and the written
// load answers. With every listed file read by its status, the walk reads
// each one's and gives the file's own identity.
TEST_F(ShardRecord, AListedShardsCoveredEventsAreKnownByTheirInodeNumbers) {
  // A shard with two covered Events at least.
  std::map<std::uint8_t, std::vector<id::ObjectId>> by_shard;
  for (const auto& [event_id, event] : lab_.events()) by_shard[event_id.digest[0]].push_back(event_id);
  const auto two = std::ranges::find_if(by_shard, [](const auto& entry) { return entry.second.size() >= 2; });
  ASSERT_NE(two, by_shard.end());
  const id::ObjectId kept = two->second[0];
  const id::ObjectId replaced = two->second[1];
  fs::permissions(event_path(kept), fs::perms::owner_read);
  // A mode change of the shard's directory moves its status-change time:
  // the record no longer stands for it, and the next walk lists it. Each
  // walk below comes after one, since a load a tick later records it again.
  bool widened = false;
  const auto relist = [&] {
    widened = !widened;
    fs::permissions(shard_path(kept), widened ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                              : fs::perms::owner_all);
  };
  const auto status_of = [&](const id::ObjectId& event_id) {
    const unix_fs::DirFd shard = unix_fs::DirFd::open_ambient(shard_path(event_id)).value();
    return unix_fs::identify(shard, fs::path(event_path(event_id)).filename().string()).value().identity;
  };
  struct Walked {
    std::uint64_t statuses = 0;  // of Event files, read by the walk
    std::optional<unix_fs::FileIdentity> kept, replaced, kept_recorded;
    bool started = false;
  };
  const auto walk_counting = [&] {
    std::atomic<std::uint64_t> statuses{0};
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::Lstat && name.size() == 62) statuses.fetch_add(1);
    });
    Result<WalkedNamespace> walked = walk();
    fault::observe_reads({});
    Walked out;
    EXPECT_TRUE(walked && walked->decoded);
    if (!walked || !walked->decoded) return out;
    out.statuses = statuses.load();
    const EventObjectNamespace& ns = walked->ns;
    const EventObjectNamespace::ShardState& state = ns.shard_states.at(shard_of(kept));
    EXPECT_FALSE(state.proved);
    const auto identity = [&](const id::ObjectId& event_id) -> std::optional<unix_fs::FileIdentity> {
      const auto at = std::ranges::lower_bound(ns.event_ids, event_id) - ns.event_ids.begin();
      const unix_fs::FileIdentity* found = ns.identity_at(state, static_cast<std::size_t>(at));
      return found != nullptr ? std::optional(*found) : std::nullopt;
    };
    out.kept = identity(kept);
    out.replaced = identity(replaced);
    out.kept_recorded = walked->decoded->covered->find(kept.digest)->identity;
    const repository::Repository repo = reopened();
    out.started = start_from_replay_checkpoint(repo, ns, std::move(walked->decoded), false).has_value();
    return out;
  };

  relist();
  const Walked by_number = walk_counting();
  EXPECT_EQ(by_number.statuses, 0u);
  EXPECT_EQ(by_number.kept, by_number.kept_recorded);
  EXPECT_NE(by_number.kept, status_of(kept));
  EXPECT_TRUE(by_number.started);
  EXPECT_EQ(answer(load()), answer(written()));

  relist();
  set_listed_inodes_ignored(true);
  const Walked by_status = walk_counting();
  set_listed_inodes_ignored(false);
  EXPECT_EQ(by_status.statuses, two->second.size());
  EXPECT_EQ(by_status.kept, status_of(kept));
  EXPECT_FALSE(by_status.started);

  replace_by_copy(event_path(replaced));
  const Walked after_replacement = walk_counting();
  EXPECT_EQ(after_replacement.statuses, 1u);
  EXPECT_EQ(after_replacement.kept, after_replacement.kept_recorded);
  EXPECT_EQ(after_replacement.replaced, status_of(replaced));
  EXPECT_FALSE(after_replacement.started);
  EXPECT_EQ(answer(load()), answer(written()));
}

// A refresh of the checkpoint needs every covered Event's identity: those a
// completed walk left to a group that now fails are taken from a walk as
// written, and the checkpoint is written all the same, with the identities
// the files have.
TEST_F(ShardRecord, ARefreshTakesTheIdentitiesOfADamagedGroupFromAWalk) {
  std::set<id::ObjectId> before;
  for (const auto& [event_id, event] : lab_.events()) before.insert(event_id);
  for (int i = 0; i <= static_cast<int>(rc::kRefreshAfter); ++i)
    lab_.emit(h::ActorRegistered{lab_.actor("more" + std::to_string(i))});
  lab_.store_events();
  std::set<std::uint8_t> touched;
  for (const auto& [event_id, event] : lab_.events())
    if (!before.contains(event_id)) touched.insert(event_id.digest[0]);
  // A covered Event in a shard the new Events left alone: the record still
  // stands for it, so the load takes its group unread.
  const std::string checkpoint = lab_.repo().control_path + "/" + std::string(rc::kFileName);
  std::string bytes = quorl::test::read_file(checkpoint);
  const rc::Parsed parsed = rc::parse(bytes).value();
  std::size_t at = 0;
  while (at < parsed.header.events.size() && touched.contains(parsed.header.events[at].digest[0])) ++at;
  ASSERT_LT(at, parsed.header.events.size());
  const std::size_t identity_byte = rc::kHeaderLength + at * rc::kCoveredEventLength + 40;
  bytes[identity_byte] = static_cast<char>(bytes[identity_byte] ^ 0x01);
  fs::remove(checkpoint);
  quorl::test::write_file(checkpoint, bytes);
  {
    // The load starts from the checkpoint: the damaged group is not read.
    Result<WalkedNamespace> walked = walk();
    ASSERT_TRUE(walked && walked->decoded);
    const repository::Repository repo = reopened();
    EXPECT_TRUE(start_from_replay_checkpoint(repo, walked->ns, std::move(walked->decoded), false));
  }

  EXPECT_EQ(answer(load()), answer(written()));
  const rc::Parsed refreshed = rc::parse(quorl::test::read_file(checkpoint)).value();
  ASSERT_EQ(refreshed.header.events.size(), lab_.events().size());
  const EventObjectNamespace listed = event_namespace_with_limit(reopened(), std::nullopt).value();
  ASSERT_EQ(listed.event_identities.size(), refreshed.header.events.size());
  for (std::size_t i = 0; i < listed.event_identities.size(); ++i) {
    EXPECT_EQ(refreshed.header.events[i].digest, listed.event_ids[i].digest) << i;
    EXPECT_EQ(std::optional(refreshed.header.events[i].identity), listed.event_identities[i]) << i;
  }
}

// A write leaves only its own shard to be listed: its load records the
// shards the write before it changed.
// The refresh that rewrites the checkpoint records every shard it listed
// settled against the checkpoint it wrote, with nothing added (each
// covered Event's identity was taken from that very listing): the next
// walk lists no shard and answers as the written walk.
TEST_F(ShardRecord, ARefreshRecordsItsListingAgainstTheCheckpointItWrote) {
  const digest::Digest before = rc::parse(quorl::test::read_file(lab_.repo().control_path + "/" +
                                                                   std::string(rc::kFileName)))
                                    .value()
                                    .seal;
  for (int i = 0; i < 300; ++i) lab_.emit(h::ActorRegistered{lab_.actor("more" + std::to_string(i))});
  lab_.store_events();
  wait_out_granularity();
  ASSERT_TRUE(load());
  const digest::Digest written = rc::parse(quorl::test::read_file(lab_.repo().control_path + "/" +
                                                                    std::string(rc::kFileName)))
                                     .value()
                                     .seal;
  ASSERT_NE(written, before) << "the load refreshed the checkpoint";
  const std::optional<sr::Record> record = sr::read(lab_.repo().control_dir);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->checkpoint_seal, written);
  EXPECT_TRUE(record->added.empty());
  Result<WalkedNamespace> walked = walk();
  ASSERT_TRUE(walked);
  EXPECT_EQ(proved_and_listed(walked->ns).second, 0u);
  EXPECT_EQ(record->shards.size(), walked->ns.shard_states.size());
  expect_written_answers();
}

TEST_F(ShardRecord, AWriteLeavesOnlyItsOwnShardToBeListed) {
  for (int i = 0; i < 3; ++i) {
    Session session(lab_);
    ASSERT_TRUE(session.append(h::ActorRegistered{lab_.actor("w" + std::to_string(i))},
                               Emit().key("w" + std::to_string(i))));
    wait_out_granularity();
  }
  Result<WalkedNamespace> walked = walk();
  ASSERT_TRUE(walked);
  EXPECT_EQ(proved_and_listed(walked->ns).second, 1u);
  expect_written_answers();
  // And its own is recorded by the next load that lists it settled.
  walked = walk();
  ASSERT_TRUE(walked);
  EXPECT_EQ(proved_and_listed(walked->ns).second, 0u);
  // Every shard taken from the record: the walk holds an identity only for
  // the Events the record adds to the checkpoint (the three written), and
  // those are exactly what the load replays beyond it.
  const std::optional<sr::Record> record = sr::read(lab_.repo().control_dir);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->added.size(), 3u);
  EXPECT_TRUE(walked->ns.event_identities.empty());
  ASSERT_EQ(walked->ns.added.size(), record->added.size());
  for (std::size_t i = 0; i < record->added.size(); ++i) {
    EXPECT_EQ(walked->ns.added[i].id.digest, record->added[i].digest) << i;
    EXPECT_EQ(walked->ns.added[i].identity, record->added[i].identity) << i;
  }
  const repository::Repository repo = reopened();
  const std::optional<CheckpointStart> start =
      start_from_replay_checkpoint(repo, walked->ns, std::move(walked->decoded), false);
  ASSERT_TRUE(start);
  std::set<id::ObjectId> replayed(start->chain.begin(), start->chain.end());
  std::set<id::ObjectId> added;
  for (const sr::Added& one : record->added) added.insert(id::ObjectId{id::ObjectKind::Event, one.digest});
  EXPECT_EQ(replayed, added);
  expect_written_answers();
}

class ShardRecordDamage;
struct Damage {
  std::string name;
  std::function<void(ShardRecordDamage&)> change;
  friend void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }
};

class ShardRecordDamage : public ShardRecord, public testing::WithParamInterface<Damage> {
 public:
  using ShardRecord::event_path;
  using ShardRecord::reseal_record;
  using ShardRecord::rewrite_record;
  using ShardRecord::shard_path;
  HistoryLab& lab() { return lab_; }
  // An Event the checkpoint covers.
  id::ObjectId covered() { return lab_.events().begin()->first; }
  // An Event stored after the checkpoint, which the record now adds to it:
  // its shard settled and recorded by a later load.
  id::ObjectId recorded_addition() {
    lab_.emit(h::ActorRegistered{lab_.actor("recorded")});
    lab_.store_events();
    const id::ObjectId added = lab_.frontier().front();
    EXPECT_TRUE(load());
    wait_out_granularity();
    EXPECT_TRUE(load());
    const std::optional<sr::Record> record = sr::read(lab_.repo().control_dir);
    EXPECT_TRUE(record && std::ranges::any_of(record->added, [&](const sr::Added& a) { return a.digest == added.digest; }));
    return added;
  }
};

const std::vector<Damage>& damages() {
  using T = ShardRecordDamage;
  static const std::vector<Damage> cases = {
      {"event_added",
       [](T& t) {
         t.lab().emit(h::ActorRegistered{t.lab().actor("added")});
         t.lab().store_events();
       }},
      {"event_removed", [](T& t) { fs::remove(t.event_path(t.covered())); }},
      {"event_renamed", [](T& t) { ledger::test::rename_event_file(t.event_path(t.covered())); }},
      // What the record adds beyond the checkpoint is proved by its shard as
      // the covered Events are.
      {"added_event_removed", [](T& t) { fs::remove(t.event_path(t.recorded_addition())); }},
      {"added_event_renamed", [](T& t) { ledger::test::rename_event_file(t.event_path(t.recorded_addition())); }},
      {"added_event_dropped_from_the_record",
       [](T& t) {
         t.recorded_addition();
         t.reseal_record([](sr::Record& r) { r.added.clear(); });
       }},
      {"stray_file_added",
       [](T& t) { quorl::test::write_file(t.shard_path(t.covered()) + "/not-an-event", "stray"); }},
      {"shard_directory_replaced", [](T& t) { ledger::test::replace_shard_directory(t.shard_path(t.covered())); }},
      {"shard_directory_chmod",
       [](T& t) {
         fs::permissions(t.shard_path(t.covered()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       }},
      // Listed within the tick of the shard's last change: a later change in
      // that tick may have kept both times.
      {"racy_listing",
       [](T& t) {
         t.reseal_record([](sr::Record& record) {
           for (sr::Shard& shard : record.shards) {
             shard.gathered_at.tv_sec = shard.identity.mtime_sec;
             shard.gathered_at.tv_nsec = shard.identity.mtime_nsec;
           }
         });
       }},
      {"listed_ahead_of_the_clock",
       [](T& t) {
         t.reseal_record([](sr::Record& record) {
           for (sr::Shard& shard : record.shards) shard.gathered_at.tv_sec += 3600;
         });
       }},
      {"record_bit_flipped", [](T& t) { t.rewrite_record([](std::string& b) { b[60] ^= 0x01; }); }},
      {"record_truncated", [](T& t) { t.rewrite_record([](std::string& b) { b.resize(b.size() - 1); }); }},
      {"record_zero_length", [](T& t) { t.rewrite_record([](std::string& b) { b.clear(); }); }},
      {"record_of_an_older_layout", [](T& t) { t.rewrite_record(as_older_layout); }},
      {"record_of_another_checkpoint", [](T& t) { t.reseal_record([](sr::Record& r) { r.checkpoint_seal[0] ^= 1; }); }},
      {"record_count_wrong", [](T& t) { t.reseal_record([](sr::Record& r) { r.shards.front().count += 1; }); }},
      {"record_a_symbolic_link",
       [](T& t) {
         fs::remove(t.lab().repo().control_path + "/" + std::string(sr::kFileName));
         fs::create_symlink("replay-checkpoint", t.lab().repo().control_path + "/" + std::string(sr::kFileName));
       }},
      {"checkpoint_replaced",
       [](T& t) {
         // The record names the checkpoint it extends: another one, whole
         // and valid, makes it no record of it.
         const std::string path = t.lab().repo().control_path + "/" + std::string(rc::kFileName);
         std::string bytes = quorl::test::read_file(path);
         rc::Parsed parsed = rc::parse(bytes).value();
         const std::string body(parsed.body);
         parsed.header.events.front().identity.size += 1;
         fs::remove(path);
         quorl::test::write_file(path, rc::encode_header(parsed.header) + body, 0600);
       }},
  };
  return cases;
}

TEST_P(ShardRecordDamage, ListsWhatTheRecordNoLongerProvesAndAnswersAsWritten) {
  GetParam().change(*this);
  expect_written_answers();
  // A record no load could take is written again, of this layout.
  EXPECT_TRUE(sr::read(lab_.repo().control_dir));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShardRecordDamage, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST_F(ShardRecord, AChangedShardIsListedAndTheOthersStillProved) {
  const id::ObjectId event_id = lab_.events().begin()->first;
  fs::remove(event_path(event_id));
  Result<WalkedNamespace> walked = walk();
  ASSERT_TRUE(walked);
  EXPECT_FALSE(walked->ns.shard_states.at(shard_of(event_id)).proved);
  EXPECT_GT(proved_and_listed(walked->ns).first, 0u);
}

// What the record cannot see, as its damage contract says: an Event file
// rewritten in place, no entry of its shard changed. An ordinary load does
// not read it, nor does one that lists every shard and knows the files by
// their inode numbers; the written load (fsck, index rebuild) does, and so
// does a load that reads every listed file's status.
TEST_F(ShardRecord, AnEventRewrittenInPlaceGoesUnseenByTheOrdinaryLoadOnly) {
  const id::ObjectId event_id = lab_.events().begin()->first;
  const std::string path = event_path(event_id);
  std::string bytes = quorl::test::read_file(path);
  bytes[bytes.size() - 1] ^= 0x01;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  {
    // Written through the same inode: the shard's directory is untouched.
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  EXPECT_TRUE(load());
  EXPECT_FALSE(written());
  sr::set_ignored(true);
  EXPECT_TRUE(load());
  set_listed_inodes_ignored(true);
  EXPECT_FALSE(load());
  set_listed_inodes_ignored(false);
  sr::set_ignored(false);
}

TEST_F(ShardRecord, IgnoredRecordIsNeitherReadNorWritten) {
  fs::remove(record_path());
  sr::set_ignored(true);
  Result<WalkedNamespace> walked = walk();
  sr::set_ignored(false);
  ASSERT_TRUE(walked);
  EXPECT_EQ(proved_and_listed(walked->ns).first, 0u);
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST(ShardRecordLayout, EncodesAndParsesAndRefusesAnythingElse) {
  sr::Record record;
  record.checkpoint_seal[3] = 7;
  record.shards.push_back(sr::Shard{0x01, {1, 2, 3, 4, 5, 6, 7}, {100, 5}, 2});
  record.shards.push_back(sr::Shard{0xab, {1, 9, 3, 4, 5, 6, 7}, {100, 5}, 1});
  sr::Added added;
  added.digest[0] = 0xab;
  added.identity = {1, 10, 3, 4, 5, 6, 7};
  record.added.push_back(added);
  const std::string bytes = sr::encode(record);
  EXPECT_EQ(bytes.size(), sr::kFixedLength + 2 * sr::kShardLength + 4 + sr::kAddedLength + 32);
  ASSERT_EQ(sr::parse(bytes), record);
  const auto resealed = [](sr::Record r) { return sr::parse(sr::encode(r)); };
  sr::Record out_of_order = record;
  std::swap(out_of_order.shards[0], out_of_order.shards[1]);
  EXPECT_FALSE(resealed(out_of_order));
  sr::Record stray = record;
  stray.added.front().digest[0] = 0x02;
  EXPECT_FALSE(resealed(stray));
  sr::Record bad_time = record;
  bad_time.shards[0].gathered_at.tv_nsec = 1'000'000'000;
  EXPECT_FALSE(resealed(bad_time));
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) EXPECT_FALSE(sr::parse(bytes.substr(0, cut))) << cut;
}

// The Events of shards taken from the record, filled in from the covered
// Events and the record's added ones: the shard's covered Events with each
// added one in its place, a listed shard's as the walk listed them; refused,
// leaving the walk as it was, where an added Event is a covered one or the
// shard's count is not what the two come to.
TEST(ShardRecordCompletion, MergesEachShardsCoveredAndAddedEventsOrRefuses) {
  const auto digest_of = [](std::uint8_t shard, std::uint8_t second) {
    id::Digest d{};
    d[0] = shard;
    d[1] = second;
    return d;
  };
  const auto event_of = [&](std::uint8_t shard, std::uint8_t second) {
    return id::ObjectId{id::ObjectKind::Event, digest_of(shard, second)};
  };
  digest::Digest seal{};
  seal[0] = 9;
  std::vector<rc::CoveredEvent> covered_events;
  for (const auto& [shard, second] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
           {0x0c, 5}, {0xab, 10}, {0xab, 20}, {0xab, 30}, {0xab, 40}})
    covered_events.push_back(rc::CoveredEvent{digest_of(shard, second), {1, second, 3, 4, 5, 6, 7}, 100});
  const auto covered = std::make_shared<const rc::CoveredGroups>(covered_events, seal);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> added;  // in shard ab, ascending
    std::uint64_t count;              // shard ab's, as the record proves it
    std::optional<std::vector<std::uint8_t>> merged;
  };
  const std::vector<Case> cases = {
      {"none added", {}, 4, std::vector<std::uint8_t>{10, 20, 30, 40}},
      {"added before every covered one", {5}, 5, std::vector<std::uint8_t>{5, 10, 20, 30, 40}},
      {"added between two", {25}, 5, std::vector<std::uint8_t>{10, 20, 25, 30, 40}},
      {"added after every covered one", {45}, 5, std::vector<std::uint8_t>{10, 20, 30, 40, 45}},
      {"several interleaved", {5, 15, 16, 45}, 8, std::vector<std::uint8_t>{5, 10, 15, 16, 20, 30, 40, 45}},
      {"added is a covered one", {20}, 5, std::nullopt},
      {"added is the last covered one", {15, 40}, 6, std::nullopt},
      {"count above what they come to", {25}, 6, std::nullopt},
      {"count below what they come to", {25, 35}, 5, std::nullopt},
      {"count below the covered alone", {}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventObjectNamespace ns;
    // A listed shard between the two taken from the record.
    ns.event_ids = std::vector<id::ObjectId>{event_of(0x5e, 1)};
    ns.event_identities = {unix_fs::FileIdentity{1, 99, 3, 4, 5, 6, 7}};
    const auto shard = [&](const char* name, std::uint64_t count, bool proved) {
      EventObjectNamespace::ShardState& state = ns.shard_states[name];
      state.count = count;
      state.proved = proved;
    };
    shard("0c", 1, true);
    shard("5e", 1, false);
    shard("ab", c.count, true);
    ns.proved_pending = true;
    sr::Record record;
    record.checkpoint_seal = seal;
    for (const std::uint8_t second : c.added)
      record.added.push_back(sr::Added{digest_of(0xab, second), {1, static_cast<std::uint64_t>(200 + second), 3, 4, 5, 6, 7}});
    const bool completed = sr::complete(ns, covered, record);
    ASSERT_EQ(completed, c.merged.has_value());
    if (!completed) {
      EXPECT_TRUE(ns.proved_pending);
      EXPECT_EQ(ns.event_ids, std::vector<id::ObjectId>{event_of(0x5e, 1)});
      EXPECT_TRUE(ns.added.empty());
      continue;
    }
    std::vector<id::ObjectId> expected = {event_of(0x0c, 5), event_of(0x5e, 1)};
    for (const std::uint8_t second : *c.merged) expected.push_back(event_of(0xab, second));
    EXPECT_EQ(ns.event_ids, expected);
    // Held in runs over the checkpoint's list, not copied out of it; every
    // view is the joined vector's.
    EXPECT_TRUE(ns.event_ids.in_runs());
    EXPECT_EQ(ns.event_ids.to_vector(), expected);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(ns.event_ids[k], expected[k]);
    EXPECT_EQ(event_id_set_fingerprint(ns.event_ids), event_id_set_fingerprint(expected));
    EXPECT_FALSE(ns.proved_pending);
    EXPECT_EQ(ns.completed_from, covered);
    ASSERT_EQ(ns.added.size(), c.added.size());
    for (std::size_t k = 0; k < c.added.size(); ++k) {
      EXPECT_EQ(ns.added[k].id, event_of(0xab, c.added[k]));
      EXPECT_EQ(ns.added[k].identity.inode, 200 + c.added[k]);
    }
    EXPECT_EQ(ns.shard_states["0c"].at, 0u);
    EXPECT_EQ(ns.shard_states["5e"].at, 1u);
    EXPECT_EQ(ns.shard_states["ab"].at, 2u);
  }
}

TEST(ShardRecordProver, StandsOnlyForTheRecordedSettledStatus) {
  sr::Record record;
  const struct timespec now = checkpoint::stat_cache::now();
  const unix_fs::FileIdentity settled{1, 2, 3, now.tv_sec - 10, 0, now.tv_sec - 10, 0};
  unix_fs::FileIdentity racy = settled;
  racy.ctime_sec = now.tv_sec;
  racy.ctime_nsec = static_cast<std::uint32_t>(now.tv_nsec);
  record.shards.push_back(sr::Shard{0x0a, settled, now, 4});
  record.shards.push_back(sr::Shard{0x0b, racy, now, 5});
  const ShardProver prover = sr::prover(record);
  const std::int64_t granularity = 2'000'000'000;
  ASSERT_TRUE(prover("0a", settled, granularity));
  EXPECT_EQ(prover("0a", settled, granularity)->count, 4u);
  unix_fs::FileIdentity moved = settled;
  moved.mtime_nsec = 1;
  EXPECT_FALSE(prover("0a", moved, granularity));
  EXPECT_FALSE(prover("0b", racy, granularity));
  EXPECT_FALSE(prover("0c", settled, granularity));
  EXPECT_FALSE(prover("0A", settled, granularity));
  // Ten seconds back is racy under a granularity of a minute.
  EXPECT_FALSE(prover("0a", settled, 60'000'000'000));
}

// A load that writes the record, stopped or cut at every write step:
// whatever is left is a record whole, or none, or the one before; the next
// load answers as the written load, and a later load still records.
class ShardRecordCrash : public ShardRecord, public testing::WithParamInterface<fault::Crash> {};

TEST_P(ShardRecordCrash, NextLoadAnswersAsTheWrittenLoad) {
  const fault::Crash crash = GetParam();
  fault::DisarmOnExit disarm;
  const std::string control = lab_.repo().control_path;
  const std::string before = quorl::test::read_file(record_path());
  lab_.emit(h::ActorRegistered{lab_.actor("crash")});
  lab_.store_events();
  wait_out_granularity();
  bool completed = false;
  for (std::uint64_t n = 1; !completed && n < 64; ++n) {
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " at step " + std::to_string(n));
    fs::remove(record_path());
    quorl::test::write_file(record_path(), before, 0600);
    const fault::ChildEnd end = fault::run_crashed_at(crash, {control}, fault::Op::Any, n, [&] {
      auto repo = reopened();
      auto lock = lock_repository_control_with(repo, false);
      if (!lock || !load_history_locked(repo)) _exit(3);
    });
    ASSERT_NE(end, fault::ChildEnd::Other);
    completed = end == fault::ChildEnd::Completed;
    if (fs::exists(record_path())) {
      const std::string left = quorl::test::read_file(record_path());
      if (!left.empty() && left != before) {
        EXPECT_TRUE(sr::parse(left));
      }
    }
    expect_written_answers();
  }
  EXPECT_TRUE(completed);
  // The uninterrupted load recorded the new Event's shard.
  Result<WalkedNamespace> walked = walk();
  ASSERT_TRUE(walked);
  EXPECT_EQ(proved_and_listed(walked->ns).second, 0u);
  for (const auto& entry : fs::directory_iterator(control + "/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(sr::kStagingPrefix)) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Modes, ShardRecordCrash, testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const testing::TestParamInfo<fault::Crash>& info) {
                           return std::string(fault::to_string(info.param));
                         });

}  // namespace shard_record_test
}  // namespace
}  // namespace quorl::ledger::test
