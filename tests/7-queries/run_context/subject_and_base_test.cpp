// The subject, its anchors and its base against canonical main, over
// in-memory data sets: lookups refused in their order, anchors gathered
// only from active declarations and bounded per class, and the base
// relation and transition count for each shape of the Checkpoint graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_context/base_state.hpp"
#include "run_context/run_context_lab.hpp"
#include "run_context/subject.hpp"

namespace quorl::run_context {
namespace {
namespace subject_and_base_test {

using test::checkpoint;
using test::event;
using test::failure_of;
using test::Lab;

TEST(RunContextSubject, LookupsFailInTheirOrder) {
  Lab lab;
  lab.add_run(1, 1);
  lab.add_run(2, 9);  // its Change is not in the data set
  const auto prospective = [](std::uint32_t change, std::uint32_t actor, std::uint32_t base) {
    return SubjectRequest{ProspectiveRun{test::change_id(change), test::actor_id(actor), checkpoint(base)}};
  };
  struct Case {
    SubjectRequest request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {SubjectRequest{test::run_id(7)}, "RUN_NOT_FOUND: Run " + test::run_id(7).to_string() + " does not exist"},
      {SubjectRequest{test::run_id(2)},
       "CHANGE_NOT_FOUND: Change " + test::change_id(9).to_string() + " does not exist"},
      {prospective(1, 5, 9), "ACTOR_NOT_FOUND: Actor " + test::actor_id(5).to_string() + " is not registered"},
      // Change and Actor exist; the base is no Checkpoint of the data set.
      {prospective(1, 1, 9), "OBJECT_NOT_FOUND: object " + checkpoint(9).to_string() + " does not exist"},
      {SubjectRequest{test::run_id(1)}, "ok"},
      {prospective(1, 1, 1), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(resolve_subject(lab.data, c.request)), c.expected);

  const RunContextSubject found = resolve_subject(lab.data, prospective(1, 1, 1)).value();
  EXPECT_EQ(found.kind, RunContextSubjectKind::ProspectiveRun);
  EXPECT_FALSE(found.run.has_value());
  EXPECT_EQ(found.change.change_id, test::change_id(1));
}

TEST(RunContextAnchors, OnlyActiveDeclarationsOfTheSubjectRunAddAnchors) {
  Lab lab;
  lab.add_run(1, 1);
  lab.add_run(2, 1);
  lab.add_intent(1, 1, {"Fix  Parser", "fix parser"}, {"src/**"}, {"t1"}, "edit");
  lab.add_intent(2, 1, {"released"}, {"released/**"}, {"gone"}, "other").status =
      ledger::IntentReservationStatus::Released;
  lab.add_intent(3, 2, {"someone else"}, {}, {"theirs"});  // another Run's
  lab.add_lease(1, 1, "b.c");
  lab.add_lease(2, 1, "expired.c").status = ledger::LeaseStatus::Expired;
  RunContextRequest request = test::request(test::run_id(1));
  request.targets = {"fix parser"};
  request.path_scopes = {test::scope("a/**"), test::scope("z.c")};
  request.tags = {"t0"};
  request.operation = "edit";

  const ContextAnchors anchors = context_anchors(lab.data, lab.subject(1), request).value();
  EXPECT_EQ(anchors.targets, (std::vector<std::string>{"Fix  Parser", "fix parser"}));
  // Two targets differing in case and spacing share one normalized form.
  EXPECT_EQ(anchors.normalized_targets, (std::vector<std::string>{"fix parser"}));
  // Exact scopes before prefix scopes, each kind by path bytes.
  EXPECT_EQ(anchors.path_scopes, (std::vector<lease::LeaseScope>{test::scope("b.c"), test::scope("z.c"),
                                                                  test::scope("a/**"), test::scope("src/**")}));
  EXPECT_EQ(anchors.tags, (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(anchors.operation, "edit");
  EXPECT_EQ(anchors.operation_count, 1u);

  // A different operation in the request leaves no operation anchor.
  request.operation = "review";
  const ContextAnchors two = context_anchors(lab.data, lab.subject(1), request).value();
  EXPECT_EQ(two.operation, std::nullopt);
  EXPECT_EQ(two.operation_count, 2u);

  // A prospective subject has the request's anchors only.
  const ContextAnchors prospective = context_anchors(lab.data, lab.subject(std::nullopt), request).value();
  EXPECT_EQ(prospective.targets, (std::vector<std::string>{"fix parser"}));
  EXPECT_EQ(prospective.tags, (std::vector<std::string>{"t0"}));
}

TEST(RunContextAnchors, EachClassHoldsAtMost256) {
  Lab lab;
  lab.add_run(1, 1);
  // 256 targets from the Run's reservations pass; the request's one more fails.
  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("t" + std::to_string(i));
  lab.add_intent(1, 1, many);
  RunContextRequest request = test::request(test::run_id(1));
  EXPECT_EQ(failure_of(context_anchors(lab.data, lab.subject(1), request)), "ok");
  request.targets = {"one more"};
  EXPECT_EQ(failure_of(context_anchors(lab.data, lab.subject(1), request)),
            "QUERY_LIMIT_EXCEEDED: query bound `run_context_targets` is 257, maximum 256");
  // A repeated value is one anchor.
  request.targets = {"t0"};
  EXPECT_EQ(failure_of(context_anchors(lab.data, lab.subject(1), request)), "ok");
}

TEST(RunContextAncestry, WalksTerminateAndSpendABoundedBudget) {
  // 4 -> 3 -> 2 -> 1, and 5 <-> 6 a cycle.
  const ParentMap parents = {{checkpoint(4), {checkpoint(3)}}, {checkpoint(3), {checkpoint(2)}},
                             {checkpoint(2), {checkpoint(1)}}, {checkpoint(5), {checkpoint(6)}},
                             {checkpoint(6), {checkpoint(5)}}};
  struct Case {
    std::uint32_t descendant;
    std::uint32_t ancestor;
    std::uint64_t maximum;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {4, 4, 0, "ok true"},   // itself, without a visit
      {4, 1, 3, "ok true"},   // 3, 2 visited; 1 found before it is counted
      {4, 1, 2, "ok true"},
      {4, 1, 1, "QUERY_BUDGET_EXCEEDED: query traversal visited 1 nodes, maximum 1"},
      {1, 4, 100, "ok false"},  // ancestors never lead down
      {9, 1, 100, "ok false"},  // not in the map
      {5, 1, 100, "ok false"},  // the cycle ends
  };
  for (const Case& c : cases) {
    const auto found = descends_from(parents, checkpoint(c.descendant), checkpoint(c.ancestor), c.maximum);
    const std::string got = found ? std::string("ok ") + (*found ? "true" : "false") : failure_of(found);
    EXPECT_EQ(got, c.expected) << c.descendant << " -> " << c.ancestor << " within " << c.maximum;
  }
}

TEST(RunContextBaseState, RelationAndTransitionsBehindForEachGraph) {
  // 1 <- 2 <- 3 (main), and 1 <- 4 (a sibling line), 3 <- 5 (ahead of main).
  Lab lab;
  lab.add_checkpoint(2, {checkpoint(1)});
  lab.add_checkpoint(3, {checkpoint(2)});
  lab.add_checkpoint(4, {checkpoint(1)});
  lab.add_checkpoint(5, {checkpoint(3)});
  const auto accept = [&](std::uint32_t target) {
    ledger::SelectionDecisionView view{.acceptance_event_id = event(700 + target),
                                       .selection_decision_id = std::nullopt,
                                       .accepted_at = {},
                                       .decision_actor_id = test::actor_id(1),
                                       .change_id = test::change_id(1),
                                       .selected_candidate_run_id = test::run_id(1),
                                       .target_checkpoint_id = checkpoint(target),
                                       .previous_main_event_id = std::nullopt,
                                       .observed_candidates = {},
                                       .evaluated_candidates = {},
                                       .criteria = {},
                                       .evidence = {},
                                       .rationales = {},
                                       .mutation = std::nullopt};
    lab.data.selections.push_back(view);
  };
  // Unborn first: no main, no acceptance.
  const RunBaseState unborn = base_state(lab.data, checkpoint(1)).value();
  EXPECT_EQ(unborn.relation, BaseStaleness::Unborn);
  EXPECT_EQ(unborn.main_checkpoint_id, std::nullopt);
  EXPECT_EQ(unborn.canonical_transitions_behind, std::nullopt);
  EXPECT_TRUE(unborn.classification.supporting_event_ids.empty());
  EXPECT_EQ(unborn.classification.supporting_object_ids, std::vector<id::ObjectId>{checkpoint(1)});

  // 2 was accepted twice; then 3.
  accept(2);
  accept(2);
  accept(3);
  lab.data.main_ref = ledger::CanonicalRefView{.name = "main",
                                               .update_event_id = event(703),
                                               .updated_at = {},
                                               .target_checkpoint_id = checkpoint(3),
                                               .accepted_change_id = test::change_id(1),
                                               .candidate_run_id = test::run_id(1),
                                               .decision_actor_id = test::actor_id(1)};
  struct Case {
    std::uint32_t base;
    BaseStaleness relation;
    std::optional<std::uint64_t> behind;
  };
  const std::vector<Case> cases = {
      {3, BaseStaleness::Current, 0},
      {2, BaseStaleness::AncestorOfMain, 1},  // from its latest acceptance
      {1, BaseStaleness::AncestorOfMain, std::nullopt},
      {5, BaseStaleness::DescendantOfMain, std::nullopt},
      {4, BaseStaleness::Diverged, std::nullopt},
  };
  for (const Case& c : cases) {
    const RunBaseState state = base_state(lab.data, checkpoint(c.base)).value();
    EXPECT_EQ(state.relation, c.relation) << c.base;
    EXPECT_EQ(state.canonical_transitions_behind, c.behind) << c.base;
    EXPECT_EQ(state.main_checkpoint_id, checkpoint(3));
    EXPECT_EQ(state.classification.supporting_event_ids, std::vector<id::ObjectId>{event(703)});
    EXPECT_EQ(state.classification.algorithm->name, "checkpoint_ancestry_staleness");
  }
}

}  // namespace subject_and_base_test
}  // namespace
}  // namespace quorl::run_context
