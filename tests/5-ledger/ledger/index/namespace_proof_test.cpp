// The proof of the Event namespace a write records beside its index: each
// shard taken from the record before it (unchanged and settled) or listed,
// then held against the snapshot's Events of that shard. It stands only
// when the namespace holds exactly the snapshot's Events, shard by shard,
// whichever way each shard was known.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/load/shard_damage.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/replay/replay.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace namespace_proof_test {

namespace fs = std::filesystem;
namespace h = quorl::history;
using index_proof::NamespaceProof;

// A stored history whose shards are all settled, and the proof a write
// would record of it.
struct StoredHistory {
  HistoryLab lab;
  LedgerSnapshot stored;
  std::optional<NamespaceProof> settled;

  StoredHistory() {
    build_full_history(lab);
    // Enough Events that most shards hold several.
    for (int i = 0; i < 600; ++i) lab.emit(h::ActorRegistered{lab.actor("pad" + std::to_string(i))});
    lab.store_events();
    quorl::test::wait_out_granularity(lab.repo().objects.objects_path());
    stored = lab.replay().value();
    // Every shard settled: the record a write would leave proves them all
    // by their counts alone.
    settled = index_proof::prove_namespace(lab.repo(), stored, std::nullopt);
    EXPECT_TRUE(settled);
  }

