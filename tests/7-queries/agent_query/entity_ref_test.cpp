// Entity references: their one total order (kind, then identifier, a path
// by Checkpoint then raw bytes) and equality; the Evidence and decision
// filters, one list at a time and together.
#include "agent_query/entity_ref.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorl::agent_query {
namespace {
namespace entity_ref_test {

// Checks that references sort, compare and name themselves as one ordered set, and that the two
// selection predicates agree with tables of expected answers. Small helpers turn a seed string
// into an identifier, so the same kind and seed give an equal identifier in a view, a selector and
// an expectation. The ordering test compares a list sorted by hand pair by pair, then sorts a
// shuffled copy of it. The filter tests build a view from fixed seeds and run each row's selector
// against it. The tests share no state.
id::ObjectId oid(id::ObjectKind kind, const std::string& seed) { return id::ObjectId::for_payload(kind, seed); }
template <class Typed>
Typed typed(id::ObjectKind kind, const std::string& seed) {
  // Only the digest goes into the typed identifier; the kind is dropped here. The compiler can't
  // tell a mismatched pair, so the caller must pass the kind that belongs to `Typed`.
  return Typed::from_digest(oid(kind, seed).digest);
}
history::ActorId actor(const std::string& s) { return typed<history::ActorId>(id::ObjectKind::Actor, s); }
history::ChangeId change(const std::string& s) { return typed<history::ChangeId>(id::ObjectKind::Change, s); }
history::RunId run(const std::string& s) { return typed<history::RunId>(id::ObjectKind::Run, s); }

// Two identifiers of `kind`, the smaller first.
std::pair<id::ObjectId, id::ObjectId> two(id::ObjectKind kind) {
  const id::ObjectId a = oid(kind, "one"), b = oid(kind, "two");
  // Which seed gives the smaller digest can't be read from its text, so the pair is ordered here.
  // std::min and std::max return references to the locals, which the pair copies before they go
  // out of scope.
  return {std::min(a, b), std::max(a, b)};
}

TEST(AgentEntityRef, OneTotalOrder) {
  const auto [low_run, high_run] = two(id::ObjectKind::Run);
  const auto [low_cp, high_cp] = two(id::ObjectKind::Checkpoint);
  const auto [low_actor, high_actor] = two(id::ObjectKind::Actor);
  // Both Run identifiers have the same kind, so the order that `two` found is that of their
  // digests, and it carries over to the typed form.
  auto run_id = [](const id::ObjectId& o) { return history::RunId::from_digest(o.digest); };
  // Ascending; the actor with the greater digest still sorts before any change.
  const std::vector<AgentEntityRef> ascending = {
      ActorRef{history::ActorId::from_digest(low_actor.digest)},
      ActorRef{history::ActorId::from_digest(high_actor.digest)},
      ChangeRef{change("c")},
      RunRef{run_id(low_run)},
      RunRef{run_id(high_run)},
      CheckpointRef{low_cp},
      EventRef{oid(id::ObjectKind::Event, "e")},
      CandidateRef{run_id(low_run)},
      EvidenceRef{typed<evidence::EvidenceId>(id::ObjectKind::Evidence, "v")},
      DecisionRef{oid(id::ObjectKind::Event, "d")},
      PathRef{low_cp, "a"},
      PathRef{low_cp, "a/b"},
      PathRef{low_cp, "b"},
      PathRef{low_cp, "b\xff"},
      PathRef{low_cp, "\xc3("},  // not UTF-8: compared by its bytes
      PathRef{high_cp, ""},
      CanonicalMainRef{oid(id::ObjectKind::Event, "m")},
  };
  // All 17 × 17 pairs are compared, so each pair is tried in both directions and each element
  // against itself. For i = 15 and j = 14 the answer must be greater: the empty path of the higher
  // Checkpoint follows every path of the lower one, because the Checkpoint is compared first.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << ascending[i].entity() << " " << i << " vs " << j;
  }
  // No two entries are equal, so only one sorted order exists and it must be the list above. The
  // generator has a fixed seed, which keeps a failure repeatable.
  std::vector<AgentEntityRef> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ascending);

  // The same Run as a Run and as a Candidate: two references.
  EXPECT_NE(AgentEntityRef(RunRef{run("r")}), AgentEntityRef(CandidateRef{run("r")}));
  // The path is compared by its content, whichever way the string was built.
  EXPECT_EQ(AgentEntityRef(PathRef{low_cp, "a"}), AgentEntityRef(PathRef{low_cp, std::string("a")}));
  EXPECT_NE(AgentEntityRef(PathRef{low_cp, "a"}), AgentEntityRef(PathRef{high_cp, "a"}));
  // One digest under two kinds names two objects.
  EXPECT_NE(AgentEntityRef(EventRef{low_cp}), AgentEntityRef(EventRef{id::ObjectId{id::ObjectKind::Event, low_cp.digest}}));

