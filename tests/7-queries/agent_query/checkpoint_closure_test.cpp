// The ancestor closure of Checkpoints and history visibility: what a walk
// visits and loads, that a shared metadata map spares reads, the budget on
// the map, refused objects, and which Checkpoints a history makes visible.
#include "agent_query/checkpoint_closure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"

namespace quorl::agent_query::test {
namespace {
namespace checkpoint_closure_test {

using ledger::test::HistoryLab;
namespace h = quorl::history;

// root <- left, root <- right, {left, right} <- merge; loose stands alone.
struct Graph {
  HistoryLab lab;
  id::ObjectId root = lab.checkpoint("root");
  id::ObjectId left = lab.checkpoint("left", {root});
  id::ObjectId right = lab.checkpoint("right", {root});
  id::ObjectId merge = lab.checkpoint("merge", sorted({left, right}));
  id::ObjectId loose = lab.checkpoint("loose");

  static std::vector<id::ObjectId> sorted(std::vector<id::ObjectId> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  const repository::Repository& repo() const { return lab.repo(); }
};

TEST(CheckpointClosure, VisitsTheSeedsAndEveryAncestorOnce) {
  Graph g;
  struct Row {
    std::string name;
    std::vector<id::ObjectId> seeds;
    std::set<id::ObjectId> visited;
  };
  const std::vector<Row> rows = {
      {"no seeds", {}, {}},
      {"a root", {g.root}, {g.root}},
      {"one parent", {g.left}, {g.left, g.root}},
      {"two paths to one ancestor", {g.merge}, {g.merge, g.left, g.right, g.root}},
      {"a seed that is another's ancestor, repeated", {g.root, g.merge, g.root}, {g.merge, g.left, g.right, g.root}},
      {"disjoint seeds", {g.loose, g.right}, {g.loose, g.right, g.root}},
  };
  for (const Row& row : rows) {
    CheckpointMetadataMap metadata;
    EXPECT_EQ(must(load_agent_checkpoint_closure(g.repo(), row.seeds, metadata)), row.visited) << row.name;
    // Every visited Checkpoint was loaded, with what its object says.
    EXPECT_EQ(metadata.size(), row.visited.size()) << row.name;
  }
  CheckpointMetadataMap metadata;
  must(load_agent_checkpoint_closure(g.repo(), {g.merge}, metadata));
  const auto merge = g.repo().objects.read(g.merge).value();
  EXPECT_EQ(metadata.at(g.merge), (AgentCheckpointMetadata{merge.get<object::Checkpoint>()->parents(),
                                                             merge.get<object::Checkpoint>()->root()}));
  EXPECT_EQ(metadata.at(g.root).parents, std::vector<id::ObjectId>{});
}

// A second walk over the map of a first follows the parents the map holds
// without reading any object again: the objects are gone and it still
// answers, and a Checkpoint it must read is read.
TEST(CheckpointClosure, ASharedMapIsNotReadAgain) {
  Graph g;
  CheckpointMetadataMap metadata;
  must(load_agent_checkpoint_closure(g.repo(), {g.merge}, metadata));
  for (const id::ObjectId& gone : {g.root, g.left, g.right, g.merge}) g.lab.remove(gone);
  EXPECT_EQ(must(load_agent_checkpoint_closure(g.repo(), {g.left, g.loose}, metadata)),
            (std::set<id::ObjectId>{g.left, g.root, g.loose}));
  EXPECT_EQ(metadata.size(), 5u);
  // A walk that must read a missing object fails with the store's error.
  CheckpointMetadataMap fresh;
  EXPECT_EQ(failure_of(load_agent_checkpoint_closure(g.repo(), {g.left}, fresh)), store_failure(g.repo(), g.left));
}

// The map's bound counts what every walk loaded; a map at the bound still
// answers from what it holds.
TEST(CheckpointClosure, TheMapHoldsAtMostItsBound) {
  Graph g;
  {
    CheckpointMetadataMap metadata;
    EXPECT_EQ(must(load_agent_checkpoint_closure(g.repo(), {g.merge}, metadata, 4)).size(), 4u);
    EXPECT_EQ(must(load_agent_checkpoint_closure(g.repo(), {g.left}, metadata, 4)).size(), 2u);
    EXPECT_EQ(failure_of(load_agent_checkpoint_closure(g.repo(), {g.loose}, metadata, 4)),
              "QUERY_BUDGET_EXCEEDED: query traversal visited 4 nodes, maximum 4");
  }
  CheckpointMetadataMap metadata;
  EXPECT_EQ(failure_of(load_agent_checkpoint_closure(g.repo(), {g.merge}, metadata, 3)),
            "QUERY_BUDGET_EXCEEDED: query traversal visited 3 nodes, maximum 3");
  EXPECT_EQ(kCheckpointClosureMaximum, 100'000u);
}

TEST(CheckpointClosure, RefusesWhatIsNoReadableCheckpoint) {
  Graph g;
  const id::ObjectId tree = g.lab.tree({{"f", g.lab.blob("x")}});
  const id::ObjectId blob = g.lab.blob("not a checkpoint");
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "never stored");
  struct Row {
    std::string name;
    id::ObjectId seed;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"a Tree", tree,
       "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected checkpoint"},
      {"a Blob", blob,
       "OBJECT_TYPE_MISMATCH: object " + blob.to_string() + " has type blob, expected checkpoint"},
      {"nothing stored", missing, store_failure(g.repo(), missing)},
  };
  for (const Row& row : rows) {
    CheckpointMetadataMap metadata;
    EXPECT_EQ(failure_of(load_agent_checkpoint_closure(g.repo(), {g.root, row.seed}, metadata)), row.failure)
        << row.name;
  }
  EXPECT_NE(store_failure(g.repo(), missing), "ok");
}

// A damaged ancestor ends the walk with the store's own error.
TEST(CheckpointClosure, ADamagedAncestorGivesTheStoresError) {
  for (const Damage damage : {Damage::Truncated, Damage::OtherKind}) {
    Graph g;
    const id::ObjectId tree = g.lab.tree({{"f", g.lab.blob("x")}});
    damage_object(g.repo(), g.root, damage, tree);
    const std::string expected = store_failure(g.repo(), g.root);
    ASSERT_NE(expected, "ok");
    CheckpointMetadataMap metadata;
    EXPECT_EQ(failure_of(load_agent_checkpoint_closure(g.repo(), {g.merge}, metadata)), expected);
  }
}

// The walk written plainly, as the reference: one Checkpoint read after
// another, smallest pending first.
Result<std::set<id::ObjectId>> one_by_one(const repository::Repository& repo, const std::vector<id::ObjectId>& seeds,
                                          CheckpointMetadataMap& metadata, std::uint64_t maximum) {
  std::set<id::ObjectId> pending(seeds.begin(), seeds.end());
  std::set<id::ObjectId> visited;
  while (!pending.empty()) {
    const id::ObjectId checkpoint_id = *pending.begin();
    pending.erase(pending.begin());
    if (!visited.insert(checkpoint_id).second) continue;
    if (auto known = metadata.find(checkpoint_id); known != metadata.end()) {
      pending.insert(known->second.parents.begin(), known->second.parents.end());
      continue;
    }
    if (metadata.size() >= maximum) return fail(error::Error::query_budget_exceeded(metadata.size(), maximum));
    object::Object read = QUORL_TRY(repo.objects.read(checkpoint_id));
    const auto* checkpoint = read.get<object::Checkpoint>();
    if (checkpoint == nullptr)
      return fail(error::Error::object_type_mismatch(checkpoint_id, id::ObjectKind::Checkpoint, read.kind()));
    pending.insert(checkpoint->parents().begin(), checkpoint->parents().end());
    metadata.emplace(checkpoint_id, AgentCheckpointMetadata{checkpoint->parents(), checkpoint->root()});
  }
  return visited;
}

// Many Checkpoints read ahead on the pool: the walk answers, fails and
// fills the map as the walk one Checkpoint after another does, whatever
// else is damaged and wherever the budget ends it. The graph: twelve
// chains of twenty, each link also merging the link of the chain before,
// every third link a seed, so that the seeds are read on several threads.
TEST(CheckpointClosure, ReadingAheadAnswersAsReadingOneAfterAnother) {
  struct Case {
    std::string name;
    // Positions (chain, link) of damaged Checkpoints, and the budget.
    std::vector<std::pair<int, int>> damaged;
    std::uint64_t maximum;
  };
  const std::vector<Case> cases = {
      {"intact", {}, kCheckpointClosureMaximum},
      {"the budget met exactly", {}, 240},
      {"the budget one short", {}, 239},
      {"the budget ends early", {}, 17},
      {"one damaged deep down", {{3, 2}}, kCheckpointClosureMaximum},
      {"damage on several chains", {{11, 18}, {0, 1}, {6, 9}}, kCheckpointClosureMaximum},
      {"damage beyond where the budget ends", {{5, 0}}, 30},
  };
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " on " + std::to_string(threads) + " threads");
      HistoryLab lab;
      std::vector<std::vector<id::ObjectId>> chains(12);
      std::vector<id::ObjectId> seeds;
      for (int link = 0; link < 20; ++link)
        for (int chain = 0; chain < 12; ++chain) {
          std::vector<id::ObjectId> parents;
          if (link > 0) parents.push_back(chains[chain][link - 1]);
          if (chain > 0 && link > 0) parents.push_back(chains[chain - 1][link - 1]);
          std::sort(parents.begin(), parents.end());
          chains[chain].push_back(
              lab.checkpoint("c" + std::to_string(chain) + "-" + std::to_string(link), std::move(parents)));
        }
      for (const auto& chain : chains)
        for (int link = 1; link < 20; link += 3) seeds.push_back(chain[link]);
      const id::ObjectId tree = lab.tree({{"f", lab.blob("x")}});
      for (const auto& [chain, link] : c.damaged)
        damage_object(lab.repo(), chains[chain][link], link % 2 == 0 ? Damage::Truncated : Damage::OtherKind, tree);
      CheckpointMetadataMap reference_map;
      const auto reference = one_by_one(lab.repo(), seeds, reference_map, c.maximum);
      if (c.name == "intact") {
        ASSERT_EQ(reference.value().size(), 240u);
      }
      // Read ahead by the caller: nothing, every Checkpoint (the damaged
      // ones too), or a few seeds beside objects that are no Checkpoint.
      std::vector<id::ObjectId> every;
      for (const auto& chain : chains) every.insert(every.end(), chain.begin(), chain.end());
      std::sort(every.begin(), every.end());
      std::vector<id::ObjectId> some{tree, id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "never stored")};
      for (std::size_t i = 0; i < seeds.size(); i += 5) some.push_back(seeds[i]);
      std::sort(some.begin(), some.end());
      const std::vector<std::pair<std::string, std::optional<std::vector<id::ObjectId>>>> hints{
          {"no read-ahead", std::nullopt}, {"every Checkpoint read ahead", every}, {"some read ahead", some}};
      for (const auto& [hint, ids] : hints) {
        SCOPED_TRACE(hint);
        std::optional<CheckpointReadAhead> ahead;
        if (ids) ahead = read_checkpoints_ahead(lab.repo(), *ids);
        CheckpointMetadataMap metadata;
        const auto answer =
            load_agent_checkpoint_closure(lab.repo(), seeds, metadata, c.maximum, ahead ? &*ahead : nullptr);
        ASSERT_EQ(failure_of(answer), failure_of(reference));
        if (reference) {
          EXPECT_EQ(*answer, *reference);
        }
        EXPECT_EQ(metadata, reference_map);
      }
    }
  }
}

