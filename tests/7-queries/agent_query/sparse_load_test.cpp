// The sparse load: only what a query of exact Runs, Events or one path
// reads, over a history of every record family; its orders, what it leaves
// out, the visibility a cursor demands of a named Checkpoint, and the
// record of what the bounded load read.
#include "agent_query/sparse_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/replay.hpp"

namespace quorl::agent_query::test {
namespace {
namespace sparse_load_test {

using ledger::test::Emit;
using ledger::test::HistoryLab;
namespace h = quorl::history;

// The full history, then two Runs `late` < `early` by ID started at one
// instant, and `loose`, a stored Checkpoint nothing names.
struct Scene {
  // Members initialise in declaration order, and the initialisers below all use `lab`. It must
  // stay first, and `f` and `instant` must precede the Runs, because start() reads both.
  HistoryLab lab;
  ledger::test::FullHistory f = ledger::test::build_full_history(lab);
  // Read once, before either Run exists, so that both Starts can carry the very same time.
  history::Timestamp instant = lab.peek_time();
  h::RunId one = start();
  h::RunId two = start();
  id::ObjectId loose = lab.checkpoint("loose");

  // The body runs after all member initialisers, so this stores the Events they emitted. A test
  // that adds to the lab afterwards has to store again, as APathAtACheckpoint does.
  Scene() { lab.store_events(); }
  h::RunId start() {
    const h::RunId run = lab.run(f.open_change, f.b.actor, f.r1_result);
    // The explicit time makes the two Starts tie, which leaves the Run ID to decide their order in
    // a result.
    lab.emit(h::RunStarted{run}, Emit().when(instant));
    return run;
  }
  const repository::Repository& repo() const { return lab.repo(); }
  // The digest covers the causal closure of the cut, that is the named Events and their ancestors,
  // and not just the IDs in `cut`.
  std::string fingerprint(const std::vector<id::ObjectId>& cut) {
    return ledger::event_set_fingerprint(ledger::causal_closure(lab.events(), cut).value());
  }
  // The last pair is a fixed value, so a test can tell that a load hands back the caller's
  // snapshot whole instead of building its own.
  AgentQuerySnapshot cut_at(const std::vector<id::ObjectId>& cut) { return {cut, fingerprint(cut), {11, 12}}; }
};

// Keeps order and repeats as they are, so comparing the result checks sorting and deduplication
// too.
std::vector<h::RunId> run_ids(const std::vector<ledger::RunView>& views) {
  std::vector<h::RunId> out;
  for (const ledger::RunView& v : views) out.push_back(v.run_id);
  return out;
}

TEST(SparseLoad, NamedRunsWithTheirCandidatesAndExactResultEvidence) {
  Scene s;
  const auto& f = s.f;
  // A well-formed Run ID made from a payload that no Run in the scene has, so it names nothing.
  const h::RunId missing = h::RunId::from_digest(id::ObjectId::for_payload(id::ObjectKind::Run, "none").digest);
  // Seven names, deliberately out of order: r2 appears twice and one is missing, so five Runs are
  // expected back.
  const AgentQueryData data = must(load_agent_query_data_sparse(
      s.repo(), std::nullopt, SparseRuns{{s.two, f.failed_run, missing, f.r2, f.b.run, f.r2, s.one}}));
  // The tie at `instant` is broken by ID. Taking min and max avoids assuming that the Run made
  // first has the smaller one.
  const std::vector<h::RunId> same_instant = {std::min(s.one, s.two), std::max(s.one, s.two)};
  EXPECT_EQ(run_ids(data.runs),
            (std::vector<h::RunId>{f.b.run, f.r2, f.failed_run, same_instant[0], same_instant[1]}));
  std::vector<h::RunId> candidates;
  for (const ledger::CandidateView& c : data.candidates) candidates.push_back(c.run_id);
  // The failed Run and the two that merely started have no Candidate, so two of the five Runs
  // contribute one.
  EXPECT_EQ(candidates, (std::vector<h::RunId>{f.b.run, f.r2}));
  // Only the Evidence on r2's result: not the one about its base.
  ASSERT_EQ(data.evidence.size(), 1u);
  EXPECT_EQ(data.evidence[0].evidence_id, f.about_result);
  // Every other record family stays empty although the full history holds more: a Run query must
  // not drag in the Actors, Changes or Events its Runs refer to.
  EXPECT_TRUE(data.actors.empty() && data.changes.empty() && data.events.empty() && data.checkpoints.empty() &&
              data.selections.empty() && data.leases.empty() && data.intents.empty() && data.captures.empty() &&
              data.integrations.empty() && data.relations.empty());
  ASSERT_TRUE(data.history_validation);
  // Five Runs, two Candidates and one Evidence make eight. The repeated and the missing name add
  // nothing to the count.
  EXPECT_EQ(data.history_validation->projected_records, 5u + 2u + 1u);
  // The graph counters cover the whole history, however few records were projected from it.
  EXPECT_EQ(data.history_validation->current_graph_events, s.lab.events().size());
  EXPECT_EQ(data.retained_event_count, s.lab.events().size());
  // Canonical main: the reference alone.
  ASSERT_TRUE(data.main_ref);
  EXPECT_EQ(data.main_ref->target_checkpoint_id, f.r1_result);
  EXPECT_EQ(data.canonical_main, (ledger::CanonicalMainSnapshot{data.main_ref, {}, {}}));

  // Asking for nothing but an unknown Run succeeds with empty lists. The validation record is
  // still present and reports zero projected records.
  const AgentQueryData none = must(load_agent_query_data_sparse(s.repo(), std::nullopt, SparseRuns{{missing}}));
  EXPECT_TRUE(none.runs.empty() && none.candidates.empty() && none.evidence.empty());
  ASSERT_TRUE(none.history_validation);
  EXPECT_EQ(none.history_validation->projected_records, 0u);
}

TEST(SparseLoad, NamedEventsInCausalOrderWithinTheCut) {
  Scene s;
  const auto& f = s.f;
  const id::ObjectId unknown = id::ObjectId::for_payload(id::ObjectKind::Event, "never written");
  // Five names for three known Events: the tag is listed first and again last, and one ID was
  // never written.
  const SparseEvents named{{f.tag_event, f.b.registration, f.selection, unknown, f.tag_event}};
  const AgentQueryData all = must(load_agent_query_data_sparse(s.repo(), std::nullopt, named));
  std::vector<id::ObjectId> ids;
  for (const ledger::EventView& v : all.events) ids.push_back(v.event_id);
  // The tag was requested first but comes last, so the order follows causality and not the
  // request.
  EXPECT_EQ(ids, (std::vector<id::ObjectId>{f.b.registration, f.selection, f.tag_event}));
  EXPECT_EQ(all.history_validation->projected_records, 3u);

  // Under a cut at the selection, the later Tag Event is absent; the clock
  // is not read and every Event is still counted as retained.
  const AgentQuerySnapshot cut = s.cut_at({f.selection});
  const AgentQueryData early = must(load_agent_query_data_sparse(s.repo(), cut, named));
  ids.clear();
  for (const ledger::EventView& v : early.events) ids.push_back(v.event_id);
  EXPECT_EQ(ids, (std::vector<id::ObjectId>{f.b.registration, f.selection}));
  EXPECT_EQ(early.snapshot, cut);
  EXPECT_EQ(early.retained_event_count, s.lab.events().size());
  // Replay stops at the cut: at least the Tag Event lies outside its closure, so fewer Events are
  // replayed than are retained.
  EXPECT_LT(early.history_validation->replayed_events, s.lab.events().size());
}

TEST(SparseLoad, APathAtACheckpoint) {
  Scene s;
  const id::ObjectId tree = s.lab.tree({{"f", s.lab.blob("x")}});
  s.lab.store_events();
  // Cut at the frontier of everything stored, so a Checkpoint that stays invisible under it is one
  // the history does not reach, not one that is merely too recent.
  const AgentQuerySnapshot now = s.cut_at(s.lab.frontier());

  // Without a cursor, being stored is enough: the Checkpoint loads even though no record names it.
  const AgentQueryData loose = must(load_agent_query_data_sparse(s.repo(), std::nullopt, SparsePathAtCheckpoint{s.loose}));
  ASSERT_EQ(loose.checkpoints.size(), 1u);
  const object::Object stored = s.repo().objects.read(s.loose).value();
  // Fields left unset here keep their defaults, so the whole-view comparison also shows that the
  // load fills in nothing beyond parents, ID and root Tree.
  AgentCheckpointQueryView expected;
  expected.parents = stored.get<object::Checkpoint>()->parents();
  expected.checkpoint_id = s.loose;
  expected.root_tree_id = stored.get<object::Checkpoint>()->root();
  EXPECT_EQ(loose.checkpoints[0], expected);
  EXPECT_EQ(loose.history_validation->projected_records, 1u);

  // With a cursor the Checkpoint must be reachable from the cut. The base is, and the view says
  // so, but its associated Runs are not collected.
  const AgentQueryData visible = must(load_agent_query_data_sparse(s.repo(), now, SparsePathAtCheckpoint{s.f.b.base}));
  ASSERT_EQ(visible.checkpoints.size(), 1u);
  EXPECT_TRUE(visible.checkpoints[0].history_visible);
  EXPECT_TRUE(visible.checkpoints[0].associated_run_ids.empty());

  struct Row {
    std::string name;
    std::optional<AgentQuerySnapshot> cut;
    id::ObjectId checkpoint;
    std::string failure;
  };
  // The first row reuses the ID that loaded above without a cursor; under one it is reported as
  // not existing. The Tree shows that the stored type is checked, and the last row takes its
  // expected text from the store itself.
  const std::vector<Row> rows = {
      {"a stored Checkpoint no record reaches, under a cursor", now, s.loose,
       "OBJECT_NOT_FOUND: object " + s.loose.to_string() + " does not exist"},
      {"a Tree", std::nullopt, tree,
       "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected checkpoint"},
      {"nothing stored", std::nullopt, id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "none"),
       store_failure(s.repo(), id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "none"))},
  };
  for (const Row& row : rows)
    EXPECT_EQ(failure_of(load_agent_query_data_sparse(s.repo(), row.cut, SparsePathAtCheckpoint{row.checkpoint})),
              row.failure)
        << row.name;
}

TEST(SparseLoad, PathsOnMainAndOfARun) {
  Scene s;
  const AgentQueryData main = must(load_agent_query_data_sparse(s.repo(), std::nullopt, SparsePathOnMain{}));
  EXPECT_TRUE(main.main_ref);
  // The `main` reference is not counted as a projected record, so this load reports none.
  EXPECT_EQ(main.history_validation->projected_records, 0u);
  const AgentQueryData of_run = must(load_agent_query_data_sparse(s.repo(), std::nullopt, SparsePathOfRun{s.f.r2}));
  EXPECT_EQ(run_ids(of_run.runs), std::vector<h::RunId>{s.f.r2});
  // r2 has a Candidate, as the first test shows, but a path query leaves it out where SparseRuns
  // would return it.
  EXPECT_TRUE(of_run.candidates.empty());
  const h::RunId missing = h::RunId::from_digest(id::ObjectId::for_payload(id::ObjectKind::Run, "none").digest);
  EXPECT_TRUE(must(load_agent_query_data_sparse(s.repo(), std::nullopt, SparsePathOfRun{missing})).runs.empty());

  // An unborn `main` loads, without a reference.
  HistoryLab unborn;
  unborn.basics();
  unborn.store_events();
  const AgentQueryData none = must(load_agent_query_data_sparse(unborn.repo(), std::nullopt, SparsePathOnMain{}));
  EXPECT_FALSE(none.main_ref);
  EXPECT_FALSE(none.canonical_main.canonical_ref);
}

TEST(SparseLoad, TheFormatBeforeTheLockAndTheBoundedLoadsRefusals) {
  Road road;
  // These rows must come before the lock is taken below, or each load would fail on the lock
  // instead of on its cut.
  for (const CutRow& row : cut_rows(road))
    EXPECT_EQ(failure_of(load_agent_query_data_sparse(road.repo(), AgentQuerySnapshot{row.cut, row.fingerprint, {}},
                                                      SparsePathOnMain{})),
              row.failure)
        << row.name;
  const std::uint64_t n = road.lab.events().size();
  // The Event bound is set one below the actual count, so the load is refused, and the message
  // gives both the count and the maximum.
  EXPECT_EQ(failure_of(load_agent_query_data_sparse(road.repo(), std::nullopt, SparsePathOnMain{}, {n - 1, 1'000'000})),
            "QUERY_LIMIT_EXCEEDED: query bound `query_v2_graph_events` is " + std::to_string(n) + ", maximum " +
                std::to_string(n - 1));
  // `held` lives to the end of the test. The expected failure comes from making the competing lock
  // request directly, so its wording is not repeated here.
  const ledger::HistoryLock held = must(ledger::lock_repository_control_with(road.repo(), true));
  EXPECT_EQ(failure_of(load_agent_query_data_sparse(road.repo(), std::nullopt, SparsePathOnMain{})),
            failure_of(ledger::lock_repository_control_with(road.repo(), false)));
  // The lock is still held, yet the format failure is the one reported. That proves the format is
  // checked before the lock is tried.
  road.lab.set_format(1);
  EXPECT_EQ(failure_of(load_agent_query_data_sparse(road.repo(), std::nullopt, SparsePathOnMain{})),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 1 must be upgraded to format 2 before history operations "
            "can be used");
}

}  // namespace sparse_load_test
}  // namespace
}  // namespace quorl::agent_query::test
