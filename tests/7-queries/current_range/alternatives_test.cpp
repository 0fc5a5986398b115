// The other attempts at an attributed Change: their kinds, order, the limit,
// what each projects and charges, and their labels.
#include "current_range/alternatives.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "current_range/current_range_lab.hpp"
#include "current_range/provenance.hpp"

namespace quorl::current_range {
namespace {
namespace alternatives_test {

using agent_query::test::must;
using test::Files;
using test::RoadLab;
namespace h = history;
using K = CurrentRangeAlternativeKind;
using A = AlternativeRangeAvailability;

// One accepted transition whose Change had twelve other Runs, made newest
// kind first so that the order cannot come from making order: three active,
// three completed without a Candidate, three Candidates (the first with one
// Evidence about its result), three failed.
struct CrowdedRoad {
  // `road` must be declared before `open`, whose initialiser uses it.
  RoadLab road{Files{{"f", "one\ntwo\n"}}};
  test::Transition open = road.open();
  std::vector<h::RunId> active, completed, candidates, failed;
  // Optional because the transition is accepted late in the constructor body, once the twelve
  // other Runs exist.
  std::optional<test::Transition> accepted;

  // Every attempt starts from the same base and belongs to the Change that is accepted later,
  // which is what makes it an alternative to the accepted Run.
  h::RunId start_run() {
    const h::RunId run = road.lab.run(open.change, road.actor, road.base);
    road.lab.emit(h::RunStarted{run});
    return run;
  }

