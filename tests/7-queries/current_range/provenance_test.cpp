// The current-range backtrace over stored roads of accepted transitions:
// where it stops, what it carries back, what it charges, and how it fails.
#include "current_range/provenance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "current_range/current_range_lab.hpp"

namespace quorl::current_range {
namespace {
namespace provenance_test {

using agent_query::test::failure_of;
using agent_query::test::must;
using test::Files;
using test::RoadLab;

// Takes the limit before the version, while the braces below fill the struct with the version
// first. Both parameters are 16-bit integers, so swapped arguments still compile: `request(s, "f",
// 8, 2)` means limit 8, version 2.
CurrentRangeRequest request(origin::OriginSelector selector, std::string path = "f", std::uint16_t limit = 8,
                            std::uint16_t version = 1) {
  return CurrentRangeRequest{selector, std::move(path), version, limit};
}

// base "l1 l2 l3 l4"; T1 rewrites line 2 (legacy acceptance), T2 line 3,
// T3 only adds "g", T4 rewrites line 4 through a Selection Decision.
struct FourRoad {
  RoadLab road{Files{{"f", "l1\nl2\nl3\nl4\n"}}};
  test::Transition t1 = road.transition({{"f", "l1\nL2\nl3\nl4\n"}});
  test::Transition t2 = road.transition({{"f", "l1\nL2\nL3\nl4\n"}});
  // "f" is the same before and after this transition, so a walk for "f" counts it as examined but
  // spends no origin projection on it.
  test::Transition t3 = road.transition({{"f", "l1\nL2\nL3\nl4\n"}, {"g", "other\n"}});
  test::Transition t4 = road.transition({{"f", "l1\nL2\nL3\nL4\n"}, {"g", "other\n"}}, false);
  // The constructor body runs after all member initializers, so the events of all four transitions
  // have been emitted by the time they are stored.
  FourRoad() { road.lab.store_events(); }
};

TEST(CurrentRange, BacktraceStopsAtTheTransitionThatLastChangedTheRange) {
  FourRoad r;
  struct Row {
    std::string name;
    origin::OriginSelector selector;
    CurrentRangeAttributionStatus status;
    std::optional<test::Transition> at;  // none: unavailable
    // This and `target` are only fillers in the row without an attribution, whose checks end
    // before either is read.
    CurrentRangeTransitionBasis basis;
    origin::OriginByteRange target;
    std::uint64_t examined;
    std::uint64_t projections;
  };
  using S = CurrentRangeAttributionStatus;
  using B = CurrentRangeTransitionBasis;
  const std::vector<Row> rows{
      {"changed by the latest transition", origin::LineSelector{4, 5}, S::LatestAcceptedTransition, r.t4,
       B::PreviousMain, {9, 12}, 1, 1},
      {"carried through an unchanged path and a change elsewhere", origin::LineSelector{3, 4},
       S::LatestAcceptedTransition, r.t2, B::PreviousMain, {6, 9}, 3, 2},
      {"the first transition starts from its Run's base", origin::LineSelector{2, 3}, S::LatestAcceptedTransition,
       r.t1, B::InitialRunBase, {3, 6}, 4, 3},
      {"bytes over two lines stop where either changed", origin::ByteSelector{3, 9}, S::LatestAcceptedTransition,
       r.t2, B::PreviousMain, {3, 9}, 3, 2},
      {"the latest transition's only hunk", origin::HunkSelector{0}, S::LatestAcceptedTransition, r.t4,
       B::PreviousMain, {0, 12}, 1, 1},
      {"never changed: predates the first transition", origin::LineSelector{1, 2}, S::Unavailable, std::nullopt,
       B::PreviousMain, {}, 4, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CurrentRangeProvenance p = must(project_current_range_provenance(r.road.repo(), request(row.selector)));
    EXPECT_EQ(p.attribution_status, row.status);
    EXPECT_EQ(p.usage.canonical_transitions_examined, row.examined);
    EXPECT_EQ(p.usage.origin_projections, row.projections);
    // The answer reports `main` as it stands now, so this is T4's acceptance in each row, however
    // far back the walk went.
    EXPECT_EQ(p.current_main.update_event_id, r.t4.acceptance);
    EXPECT_EQ(p.bounds, kCurrentRangeBounds);
    // With no attribution the document holds two labels instead of four, and "range_attribution"
    // sits at index 1, marked Missing, rather than at index 2. The `continue` is needed because
    // the checks below dereference both `p.attribution` and `row.at`.
    if (!row.at) {
      EXPECT_EQ(p.attribution, std::nullopt);
      EXPECT_EQ(p.attribution_unavailable_reason,
                CurrentRangeAttributionUnavailableReason::PredatesFirstAcceptedTransition);
      EXPECT_EQ(p.alternatives, CurrentRangeAlternatives{});
      ASSERT_EQ(p.field_classifications.size(), 2u);
      EXPECT_EQ(p.field_classifications[1].field, "range_attribution");
      EXPECT_EQ(p.field_classifications[1].classification.authority, agent_query::AuthorityClass::Missing);
      continue;
    }
    ASSERT_TRUE(p.attribution.has_value());
    EXPECT_EQ(p.attribution_unavailable_reason, std::nullopt);
    const CurrentRangeAcceptedAttribution& a = *p.attribution;
    EXPECT_EQ(a.decision.acceptance_event_id, row.at->acceptance);
    EXPECT_EQ(a.change.change_id, row.at->change);
    EXPECT_EQ(a.selected_run.run_id, row.at->run);
    EXPECT_EQ(a.selected_candidate.run_id, row.at->run);
    EXPECT_EQ(a.before_checkpoint_id, row.at->before);
    EXPECT_EQ(a.after_checkpoint_id, row.at->after);
    // T1 has no earlier acceptance to start from, so its before Checkpoint is its Run's base; the
    // later transitions start from the `main` that the previous acceptance left.
    EXPECT_EQ(a.transition_basis, row.basis);
    EXPECT_EQ(a.attributed_target_range, row.target);
    EXPECT_EQ(a.transition_origin.before_checkpoint_id, row.at->before);
    // Finding no evidence is itself an answer: it still names the Checkpoint that was looked up,
    // the one the transition produced.
    EXPECT_EQ(a.exact_result_evidence.availability, ExactResultEvidenceAvailability::NoneRecorded);
    EXPECT_EQ(a.exact_result_evidence.checkpoint_id, row.at->after);
    // A decision recorded without a Selection Decision adds seven labels.
    const bool legacy = !a.decision.selection_decision_id.has_value();
    // T4 is the only transition accepted through a Selection Decision, so a missing decision id
    // must coincide with an acceptance other than T4's.
    EXPECT_EQ(legacy, row.at->acceptance != r.t4.acceptance);
    EXPECT_EQ(a.field_classifications.size(), legacy ? 19u : 12u);
    ASSERT_EQ(p.field_classifications.size(), 4u);
    EXPECT_EQ(p.field_classifications[2].classification.algorithm->name, "canonical_range_backtrace_v1");
    // Each transition has a Change of its own with a single Run, so there is no other candidate of
    // the same Change to list.
    EXPECT_EQ(p.alternatives.total, 0u);
  }
}

TEST(CurrentRange, RequestChecksComeFirstInTheirOrder) {
  FourRoad r;
  struct Row {
    std::string name;
    CurrentRangeRequest request;
    std::string failure;
  };
  // The first row breaks two rules at once and must report the version, which shows that the
  // version is checked before the path. The limits 0 and 17 lie just outside the accepted range, 1
  // and 16 on its ends. The last row passes the version and limit checks and fails only when the
  // path is looked up in the Checkpoint of `main`.
  const std::vector<Row> rows{
      {"version 2, even with a bad path", request(origin::LineSelector{1, 2}, "/abs", 8, 2),
       "UNSUPPORTED_QUERY_VERSION: query language version 2 is unsupported; current version is 1"},
      {"limit 0", request(origin::LineSelector{1, 2}, "f", 0),
       "QUERY_LIMIT_EXCEEDED: query bound `current_range_alternatives` is 0, maximum 16"},
      {"limit 17", request(origin::LineSelector{1, 2}, "f", 17),
       "QUERY_LIMIT_EXCEEDED: query bound `current_range_alternatives` is 17, maximum 16"},
      {"limit 1", request(origin::LineSelector{1, 2}, "f", 1), "ok"},
      {"limit 16", request(origin::LineSelector{1, 2}, "f", 16), "ok"},
      {"a path main does not hold", request(origin::LineSelector{1, 2}, "absent"),
       "INVALID_ARGUMENT: invalid argument: origin target does not exist in the after Checkpoint"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(project_current_range_provenance(r.road.repo(), row.request)), row.failure);
  }
}

TEST(CurrentRange, WithoutCanonicalMainTheQueryFails) {
  RoadLab road(Files{{"f", "x\n"}});
  // Starts a Run but accepts nothing. The history therefore has a base Checkpoint and events, yet
  // no acceptance that would create `main`.
  road.open();
  road.lab.store_events();
  EXPECT_EQ(failure_of(project_current_range_provenance(road.repo(), request(origin::LineSelector{1, 2}))),
            "CANONICAL_REF_NOT_FOUND: canonical Ref `main` does not exist");
}

// Each transition rewrites the last line and keeps the first, so the first
// line is projected once per transition.
TEST(CurrentRange, TheThirtyThirdProjectionOfOneQueryIsRefused) {
  struct Row {
    int transitions;
    std::string failure;
  };
  // The rows sit on both sides of the limit: 32 projections are still answered, while the 33rd
  // fails the whole query instead of returning what was found so far.
  for (const Row& row : std::vector<Row>{
           {32, "ok"},
           {33, "QUERY_LIMIT_EXCEEDED: query bound `current_range_origin_projections` is 33, maximum 32"}}) {
    SCOPED_TRACE(row.transitions);
    RoadLab road(Files{{"f", "keep\nv0\n"}});
    // The number makes each last line new, so "f" changes at every step and each transition costs
    // one projection. A repeated text would leave the path unchanged, and the count would fall
    // short of the limit.
    for (int i = 1; i <= row.transitions; ++i) road.transition({{"f", "keep\nv" + std::to_string(i) + "\n"}});
    road.lab.store_events();
    const auto p = project_current_range_provenance(road.repo(), request(origin::LineSelector{1, 2}));
    EXPECT_EQ(failure_of(p), row.failure);
    if (!p) continue;
    EXPECT_EQ(p->attribution_status, CurrentRangeAttributionStatus::Unavailable);
    // Both counts are 32 because no transition left "f" unchanged; the walk reached the base
    // without finding a change to "keep".
    EXPECT_EQ(p->usage.origin_projections, 32u);
    EXPECT_EQ(p->usage.canonical_transitions_examined, 32u);
  }
}

// `n` letters that never repeat a long run, so that matching them costs
// about one comparison per source byte.
std::string varied(std::size_t n, std::uint32_t seed) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same letters on
    // every platform and run.
    seed = seed * 1'103'515'245u + 12'345u;
    // The low bits of such a generator repeat after short periods, so the letter is taken from the
    // upper 16. The result is always 'a' to 'z', never a newline, so each string stays a single
    // line of the file.
    out.push_back(static_cast<char>('a' + (seed >> 16) % 26));
  }
  return out;
}

// Two lines of 40,000 bytes each are re-asked as one attributed range of
// 80,002 bytes at each later transition: past the caller's byte cap.
TEST(CurrentRange, ALineRangeOverTheByteCapIsCarriedBack) {
  const std::string a = varied(40'000, 1);
  const std::string b = varied(40'000, 2);
  // "head\n" takes bytes 0 to 4. Each long line takes 40,001 bytes with its newline, so the two
  // together run from 5 up to 5 + 80,002 = 80,007. Later edits to the head and tail keep their
  // lengths, so these offsets hold in every version.
  RoadLab road(Files{{"f", "head\n" + a + "\n" + b + "\ntail0\n"}});
  road.transition({{"f", "head\n" + a + "\n" + b + "\ntail1\n"}});
  road.transition({{"f", "head\n" + a + "\n" + b + "\ntail2\n"}});
  const test::Transition last = road.transition({{"f", "HEAD\n" + a + "\n" + b + "\ntail3\n"}});
  road.lab.store_events();

  const CurrentRangeProvenance carried =
      must(project_current_range_provenance(road.repo(), request(origin::LineSelector{2, 4})));
  // The long lines date from the base, so the walk must pass all three transitions. If the cap on
  // a caller's byte range also applied to the carried range, `must` would fail here instead.
  EXPECT_EQ(carried.attribution_status, CurrentRangeAttributionStatus::Unavailable);
  EXPECT_EQ(carried.usage.origin_projections, 3u);
  EXPECT_EQ(carried.usage.canonical_transitions_examined, 3u);
  EXPECT_EQ(std::get<origin::ResolvedLineSelector>(carried.current_selector),
            (origin::ResolvedLineSelector{2, 4, 5, 80'007}));

  const CurrentRangeProvenance head =
      must(project_current_range_provenance(road.repo(), request(origin::LineSelector{1, 2})));
  ASSERT_TRUE(head.attribution.has_value());
  EXPECT_EQ(head.attribution->decision.acceptance_event_id, last.acceptance);
}

// The labels of an attribution, name by name: a legacy acceptance adds its
// seven unavailable fields right after "decision", a Selection Decision none.
TEST(CurrentRange, AttributionLabelsFollowTheRecordsTheyDescribe) {
  FourRoad r;
  using Au = agent_query::AuthorityClass;
  using Ep = agent_query::EpistemicClass;
  struct Label {
    std::string field;
    Au authority;
    Ep epistemic;
    std::string algorithm;  // empty: none
  };
  // The expected list is `head`, then `legacy` if it applies, then `tail`. It is compared index by
  // index, so the order of the entries matters as much as their content.
  const std::vector<Label> head{{"decision", Au::Authoritative, Ep::Decided, ""}};
  // All seven are epistemically Missing, but their authority differs: Missing for the decision id
  // and the mutation, Derived for the five others.
  const std::vector<Label> legacy{
      {"decision.selection_decision_id", Au::Missing, Ep::Missing, "legacy_selection_decision_unavailable"},
      {"decision.mutation", Au::Missing, Ep::Missing, "legacy_selection_mutation_unavailable"},
      {"decision.observed_candidates", Au::Derived, Ep::Missing, "legacy_selection_field_unavailable"},
      {"decision.evaluated_candidates", Au::Derived, Ep::Missing, "legacy_selection_field_unavailable"},
      {"decision.criteria", Au::Derived, Ep::Missing, "legacy_selection_field_unavailable"},
      {"decision.evidence", Au::Derived, Ep::Missing, "legacy_selection_field_unavailable"},
      {"decision.rationales", Au::Derived, Ep::Missing, "legacy_selection_field_unavailable"},
  };
  const std::vector<Label> tail{
      {"change", Au::Authoritative, Ep::Observed, ""},
      {"change.intent", Au::Authoritative, Ep::Declared, ""},
      {"change.status", Au::Derived, Ep::Derived, "change_lifecycle_projection"},
      {"selected_run", Au::Authoritative, Ep::Observed, ""},
      {"selected_run.status", Au::Derived, Ep::Derived, "run_lifecycle_projection"},
      {"selected_candidate", Au::Authoritative, Ep::Observed, ""},
      {"selected_candidate.status", Au::Derived, Ep::Derived, "candidate_disposition_projection"},
      {"selected_candidate.canonical", Au::Derived, Ep::Derived, "candidate_disposition_projection"},
      {"selected_candidate.decision_event_id", Au::Derived, Ep::Derived, "candidate_disposition_projection"},
      {"selected_candidate.evidence_ids", Au::Derived, Ep::Derived, "candidate_evidence_projection"},
      {"exact_result_evidence", Au::Derived, Ep::Missing, "exact_result_evidence_projection_v1"},
  };
  struct Row {
    std::string name;
    origin::OriginSelector selector;
    bool legacy;
  };
  for (const Row& row : std::vector<Row>{{"a legacy acceptance", origin::LineSelector{2, 3}, true},
                                         {"a Selection Decision", origin::LineSelector{4, 5}, false}}) {
    SCOPED_TRACE(row.name);
    const CurrentRangeProvenance p = must(project_current_range_provenance(r.road.repo(), request(row.selector)));
    ASSERT_TRUE(p.attribution.has_value());
    std::vector<Label> want = head;
    if (row.legacy) want.insert(want.end(), legacy.begin(), legacy.end());
    want.insert(want.end(), tail.begin(), tail.end());
    const auto& got = p.attribution->field_classifications;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].field);
      EXPECT_EQ(got[i].field, want[i].field);
      EXPECT_EQ(got[i].classification.authority, want[i].authority);
      EXPECT_EQ(got[i].classification.epistemic, want[i].epistemic);
      // A label without an algorithm compares as the empty string, which is how the tables above
      // write "none".
      EXPECT_EQ(got[i].classification.algorithm ? got[i].classification.algorithm->name : "", want[i].algorithm);
    }
    const id::ObjectId acceptance = p.attribution->decision.acceptance_event_id;
    // The decision is witnessed by its acceptance; a Selection Decision is
    // also the object it is about.
    std::vector<id::ObjectId> decision_objects;
    if (!row.legacy) decision_objects.push_back(p.attribution->decision.selection_decision_id->id());
    EXPECT_EQ(got[0].classification.supporting_event_ids, std::vector<id::ObjectId>{acceptance});
    EXPECT_EQ(got[0].classification.supporting_object_ids, decision_objects);

    // Document level: main, the composite attribution, the backtrace, the
    // alternatives.
    ASSERT_EQ(p.field_classifications.size(), 4u);
    const std::vector<std::string> fields{"current_main", "attribution", "range_attribution", "alternatives"};
    const std::vector<std::string> algorithms{"event_sourced_main_projection", "accepted_range_attribution_composite_v1",
                                              "canonical_range_backtrace_v1", "same_change_alternative_projection_v1"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(p.field_classifications[i].field, fields[i]);
      EXPECT_EQ(p.field_classifications[i].classification.algorithm->name, algorithms[i]);
    }
    // The supporting objects are expected in id order, which need not be the order before, after;
    // hence the sort.
    std::vector<id::ObjectId> ends{p.attribution->before_checkpoint_id, p.attribution->after_checkpoint_id};
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(p.field_classifications[2].classification.supporting_object_ids, ends);
    EXPECT_EQ(p.field_classifications[0].classification.supporting_event_ids,
              std::vector<id::ObjectId>{r.t4.acceptance});
  }
}

// Text not passed through unchanged stops the walk at its transition; only
// two exact sources (or an incomplete projection) make the answer ambiguous.
TEST(CurrentRange, TextNotCarriedUnchangedStopsTheWalk) {
  struct Row {
    std::string name;
    Files before;
    Files after;
    origin::OriginSelector selector;
    CurrentRangeAttributionStatus status;
  };
  using S = CurrentRangeAttributionStatus;
  // In the first row "dup" was not edited, but two equal lines before it could be its source. In
  // the second, "a" and "c" came from bytes {0, 2} and {4, 6} with "b" between them, so no single
  // range can be carried on. In the third, the only source lies under "g". In the last, "a" has
  // one source in "f" and passes the only transition, leaving nothing to attribute.
  const std::vector<Row> rows{
      {"the same text twice before", {{"f", "dup\ndup\n"}}, {{"f", "dup\nX\n"}}, origin::LineSelector{1, 2},
       S::AmbiguousLatestTransition},
      {"a gap between the sources of two lines", {{"f", "a\nb\nc\n"}}, {{"f", "a\nc\n"}},
       origin::LineSelector{1, 3}, S::LatestAcceptedTransition},
      {"text moved from another path", {{"g", "moved text\n"}}, {{"f", "moved text\n"}}, origin::LineSelector{1, 2},
       S::LatestAcceptedTransition},
      {"one exact source at the same path is carried", {{"f", "a\nb\n"}}, {{"f", "a\nB\n"}},
       origin::LineSelector{1, 2}, S::Unavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RoadLab road(row.before);
    road.transition(row.after);
    road.lab.store_events();
    const CurrentRangeProvenance p = must(project_current_range_provenance(road.repo(), request(row.selector)));
    EXPECT_EQ(p.attribution_status, row.status);
    // An ambiguous answer still carries the attribution of the transition where the walk stopped;
    // only Unavailable goes without.
    EXPECT_EQ(p.attribution.has_value(), row.status != S::Unavailable);
  }
}

// A damaged Blob or Checkpoint on the walk ends the query with the store's
// own error for it, never a partial answer. The snapshot load verifies every
// Run result before the walk starts, so the store's text reaches the caller
// inside the load's InvalidHistory.
TEST(CurrentRange, DamagedObjectsOnTheWalkGiveTheStoresError) {
  using agent_query::test::Damage;
  struct Row {
    std::string name;
    Damage damage;
    bool checkpoint;  // else the latest Blob of "f"
  };
  for (const Row& row : std::vector<Row>{{"truncated Blob", Damage::Truncated, false},
                                         {"Blob of another kind", Damage::OtherKind, false},
                                         {"truncated Checkpoint", Damage::Truncated, true},
                                         {"Checkpoint of another kind", Damage::OtherKind, true}}) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, because the damage changes the stored objects and would carry over
    // into the next case.
    FourRoad r;
    // Storing the same content again yields the same id, so this names the Blob that T4 gave "f".
    const id::ObjectId victim = row.checkpoint ? r.t2.after : r.road.lab.blob("l1\nL2\nL3\nL4\n");
    // The donor is of the opposite kind to the victim: a Blob for a Checkpoint, a Checkpoint for a
    // Blob.
    const id::ObjectId donor = row.checkpoint ? r.road.lab.blob("donor") : r.t1.after;
    agent_query::test::damage_object(r.road.repo(), victim, row.damage, donor);
    const auto failure = project_current_range_provenance(r.road.repo(), request(origin::LineSelector{2, 3}));
    ASSERT_FALSE(failure.has_value());
    // Reads the victim directly to get the store's own message for this damage, so the test need
    // not spell it out. The query's message is compared only at its end, because the load puts its
    // own text in front.
    const auto& stored = r.road.repo().objects.read(victim);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(failure.error().code(), std::string_view("INVALID_HISTORY"));
    EXPECT_TRUE(failure.error().message().ends_with(stored.error().message())) << failure.error().message();
  }
}

}  // namespace provenance_test
}  // namespace
}  // namespace quorl::current_range