  std::string event_path(const id::ObjectId& event_id) const {
    const std::string hex = id::encode_hex(event_id.digest);
    return lab.repo().objects.objects_path() + "/event/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  }
};

// The Events of the snapshot, shard by shard.
std::map<std::uint8_t, std::uint64_t> counts_of(const LedgerSnapshot& snapshot) {
  std::map<std::uint8_t, std::uint64_t> counts;
  for (const auto& [event_id, event] : snapshot.events) ++counts[event_id.digest[0]];
  return counts;
}
std::map<std::uint8_t, std::uint64_t> counts_of(const NamespaceProof& proof) {
  std::map<std::uint8_t, std::uint64_t> counts;
  for (const index_proof::ShardProof& shard : proof.shards) counts[shard.name] = shard.count;
  return counts;
}

TEST(NamespaceProofOfAWrite, AMatchingNamespaceIsProvedAlikeListedOrFromTheRecord) {
  StoredHistory t;
  ASSERT_TRUE(t.settled);
  ASSERT_GT(t.settled->shards.size(), 200u) << "too few shards to hold several Events each";
  EXPECT_EQ(counts_of(*t.settled), counts_of(t.stored));
  for (const index_proof::ShardProof& shard : t.settled->shards) EXPECT_FALSE(shard.names) << int{shard.name};

  const std::optional<NamespaceProof> proved = index_proof::prove_namespace(t.lab.repo(), t.stored, t.settled);
  ASSERT_TRUE(proved);
  EXPECT_EQ(proved->shards, t.settled->shards);

  // A write's own shard changed since the record: listed, the rest proved.
  t.lab.emit(h::ActorRegistered{t.lab.actor("one more")});
  t.lab.store_events();
  const LedgerSnapshot after = t.lab.replay().value();
  const std::optional<NamespaceProof> written = index_proof::prove_namespace(t.lab.repo(), after, t.settled);
  ASSERT_TRUE(written);
  EXPECT_EQ(counts_of(*written), counts_of(after));
}

// Each way the namespace and the snapshot may differ, with every shard
// listed and with the settled record proving the shards it still stands
// for (all of them, where only the snapshot differs).
TEST(NamespaceProofOfAWrite, EveryDifferenceFromTheSnapshotRefusesTheProof) {
  using Difference = std::function<LedgerSnapshot(StoredHistory&)>;
  const std::pair<const char*, Difference> differences[] = {
      {"an Event the namespace lacks",
       [](StoredHistory& t) {
         t.lab.emit(h::ActorRegistered{t.lab.actor("never stored")});
         return t.lab.replay().value();
       }},
      {"an Event file the snapshot lacks",
       [](StoredHistory& t) {
         LedgerSnapshot before = t.lab.replay().value();
         t.lab.emit(h::ActorRegistered{t.lab.actor("stored, not replayed")});
         t.lab.store_events();
         return before;
       }},
      {"an Event file renamed within its shard",
       [](StoredHistory& t) {
         rename_event_file(t.event_path(t.lab.frontier().front()));
         return t.lab.replay().value();
       }},
      {"an Event file copied under another name in its shard",
       [](StoredHistory& t) {
         const std::string original = t.event_path(t.lab.frontier().front());
         std::string copy = original;
         copy.back() = copy.back() == '0' ? '1' : '0';
         fs::copy_file(original, copy);
         return t.lab.replay().value();
       }},
  };
  for (const auto& [name, differ] : differences) {
    SCOPED_TRACE(name);
    StoredHistory t;
    ASSERT_TRUE(t.settled);
    const LedgerSnapshot snapshot = differ(t);
    EXPECT_FALSE(index_proof::prove_namespace(t.lab.repo(), snapshot, std::nullopt)) << "every shard listed";
    EXPECT_FALSE(index_proof::prove_namespace(t.lab.repo(), snapshot, t.settled)) << "from the record";
  }
}

// A write's own shard is racy when its record is written, so the record
// holds its names; the next write's load lists it once settled and records
// it among the Event shards. The next write's proof takes that shard from
// the load's record where the record stands for the directory (the same
// identity, settled when it was listed), lists it where it does not, and
// still holds every shard to the snapshot's count: a count that is not the
// snapshot's refuses the proof. With the record of shards ignored every
// such shard is listed, and the proof is the same.
TEST(NamespaceProofOfAWrite, AShardALoadRecordedIsTakenFromThatRecordOnlyWhereItStands) {
  struct Case {
    const char* name;
    std::function<void(shard_record::Shard&)> alter;
    bool listed;
    bool proved;
  };
  const Case cases[] = {
      {"the directory as it was listed, settled", [](shard_record::Shard&) {}, false, true},
      {"another directory identity", [](shard_record::Shard& s) { s.identity.mtime_nsec ^= 1; }, true, true},
      {"listed while it was racy",
       [](shard_record::Shard& s) { s.gathered_at = {s.identity.mtime_sec, s.identity.mtime_nsec}; }, true, true},
      {"a count the snapshot does not hold", [](shard_record::Shard& s) { ++s.count; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredHistory t;
    ASSERT_TRUE(t.settled);
    t.lab.emit(h::ActorRegistered{t.lab.actor("the write before")});
    t.lab.store_events();
    const LedgerSnapshot after = t.lab.replay().value();
    // The record that write left: its own shard by names, as when it was
    // racy then.
    std::optional<NamespaceProof> racy = index_proof::prove_namespace(t.lab.repo(), after, t.settled);
    ASSERT_TRUE(racy);
    const std::string shard_name = id::encode_hex(t.lab.frontier().front().digest).substr(0, 2);
    const std::uint8_t byte = shard_record::shard_byte(shard_name).value();
    for (index_proof::ShardProof& shard : racy->shards) {
      if (shard.name != byte) continue;
      shard.names.emplace();
      for (const auto& [event_id, event] : after.events)
        if (event_id.digest[0] == byte) shard.names->push_back(event_id.digest);
      std::sort(shard.names->begin(), shard.names->end());
    }

    quorl::test::wait_out_granularity(t.lab.repo().objects.objects_path());
    struct stat status {};
    ASSERT_EQ(::stat((t.lab.repo().objects.objects_path() + "/event/v1/b3/" + shard_name).c_str(), &status), 0);
    shard_record::Shard recorded{byte, unix_fs::FileIdentity::of(status), checkpoint::stat_cache::now(),
                                 counts_of(after)[byte]};
    quorl::test::wait_out_granularity(t.lab.repo().objects.objects_path());
    c.alter(recorded);
    ASSERT_TRUE(shard_record::write(t.lab.repo().control_dir, shard_record::Record{{}, {recorded}, {}}));

    const auto prove = [&](bool record_ignored, bool& listed) {
      listed = false;
      shard_record::set_ignored(record_ignored);
      unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
        if (step == unix_fs::fault::ReadStep::OpenDir && name == shard_name) listed = true;
      });
      std::optional<NamespaceProof> proved = index_proof::prove_namespace(t.lab.repo(), after, racy);
      unix_fs::fault::observe_reads({});
      shard_record::set_ignored(false);
      return proved;
    };
    bool listed = false;
    const std::optional<NamespaceProof> proved = prove(false, listed);
    EXPECT_EQ(listed, c.listed);
    ASSERT_EQ(proved.has_value(), c.proved);
    const std::optional<NamespaceProof> written = prove(true, listed);
    EXPECT_TRUE(listed) << "with the record of shards ignored";
    ASSERT_TRUE(written);
    EXPECT_EQ(counts_of(*written), counts_of(after));
    if (!proved) continue;
    EXPECT_EQ(proved->shards, written->shards);
  }
}

}  // namespace namespace_proof_test
}  // namespace
}  // namespace quorl::ledger::test
