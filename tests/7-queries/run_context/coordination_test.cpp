// Overlapping Leases and Intent Reservations of other Runs: which match and
// why, the one shared limit over both kinds in (Run, ID, Leases first)
// order, the evaluation states, and the per-overlap list bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_context/coordination.hpp"
#include "run_context/run_context_lab.hpp"
#include "run_context/subject.hpp"

namespace quorl::run_context {
namespace {
namespace coordination_test {

using test::Lab;
using Reason = ledger::IntentOverlapReason;

// Turns plain strings into anchors and checks them against hand-made Leases and Intents. The
// helper works on a Lab of its own with a prospective subject, so the anchors depend on the
// strings passed and not on what a test has declared. A test then hands them to
// intent_overlap_reasons for a single Intent, or to coordination_context for a whole data set. The
// second call reads lab.data, so the records have to be added, and their status changed, before it
// runs.
ContextAnchors anchors(std::vector<std::string> targets, std::vector<std::string> scopes,
                       std::vector<std::string> tags, std::optional<std::string> operation = std::nullopt) {
  Lab lab;
  RunContextRequest request = test::request(ProspectiveRun{test::change_id(1), test::actor_id(1), test::checkpoint(1)});
  request.targets = std::move(targets);
  for (const std::string& s : scopes) request.path_scopes.push_back(test::scope(s));
  request.tags = std::move(tags);
  request.operation = std::move(operation);
  return context_anchors(lab.data, lab.subject(std::nullopt), request).value();
}

TEST(RunContextCoordination, IntentReasonsInCodeOrder) {
  Lab lab;
  struct Case {
    std::vector<std::string> targets, scopes, tags;
    std::string operation;
    std::vector<Reason> expected;
  };
  // The anchors stay fixed while the rows vary the Intent, so an expected list shows which of
  // target, path scope, tag and operation met its one counterpart here.
  const ContextAnchors a = anchors({"Parser"}, {"src/**"}, {"perf"}, "edit");
  const std::vector<Case> cases = {
      // Equal value: exact only, even though the normalized forms match too.
      {{"Parser"}, {}, {}, "other", {Reason::ExactTarget}},
      // Case and spacing differ: normalized only.
      {{"  parser "}, {}, {}, "other", {Reason::NormalizedTarget}},
      // A second target matching only when normalized adds its reason.
      {{"Parser", "PARSER"}, {}, {}, "other", {Reason::ExactTarget, Reason::NormalizedTarget}},
      {{}, {"src/a.c"}, {}, "other", {Reason::PathScope}},
      {{}, {}, {"perf"}, "edit", {Reason::Tag, Reason::SameOperation}},
      // The operation alone is no overlap.
      {{"unrelated"}, {"docs/**"}, {"x"}, "edit", {}},
  };
  std::uint32_t n = 1;
  for (const Case& c : cases) {
    // Run 2 is not added to this Lab, because the reasons come from the Intent and the anchors
    // alone. n has already moved on when the message is built, so a failure that prints 2 belongs
    // to the first row.
    const ledger::IntentReservationView& intent = lab.add_intent(n++, 2, c.targets, c.scopes, c.tags, c.operation);
    EXPECT_EQ(intent_overlap_reasons(intent, a), c.expected) << n;
  }
}

TEST(RunContextCoordination, OneSharedLimitOverBothKinds) {
  Lab lab;
  lab.add_run(1, 1);
  lab.add_run(2, 1);
  lab.add_intent(1, 2, {}, {"src/**"});
  lab.add_lease(1, 2, "src/a.c");
  lab.add_lease(2, 1, "src/b.c");                // the subject's own
  lab.add_lease(3, 2, "src/c.c").status = ledger::LeaseStatus::Released;
  lab.add_intent(2, 1, {}, {"src/**"});          // the subject's own
  const ContextAnchors a = anchors({}, {"src/**"}, {});

  // With Run 1 as subject, its own Lease 2 and Intent 2 drop out, and Lease 3 drops out as
  // released. Lease 1 and Intent 1 of Run 2 remain: two matches, of which the limit of 1 lets one
  // through.
  const Coordination one = coordination_context(lab.data, lab.subject(1), a, 1);
  EXPECT_EQ(one.context.total_matches, 2u);
  EXPECT_EQ(one.context.returned, 1u);
  EXPECT_TRUE(one.context.truncated);
  ASSERT_EQ(one.context.lease_overlaps.size(), 1u);  // the Lease comes first within its Run
  EXPECT_TRUE(one.context.intent_overlaps.empty());
  // The totals per kind are taken before the cut, so the Intent still counts although its list is
  // empty. The counters below report what was returned instead.
  EXPECT_EQ(one.context.lease_total_matches, 1u);
  EXPECT_EQ(one.context.intent_total_matches, 1u);
  EXPECT_EQ(one.counters.overlaps_returned, 1u);
  EXPECT_EQ(one.counters.intent_overlaps_returned, 0u);
  const RunLeaseOverlap& held = one.context.lease_overlaps.front();
  EXPECT_EQ(held.classification.supporting_event_ids, std::vector<id::ObjectId>{test::event(601)});
  EXPECT_EQ(held.classification.algorithm->name, "lease_scope_overlap_bounded");

  // For a prospective subject no Run is its own: the subject Run's declarations count.
  const Coordination all = coordination_context(lab.data, lab.subject(std::nullopt), a, 200);
  // Five records are declared and all lie under src. Only the released Lease 3 stays out, which
  // leaves Leases 1 and 2 and Intents 1 and 2.
  EXPECT_EQ(all.context.total_matches, 4u);
  EXPECT_FALSE(all.context.truncated);
  ASSERT_EQ(all.context.intent_overlaps.size(), 2u);
  // The Run decides before the ID: Intent 2 of Run 1 precedes Intent 1 of Run 2, although it was
  // added later.
  EXPECT_EQ(all.context.intent_overlaps.front().run_id, test::run_id(1));
}

TEST(RunContextCoordination, EvaluationStatesFollowTheAnchorClasses) {
  Lab lab;
  lab.add_run(2, 1);
  lab.add_intent(1, 2, {}, {}, {}, "edit");
  lab.add_lease(1, 2, "**");
  struct Case {
    ContextAnchors anchors;
    OverlapEvaluationState lease, intent;
    std::uint64_t matches;
  };
  // Leases have nothing to compare with an operation or a tag, so they need a path scope among the
  // anchors; Intents are evaluated for a tag as well. Zero therefore has two meanings here: not
  // evaluated in the first row, evaluated without a match for the Intent in the second. In the
  // third, the Lease on the whole repository matches x.c, while the Intent declares no scope,
  // which gives 1.
  const std::vector<Case> cases = {
      {anchors({}, {}, {}, "edit"), OverlapEvaluationState::NotEvaluated, OverlapEvaluationState::NotEvaluated, 0},
      {anchors({}, {}, {"t"}), OverlapEvaluationState::NotEvaluated, OverlapEvaluationState::Evaluated, 0},
      {anchors({}, {"x.c"}, {}), OverlapEvaluationState::Evaluated, OverlapEvaluationState::Evaluated, 1},
  };
  for (const Case& c : cases) {
    const Coordination got = coordination_context(lab.data, lab.subject(std::nullopt), c.anchors, 50);
    EXPECT_EQ(got.context.lease_state, c.lease);
    EXPECT_EQ(got.context.intent_state, c.intent);
    EXPECT_EQ(got.context.total_matches, c.matches);
  }
}

TEST(RunContextCoordination, OverlapListsAreCutAndCounted) {
  Lab lab;
  lab.add_run(2, 1);
  lab.add_lease(1, 2, "**");  // the whole repository overlaps every anchor
  std::vector<std::string> scopes, targets, tags;
  for (int i = 0; i < 20; ++i) scopes.push_back("f" + std::to_string(i) + ".c");
  for (int i = 0; i < 9; ++i) targets.push_back("t" + std::to_string(i));
  for (int i = 0; i < 17; ++i) tags.push_back("g" + std::to_string(i));
  // The lists sit around their bounds: 9 targets against 8, 8 scopes against 8, 17 tags against
  // 16. The Intent meets the anchors in t0 alone, since none of its scopes covers an f file and
  // the anchors carry no tags.
  lab.add_intent(1, 2, targets, {"a", "b", "c", "d", "e", "f", "g", "h"}, tags);
  const Coordination got = coordination_context(lab.data, lab.subject(std::nullopt), anchors({"t0"}, scopes, {}), 50);
  ASSERT_EQ(got.context.lease_overlaps.size(), 1u);
  const auto& matching = got.context.lease_overlaps.front().matching_scopes;
  EXPECT_EQ(matching.total, 20u);
  EXPECT_EQ(matching.returned, 16u);
  EXPECT_TRUE(matching.truncated);
  EXPECT_EQ(matching.items.size(), 16u);
  ASSERT_EQ(got.context.intent_overlaps.size(), 1u);
  const RunIntentOverlap& intent = got.context.intent_overlaps.front();
  // An Intent overlap lists what the Intent declared, not just what matched: 9 targets are counted
  // though t0 is the one in common.
  EXPECT_EQ(intent.targets.total, 9u);
  EXPECT_EQ(intent.targets.returned, 8u);
  EXPECT_TRUE(intent.targets.truncated);
  EXPECT_EQ(intent.path_scopes.total, 8u);  // exactly the bound: all of them
  EXPECT_FALSE(intent.path_scopes.truncated);
  EXPECT_EQ(intent.tags.returned, 16u);
  EXPECT_TRUE(intent.tags.truncated);
  EXPECT_EQ(intent.reasons, std::vector<Reason>{Reason::ExactTarget});
}

}  // namespace coordination_test
}  // namespace
}  // namespace quorl::run_context