  // Names stand in the order of the codes, so one index checks both. The Checkpoint is
  // ascending[5] but fourth in `one_each`, so its name must be "checkpoint" and its code 3. A kind
  // inserted in the middle would shift the later codes and fail here.
  const std::vector<std::string> names = {"actor",     "change",   "run",      "checkpoint", "event",
                                          "candidate", "evidence", "decision", "path",       "canonical_main"};
  const std::vector<AgentEntityRef> one_each = {ascending[0], ascending[2],  ascending[3],  ascending[5],
                                                ascending[6], ascending[7],  ascending[8],  ascending[9],
                                                ascending[10], ascending[16]};
  for (std::size_t i = 0; i < one_each.size(); ++i) {
    EXPECT_EQ(one_each[i].entity(), names[i]);
    EXPECT_EQ(one_each[i].code(), i);
  }
}

// Only the result varies. Everything else comes from fixed seeds, and a row that is meant to match
// has to repeat them exactly: "producer", "c", "r", "cp" and type "test".
ledger::EvidenceView evidence_view(const std::string& result) {
  return ledger::EvidenceView{typed<evidence::EvidenceId>(id::ObjectKind::Evidence, "v"),
                              actor("producer"),
                              change("c"),
                              run("r"),
                              oid(id::ObjectKind::Checkpoint, "cp"),
                              "test",
                              result,
                              {},
                              {},
                              {},
                              oid(id::ObjectKind::Event, "attached")};
}

TEST(AgentSelectionPredicates, EvidenceFilters) {
  const ledger::EvidenceView pass = evidence_view("pass");
  struct Row {
    std::string name;
    EvidenceSelectorV1 selector;
    std::string result;
    bool selected;
  };
  // An empty list sets no condition, the entries of one list are alternatives, and every list that
  // isn't empty has to match. With producer and result right but type "lint" against the view's
  // "test", the Evidence is not selected.
  const std::vector<Row> rows = {
      {"no lists", {}, "pass", true},
      {"results pass", {.results = {"pass"}}, "pass", true},
      {"results pass, byte for byte", {.results = {"pass"}}, "Pass", false},
      {"one of several results", {.results = {"fail", "pass"}}, "pass", true},
      {"another Run", {.run_ids = {run("other")}}, "pass", false},
      {"the Run among others", {.run_ids = {run("other"), run("r")}}, "pass", true},
      {"its Checkpoint", {.checkpoint_ids = {oid(id::ObjectKind::Checkpoint, "cp")}}, "pass", true},
      {"its Checkpoint's digest as another kind", {.checkpoint_ids = {id::ObjectId{id::ObjectKind::Tree,
                                                                                     oid(id::ObjectKind::Checkpoint, "cp").digest}}},
       "pass", false},
      {"every list matching", {.evidence_ids = {pass.evidence_id}, .producer_actor_ids = {actor("producer")},
        .change_ids = {change("c")}, .run_ids = {run("r")}, .checkpoint_ids = {pass.checkpoint_id},
        .evidence_types = {"test"}, .results = {"pass"}}, "pass", true},
      {"every list matching but the type", {.producer_actor_ids = {actor("producer")}, .evidence_types = {"lint"},
        .results = {"pass"}}, "pass", false},
      {"another producer", {.producer_actor_ids = {actor("someone")}}, "pass", false},
      {"another Change", {.change_ids = {change("d")}}, "pass", false},
  };
  // The view is built anew with the row's result; its identifiers still equal those of `pass`,
  // since they come from the same seeds.
  for (const Row& row : rows) EXPECT_EQ(evidence_selected(row.selector, evidence_view(row.result)), row.selected) << row.name;
}

TEST(AgentSelectionPredicates, DecisionFilters) {
  const id::ObjectId acceptance = oid(id::ObjectKind::Event, "accepted");
  // Only the acceptance, the decider, the Change, the chosen Run and the target Checkpoint are
  // filled in. The fields left as empty braces play no part in the rows below.
  const ledger::SelectionDecisionView view{acceptance, {}, {}, actor("decider"), change("c"), run("chosen"),
                                           oid(id::ObjectKind::Checkpoint, "target"), {}, {}, {}, {}, {}, {}, {}};
  struct Row {
    std::string name;
    DecisionSelectorV1 selector;
    bool selected;
  };
  // One matching list is not enough: the row with the right Change and another decider expects
  // false.
  const std::vector<Row> rows = {
      {"no lists", {}, true},
      {"the selected Candidate's Run", {.candidate_run_ids = {run("chosen")}}, true},
      {"another Candidate's Run", {.candidate_run_ids = {run("other")}}, false},
      {"its acceptance", {.acceptance_event_ids = {acceptance}}, true},
      {"another acceptance", {.acceptance_event_ids = {oid(id::ObjectKind::Event, "x")}}, false},
      {"its Change, another decider", {.change_ids = {change("c")}, .decision_actor_ids = {actor("other")}}, false},
      {"every list matching", {.acceptance_event_ids = {acceptance}, .change_ids = {change("c")},
        .candidate_run_ids = {run("chosen")}, .decision_actor_ids = {actor("decider")}}, true},
  };
  for (const Row& row : rows) EXPECT_EQ(decision_selected(row.selector, view), row.selected) << row.name;
}

}  // namespace entity_ref_test
}  // namespace
}  // namespace quorl::agent_query