// A read-ahead holds what read whole, whatever its kind, and no more than
// it was allowed to read.
TEST(CheckpointClosure, ReadingAheadKeepsWhatReadWholeWithinItsBound) {
  Graph g;
  const id::ObjectId tree = g.lab.tree({{"f", g.lab.blob("x")}});
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "never stored");
  damage_object(g.repo(), g.left, Damage::Truncated, tree);
  std::vector<id::ObjectId> ids{g.root, g.left, g.merge, tree, missing};
  std::sort(ids.begin(), ids.end());
  const CheckpointReadAhead ahead = read_checkpoints_ahead(g.repo(), ids);
  EXPECT_EQ(ahead.size(), 3u);
  for (const id::ObjectId& id : {g.root, g.merge, tree}) {
    ASSERT_TRUE(ahead.contains(id)) << id.to_string();
    EXPECT_EQ(ahead.at(id).kind(), id.kind);
    EXPECT_EQ(ahead.at(id).canonical_payload(), must(g.repo().objects.read(id)).canonical_payload());
  }
  const CheckpointReadAhead first_two = read_checkpoints_ahead(g.repo(), ids, 2);
  EXPECT_LE(first_two.size(), 2u);
  for (const auto& [id, object] : first_two) EXPECT_TRUE(id == ids[0] || id == ids[1]) << id.to_string();
}

