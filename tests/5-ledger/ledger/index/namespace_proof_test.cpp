// The proof of the Event namespace a write records beside its index: each
// shard taken from the record before it (unchanged and settled) or listed,
// then held against the snapshot's Events of that shard. It stands only
// when the namespace holds exactly the snapshot's Events, shard by shard,
// whichever way each shard was known.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/load/shard_damage.hpp"
#include "ledger/replay/replay.hpp"
#include "support/timestamp_tick.hpp"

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

}  // namespace namespace_proof_test
}  // namespace
}  // namespace quorl::ledger::test