  CrowdedRoad() {
    // These Runs get no terminal Event, so they stay active and have no result to project.
    for (int i = 0; i < 3; ++i) active.push_back(start_run());
    for (int i = 0; i < 3; ++i) {
      completed.push_back(start_run());
      road.lab.emit(h::RunCompleted{completed.back(), road.checkpoint({{"f", "one\nTWO\n"}}, {road.base})});
    }
    for (int i = 0; i < 3; ++i) {
      candidates.push_back(start_run());
      // The third line differs per Run, giving three distinct results, while the second line is
      // the same `TWO` that is accepted later.
      const id::ObjectId result = road.checkpoint({{"f", "one\nTWO\nthree" + std::to_string(i) + "\n"}}, {road.base});
      road.lab.emit(h::RunCompletedCandidate{candidates.back(), result});
      // One Candidate gets Evidence, so the list shows both Recorded and NoneRecorded among
      // results of the same kind.
      if (i == 0) road.lab.emit(h::EvidenceAttached{road.lab.evidence(road.actor, candidates.back(), result)});
    }
    for (int i = 0; i < 3; ++i) {
      failed.push_back(start_run());
      // No result Checkpoint is given, so neither a range nor Evidence can be looked up for a
      // failed Run.
      road.lab.emit(h::RunFailed{failed.back(), std::nullopt, std::string("tests failed")});
    }
    accepted = road.accept(open, {{"f", "one\nTWO\n"}});
    road.lab.store_events();
  }
};

TEST(CurrentRangeAlternatives, TwelveOtherRunsWithLimitEightListTheFirstEightByKindThenStart) {
  CrowdedRoad r;
  // The end of the line range is exclusive: {2, 3} selects the second line alone. The final 8 is
  // the limit on listed alternatives.
  const CurrentRangeProvenance p = must(project_current_range_provenance(
      r.road.repo(), CurrentRangeRequest{origin::LineSelector{2, 3}, "f", 1, 8}));
  ASSERT_TRUE(p.attribution.has_value());
  // The accepted Run is the attribution itself and is not counted among the twelve alternatives.
  EXPECT_EQ(p.attribution->selected_run.run_id, r.accepted->run);
  const CurrentRangeAlternatives& alts = p.alternatives;
  EXPECT_EQ(alts.total, 12u);
  EXPECT_EQ(alts.returned, 8u);
  EXPECT_TRUE(alts.truncated);
  struct Row {
    K kind;
    h::RunId run;
    A range;
    ExactResultEvidenceAvailability evidence;
    std::size_t labels;
  };
  // Failed attempts come first, then Candidates, then completed Runs. Three and three fill six of
  // the eight places, so two completed Runs fit, and the third and all active ones are cut.
  const std::vector<Row> rows{
      {K::FailedAttempt, r.failed[0], A::ResultCheckpointUnavailable,
       ExactResultEvidenceAvailability::ResultCheckpointUnavailable, 5},
      {K::FailedAttempt, r.failed[1], A::ResultCheckpointUnavailable,
       ExactResultEvidenceAvailability::ResultCheckpointUnavailable, 5},
      {K::FailedAttempt, r.failed[2], A::ResultCheckpointUnavailable,
       ExactResultEvidenceAvailability::ResultCheckpointUnavailable, 5},
      {K::UnselectedCandidate, r.candidates[0], A::Projected, ExactResultEvidenceAvailability::Recorded, 9},
      {K::UnselectedCandidate, r.candidates[1], A::Projected, ExactResultEvidenceAvailability::NoneRecorded, 9},
      {K::UnselectedCandidate, r.candidates[2], A::Projected, ExactResultEvidenceAvailability::NoneRecorded, 9},
      {K::CompletedNonCandidate, r.completed[0], A::Projected, ExactResultEvidenceAvailability::NoneRecorded, 5},
      {K::CompletedNonCandidate, r.completed[1], A::Projected, ExactResultEvidenceAvailability::NoneRecorded, 5},
  };
  ASSERT_EQ(alts.items.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const CurrentRangeAlternative& item = alts.items[i];
    EXPECT_EQ(item.kind, rows[i].kind);
    EXPECT_EQ(item.run.run_id, rows[i].run);
    EXPECT_EQ(item.range.availability, rows[i].range);
    EXPECT_EQ(item.exact_result_evidence.availability, rows[i].evidence);
    // Candidate details accompany unselected Candidates and are absent from the other kinds.
    EXPECT_EQ(item.candidate.has_value(), rows[i].kind == K::UnselectedCandidate);
    ASSERT_EQ(item.field_classifications.size(), rows[i].labels);
    // The label for `range` is expected last and has to repeat the classification held by the
    // range itself.
    EXPECT_EQ(item.field_classifications.back().field, "range");
    EXPECT_EQ(item.field_classifications.back().classification, item.range.classification);
    // Failed attempts have no origin, so these checks concern the five projected items.
    if (item.range.origin) {
      // The accepted second line stands, once and exactly, in each result.
      ASSERT_EQ(item.range.origin->segments.size(), 1u);
      EXPECT_EQ(item.range.origin->segments[0].outcome, origin::OriginOutcome::Exact);
      // `one\n` fills bytes 0 to 4, end exclusive, so `TWO\n` is {4, 8}. The differing third lines
      // come later and do not move it.
      EXPECT_EQ(item.range.origin->segments[0].origins.at(0).anchor.byte_range, (origin::OriginByteRange{4, 8}));
      EXPECT_EQ(item.range.classification.algorithm->name, "alternative_range_origin_v1");
    }
  }
  // Index 3 is the first Candidate, after the three failed Runs.
  EXPECT_EQ(alts.items[3].exact_result_evidence.evidence.size(), 1u);
  // One projection for the walk and one per listed attempt with a result;
  // the four left out spend nothing.
  EXPECT_EQ(p.usage.origin_projections, 6u);
  // Considered counts all twelve, before the limit is applied.
  EXPECT_EQ(p.usage.alternatives_considered, 12u);
  EXPECT_EQ(p.usage.alternatives_returned, 8u);
  EXPECT_EQ(p.usage.evidence_returned, 1u);
  EXPECT_EQ(p.usage.canonical_transitions_examined, 1u);
}

TEST(CurrentRangeAlternatives, TheLimitCutsTheListAndItsWork) {
  CrowdedRoad r;
  struct Row {
    std::uint16_t limit;
    std::uint16_t returned;
    bool truncated;
    std::uint64_t projections;
  };
  // Limit 1 lists one failed Run, so the walk is the sole projection. Limit 4 adds a Candidate,
  // making two. At 12 the six attempts with results give 1 + 6 = 7. A limit of 16 finds nothing
  // more, and meeting the total exactly is not truncation.
  for (const Row& row : std::vector<Row>{{1, 1, true, 1}, {4, 4, true, 2}, {12, 12, false, 7}, {16, 12, false, 7}}) {
    SCOPED_TRACE(row.limit);
    const CurrentRangeProvenance p = must(project_current_range_provenance(
        r.road.repo(), CurrentRangeRequest{origin::LineSelector{2, 3}, "f", 1, row.limit}));
    EXPECT_EQ(p.alternatives.total, 12u);
    EXPECT_EQ(p.alternatives.returned, row.returned);
    EXPECT_EQ(p.alternatives.truncated, row.truncated);
    EXPECT_EQ(p.usage.origin_projections, row.projections);
    // The reported bound is the fixed maximum, not the limit the request asked for.
    EXPECT_EQ(p.bounds.maximum_alternatives, 16u);
  }
}

// A hunk that only removes lines selects nothing: its single segment is
// unattributed, the walk stops at once, and no attempt is projected.
TEST(CurrentRangeAlternatives, AnEmptyAttributedRangeProjectsNoAlternative) {
  RoadLab road(Files{{"f", "gone\n"}});
  test::Transition t = road.open();
  const h::RunId other = road.lab.run(t.change, road.actor, road.base);
  road.lab.emit(h::RunStarted{other});
  // This attempt has a result that could be projected, so the empty selection is what keeps it
  // from being projected.
  road.lab.emit(h::RunCompletedCandidate{other, road.checkpoint({{"f", "kept\n"}}, {road.base})});
  // The accepted file is empty, so the hunk has removed bytes but no target bytes.
  road.accept(t, {{"f", ""}});
  road.lab.store_events();
  const CurrentRangeProvenance p =
      must(project_current_range_provenance(road.repo(), CurrentRangeRequest{origin::HunkSelector{0}, "f", 1, 8}));
  EXPECT_EQ(p.attribution_status, CurrentRangeAttributionStatus::LatestAcceptedTransition);
  ASSERT_TRUE(p.attribution.has_value());
  // The range is empty, with start equal to end, but the Change is still attributed.
  EXPECT_EQ(p.attribution->attributed_target_range, (origin::OriginByteRange{0, 0}));
  // The attempt is still listed, with the reason its range is absent.
  ASSERT_EQ(p.alternatives.items.size(), 1u);
  EXPECT_EQ(p.alternatives.items[0].range.availability, A::EmptySelectedRange);
  EXPECT_EQ(p.alternatives.items[0].range.origin, std::nullopt);
  EXPECT_EQ(p.alternatives.items[0].range.classification.algorithm->name, "empty_selected_hunk_range");
  // The walk's own projection is the only one charged.
  EXPECT_EQ(p.usage.origin_projections, 1u);
}

}  // namespace alternatives_test
}  // namespace
}  // namespace quorl::current_range