TEST(CheckpointVisibility, HistoryMakesItsCheckpointsAndTheirAncestorsVisible) {
  HistoryLab lab;
  const id::ObjectId elder = lab.checkpoint("elder");
  const auto b = lab.basics();
  const id::ObjectId started_on = lab.checkpoint("started on", {elder});
  const h::RunId run = lab.run(b.change, b.actor, started_on);
  lab.emit(h::RunStarted{run});
  const auto [result, completion] = ledger::test::candidate(lab, run, started_on, "result");
  const id::ObjectId attested = lab.checkpoint("attested", {started_on});
  lab.emit(h::EvidenceAttached{lab.evidence(b.actor, run, attested)});
  const id::ObjectId child_of_result = lab.checkpoint("child", {result});
  const id::ObjectId loose = lab.checkpoint("loose");
  const ledger::LedgerSnapshot snapshot = must(lab.replay());

  for (const id::ObjectId& visible : {b.base, started_on, elder, result, attested})
    EXPECT_TRUE(must(checkpoint_is_history_visible(lab.repo(), snapshot, visible))) << visible.to_string();
  for (const id::ObjectId& hidden : {child_of_result, loose})
    EXPECT_FALSE(must(checkpoint_is_history_visible(lab.repo(), snapshot, hidden))) << hidden.to_string();

  // Each question reads the closure afresh: a damaged ancestor fails it.
  lab.remove(elder);
  EXPECT_EQ(failure_of(checkpoint_is_history_visible(lab.repo(), snapshot, loose)), store_failure(lab.repo(), elder));
}

}  // namespace checkpoint_closure_test
}  // namespace
}  // namespace quorl::agent_query::test
