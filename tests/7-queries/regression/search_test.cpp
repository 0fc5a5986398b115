// One step of the regression search over a stored canonical `main`: the
// bisect's choices and bounds, Checkpoints shared by neighbouring
// acceptances, the observations' rules, Evidence checks, the bound on the
// number of observations, and damage met by the load.
#include "regression/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "regression/regression_lab.hpp"

namespace quorl::regression::test {
namespace {
namespace search_test {

// Where a state points, as indices of the chain.
struct Expected {
  RegressionSearchState state;
  // Set just for AwaitingResult; expect_state dereferences it in that state, so a case expecting
  // that state must give it.
  std::optional<std::size_t> next;
  // Lower index first. For a boundary that is the last pass and the first fail, for a
  // counterexample the earlier fail and the later pass.
  std::optional<std::pair<std::size_t, std::size_t>> pair;  // boundary or counterexample
  // Acceptances strictly between the current bounds that have no outcome yet; the one named by
  // `next` is among them.
  std::uint64_t remaining = 0;
  std::uint64_t skipped = 0;
  // Distinct observations, so one given twice adds 1.
  std::uint64_t provided = 0;
};

// Checks that the fields of the expected state are filled and those of the other states are empty.
// An ASSERT in here leaves just this function: the calling test goes on to its own checks.
void expect_state(const Chain& chain, const RegressionSearchProjection& p, const Expected& e) {
  EXPECT_EQ(p.state, e.state);
  const bool awaiting = e.state == RegressionSearchState::AwaitingResult;
  EXPECT_EQ(p.next.has_value(), awaiting);
  // The EXPECT above does not stop on failure, so p.next is tested again before it is
  // dereferenced.
  if (awaiting && p.next) {
    EXPECT_EQ(p.next->acceptance_event_id, chain.accepted[*e.next]);
    EXPECT_EQ(p.next->checkpoint_id, chain.targets[*e.next]);
    EXPECT_TRUE(p.next->materialization_required);
  }
  if (e.state == RegressionSearchState::BoundaryFound) {
    ASSERT_TRUE(p.boundary);
    // The outer parentheses are needed: without them the preprocessor would split the braced
    // initializer at its comma into extra macro arguments.
    EXPECT_EQ(*p.boundary, (RegressionBoundary{chain.revision(e.pair->first), chain.revision(e.pair->second)}));
  } else {
    EXPECT_FALSE(p.boundary);
  }
  if (e.state == RegressionSearchState::NonMonotonic) {
    ASSERT_TRUE(p.counterexample);
    EXPECT_EQ(*p.counterexample,
              (RegressionCounterexample{chain.revision(e.pair->first), chain.revision(e.pair->second)}));
  } else {
    EXPECT_FALSE(p.counterexample);
  }
  if (e.state == RegressionSearchState::Indeterminate) {
    // The one reason expected for Indeterminate: the bounds are not adjacent, yet each acceptance
    // between them was skipped or inconclusive.
    EXPECT_EQ(p.reason, RegressionIndeterminateReason::NoUntestedAcceptanceBetweenBounds);
  } else {
    EXPECT_FALSE(p.reason);
  }
  EXPECT_EQ(p.counts.remaining_untested, e.remaining);
  EXPECT_EQ(p.counts.skipped_or_inconclusive, e.skipped);
  EXPECT_EQ(p.counts.provided_observations, e.provided);
}

using S = RegressionSearchState;
using O = Outcome;

// The step takes the middle of the bounds, rounded down, or the nearest untested position when
// that one is skipped. Case names count positions from the good endpoint, while the numbers are
// chain indices. With good 1 and bad 5, positions run 0 to 4, the middle is 2 and `next` is index
// 3; a skip there leaves positions 1 and 3 equally near, and the lower gives index 2.
TEST(RegressionSearch, BisectSequences) {
  Chain chain(7);
  struct Case {
    std::string name;
    std::size_t good;
    std::size_t bad;
    // Chain indices with their outcomes; no case here attaches Evidence.
    std::vector<std::pair<std::size_t, O>> observations;
    Expected expected;
  } cases[] = {
      {"adjacent, nothing observed", 1, 2, {}, {S::BoundaryFound, {}, {{1, 2}}, 0, 0, 0}},
      {"segment of 5: mid 2", 1, 5, {}, {S::AwaitingResult, 3, {}, 3, 0, 0}},
      {"segment of 5, pass at 2: next 3", 1, 5, {{3, O::Pass}}, {S::AwaitingResult, 4, {}, 1, 0, 1}},
      {"segment of 5, pass at 2, fail at 3", 1, 5, {{3, O::Pass}, {4, O::Fail}},
       {S::BoundaryFound, {}, {{3, 4}}, 0, 0, 2}},
      {"segment of 4: mid 1", 1, 4, {}, {S::AwaitingResult, 2, {}, 2, 0, 0}},
      {"segment of 7, fail at 3: next 1", 0, 6, {{3, O::Fail}}, {S::AwaitingResult, 1, {}, 2, 0, 1}},
      {"a skip at mid: the tie goes low", 1, 5, {{3, O::Skip}}, {S::AwaitingResult, 2, {}, 2, 1, 1}},
      {"inconclusive is a skip", 1, 5, {{3, O::Inconclusive}}, {S::AwaitingResult, 2, {}, 2, 1, 1}},
      {"skips on both sides of mid leave the far one", 0, 6, {{3, O::Skip}, {2, O::Skip}},
       {S::AwaitingResult, 4, {}, 3, 2, 2}},
      {"every index between the bounds skipped", 1, 5, {{2, O::Skip}, {3, O::Inconclusive}, {4, O::Skip}},
       {S::Indeterminate, {}, {}, 0, 3, 3}},
      {"a pass above a fail", 1, 5, {{2, O::Fail}, {4, O::Pass}}, {S::NonMonotonic, {}, {{2, 4}}, 0, 0, 2}},
      {"the good endpoint observed passing", 1, 5, {{1, O::Pass}}, {S::AwaitingResult, 3, {}, 3, 0, 1}},
      {"the bad endpoint observed failing", 1, 5, {{5, O::Fail}}, {S::AwaitingResult, 3, {}, 3, 0, 1}},
      {"one observation given twice counts once", 1, 5, {{3, O::Pass}, {3, O::Pass}},
       {S::AwaitingResult, 4, {}, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegressionObservation> observations;
    for (const auto& [index, outcome] : c.observations) observations.push_back(chain.observe(index, outcome));
    const auto p = chain.search(c.good, c.bad, observations);
    // A refused search has no projection to inspect, so the test stops here instead of
    // dereferencing it.
    ASSERT_TRUE(p) << p.error().message();
    expect_state(chain, *p, c.expected);
    EXPECT_EQ(p->good, chain.revision(c.good));
    EXPECT_EQ(p->bad, chain.revision(c.bad));
    // Both endpoints belong to the segment: good 1 and bad 5 make 5 revisions.
    EXPECT_EQ(p->counts.revisions, c.bad - c.good + 1);
    EXPECT_EQ(p->counts.equivalent_checkpoint_revisions, 0u);
    // The whole history is loaded whatever the segment, so this is the number of events in the lab
    // and not the length of the segment.
    EXPECT_EQ(p->counts.history_events_loaded, chain.lab.events().size());
    EXPECT_EQ(p->algorithm, "canonical_bisect_v1");
    // No limits are passed to the search, so the projection has to report the default ones.
    EXPECT_EQ(p->limits, RegressionSearchLimits{});
    EXPECT_FALSE(p->executes_tests);
    EXPECT_FALSE(p->writes_performed);
  }
}

// Acceptances 2 and 3 accept one Checkpoint: what is known of one is known
// of the other, and the endpoints may not share one.
TEST(RegressionSearch, AcceptancesSharingACheckpointShareTheirOutcome) {
  // Acceptance 3 takes the target of acceptance 2 again, so six acceptances have five distinct
  // Checkpoints.
  const Chain chain(6, {3});
  // The cases below rest on this sharing; without it they would test nothing of the kind, so the
  // test stops.
  ASSERT_EQ(chain.targets[2], chain.targets[3]);
  const std::string conflicting = refusal("regression Checkpoint " + chain.targets[2].to_string() +
                                          " has conflicting pass/fail observations");
  // Reported when the contradiction reaches an endpoint through its shared Checkpoint. An
  // observation of the endpoint's own acceptance gets a different message, as the request refusals
  // below show.
  const std::string endpoint = refusal("regression endpoint Checkpoint has a conflicting pass/fail observation");
  struct Case {
    std::string name;
    std::size_t good;
    std::size_t bad;
    std::vector<std::pair<std::size_t, O>> observations;
    // Empty for the refused cases, which are checked by `failure` alone. In the others the bounds
    // move over both sharers: a pass at 2 also passes 3, which leaves only 4 before the bad 5,
    // while a fail at 3 also fails 2, which leaves only 1. A skip stays with its own acceptance,
    // so 2 is still the next one to test.
    std::optional<Expected> expected;
    std::string failure;
  } cases[] = {
      {"nothing observed", 0, 5, {}, Expected{S::AwaitingResult, 2, {}, 4, 0, 0}, "ok"},
      {"a pass at 2 is a pass at 3", 0, 5, {{2, O::Pass}}, Expected{S::AwaitingResult, 4, {}, 1, 0, 1}, "ok"},
      {"a fail at 3 is a fail at 2", 0, 5, {{3, O::Fail}}, Expected{S::AwaitingResult, 1, {}, 1, 0, 1}, "ok"},
      {"a skip at 3 does not skip 2", 0, 5, {{3, O::Skip}}, Expected{S::AwaitingResult, 2, {}, 3, 1, 1}, "ok"},
      {"pass at 2 and fail at 3", 0, 5, {{2, O::Pass}, {3, O::Fail}}, std::nullopt, conflicting},
      {"fail at 3 and pass at 2", 0, 5, {{3, O::Fail}, {2, O::Pass}}, std::nullopt, conflicting},
      {"endpoints of one Checkpoint", 2, 3, {}, std::nullopt,
       refusal("regression endpoints declare identical Checkpoint " + chain.targets[2].to_string() +
               " both passing and failing")},
      {"a fail for the good endpoint's Checkpoint", 2, 5, {{3, O::Fail}}, std::nullopt, endpoint},
      {"a pass for the bad endpoint's Checkpoint", 0, 3, {{2, O::Pass}}, std::nullopt, endpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegressionObservation> observations;
    for (const auto& [index, outcome] : c.observations) observations.push_back(chain.observe(index, outcome));
    const auto p = chain.search(c.good, c.bad, observations);
    EXPECT_EQ(failure_of(p), c.failure);
    // Passes over refused cases, and also keeps an unexpected failure, already reported above,
    // from being dereferenced.
    if (!p || !c.expected) continue;
    expect_state(chain, *p, *c.expected);
    // Each accepted case spans 0 to 5 and so holds both sharers; the second use of their
    // Checkpoint counts as one.
    EXPECT_EQ(p->counts.equivalent_checkpoint_revisions, 1u);
  }
}

// Where a request breaks several rules, the first one checked is named: good before bad, then the
// order of the two, then the observations. A pass and a skip for one acceptance already conflict,
// while across a shared Checkpoint only pass and fail are reported as conflicting.
TEST(RegressionSearch, RefusalsOfTheRequestAndItsObservations) {
  const Chain chain(6);
  const auto& a = chain.accepted;
  const std::string not_acceptance = chain.b.start.to_string();
  struct Case {
    std::string name;
    // Identifiers and not chain indices, because some cases name something that is no acceptance
    // of the chain.
    id::ObjectId good;
    id::ObjectId bad;
    std::vector<RegressionObservation> observations;
    std::string failure;
  } cases[] = {
      {"good and bad the same", a[2], a[2], {}, refusal("regression good and bad acceptance Events must differ")},
      {"good is no acceptance", chain.b.start, a[3], {},
       refusal("regression good Event " + not_acceptance + " is not an accepted main update")},
      {"bad is no acceptance", a[1], chain.b.start, {},
       refusal("regression bad Event " + not_acceptance + " is not an accepted main update")},
      {"both are no acceptance: good is named", chain.b.start, chain.b.creation, {},
       refusal("regression good Event " + not_acceptance + " is not an accepted main update")},
      {"bad older than good", a[4], a[1], {},
       refusal("regression good Event " + a[4].to_string() + " is not an ancestor of bad Event " + a[1].to_string())},
      {"an observation before the segment", a[1], a[4], {chain.observe(0, O::Pass)},
       refusal("regression observation Event " + a[0].to_string() + " is outside the requested canonical segment")},
      {"an observation of no acceptance", a[1], a[4], {{chain.b.start, O::Pass, std::nullopt}},
       refusal("regression observation Event " + not_acceptance + " is outside the requested canonical segment")},
      {"two outcomes for one acceptance", a[1], a[4], {chain.observe(2, O::Pass), chain.observe(2, O::Skip)},
       refusal("regression Event " + a[2].to_string() + " has conflicting observations")},
      {"the good endpoint skipped", a[1], a[4], {chain.observe(1, O::Skip)},
       refusal("regression good endpoint has a non-pass observation")},
      {"the good endpoint failing", a[1], a[4], {chain.observe(1, O::Fail)},
       refusal("regression good endpoint has a non-pass observation")},
      {"the bad endpoint passing", a[1], a[4], {chain.observe(4, O::Pass)},
       refusal("regression bad endpoint has a non-fail observation")},
      {"the bad endpoint inconclusive", a[1], a[4], {chain.observe(4, O::Inconclusive)},
       refusal("regression bad endpoint has a non-fail observation")},
      // The walk runs before the observations are looked at.
      {"an outside observation of an unordered pair", a[4], a[1], {chain.observe(0, O::Pass)},
       refusal("regression good Event " + a[4].to_string() + " is not an ancestor of bad Event " + a[1].to_string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly, since Chain::search takes indices and could not express those requests.
    EXPECT_EQ(failure_of(search_regression(chain.repo(), {c.good, c.bad, c.observations})), c.failure);
  }
}

TEST(RegressionSearch, EvidenceMustBeOfTheAcceptancesCheckpointAndOutcome) {
  // Not const: attaching Evidence emits and stores further events in the lab.
  Chain chain(5);
  const evidence::EvidenceId passed = chain.attach_evidence(2, "pass");
  const evidence::EvidenceId failed = chain.attach_evidence(3, "fail");
  // An identifier computed from a payload that this test never stores or attaches, so the lookup
  // has nothing to find.
  const evidence::EvidenceId unknown = evidence::EvidenceId::for_payload("never attached");
  const std::string a2 = chain.accepted[2].to_string();
  const std::string a3 = chain.accepted[3].to_string();
  struct Case {
    std::string name;
    std::vector<RegressionObservation> observations;
    std::string failure;
  } cases[] = {
      {"matching Evidence", {chain.observe(2, O::Pass, passed), chain.observe(3, O::Fail, failed)}, "ok"},
      {"unknown Evidence", {chain.observe(2, O::Pass, unknown)},
       "EVIDENCE_NOT_FOUND: Evidence " + unknown.to_string() + " does not exist"},
      {"Evidence of another Checkpoint", {chain.observe(3, O::Pass, passed)},
       refusal("regression Evidence " + passed.to_string() + " names Checkpoint " + chain.targets[2].to_string() +
               ", expected " + chain.targets[3].to_string() + " for acceptance Event " + a3)},
      {"Evidence of another result", {chain.observe(2, O::Skip, passed)},
       refusal("regression Evidence " + passed.to_string() + " result pass does not match observation outcome skip" +
               " for acceptance Event " + a2)},
      // Evidence is checked in segment order, whatever order it was given in.
      {"the earlier acceptance's Evidence is checked first",
       {chain.observe(3, O::Fail, unknown), chain.observe(2, O::Fail, passed)},
       refusal("regression Evidence " + passed.to_string() + " result pass does not match observation outcome fail" +
               " for acceptance Event " + a2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The segment runs from 0 to 4, so acceptances 2 and 3 lie inside it and no endpoint rule
    // interferes with the Evidence checks.
    EXPECT_EQ(failure_of(chain.search(0, 4, c.observations)), c.failure);
  }
  // Given newest first and returned in segment order. Each observation also gains its acceptance's
  // Checkpoint and an authority that depends on whether Evidence came with it.
  const RegressionSearchProjection p =
      chain.search(0, 4, {chain.observe(3, O::Fail, failed), chain.observe(1, O::Pass)}).value();
  EXPECT_EQ(p.observations,
            (std::vector<NormalizedRegressionObservation>{
                {chain.accepted[1], chain.targets[1], O::Pass, std::nullopt,
                 RegressionObservationAuthority::ProvidedNonAuthoritative},
                {chain.accepted[3], chain.targets[3], O::Fail, failed,
                 RegressionObservationAuthority::EvidenceAttachmentActorAttested},
            }));
  // The pass at 1 and the fail at 3 are the new bounds, which leaves 2 as the only acceptance to
  // test.
  expect_state(chain, p, {S::AwaitingResult, 2, {}, 1, 0, 2});
}

// The bound on observations is checked before history is read: below the
// format of Change decisions, 4,097 observations are refused for their
// number and 4,096 for the format.
TEST(RegressionSearch, ObservationsAreBoundedBeforeHistoryIsRead) {
  Chain chain(3);
  // Copies of one observation: the bound counts what was given, before repeats are merged. All
  // 4096 are admitted and then count as one.
  const std::vector<RegressionObservation> most(4096, chain.observe(1, O::Pass));
  std::vector<RegressionObservation> too_many = most;
  too_many.push_back(chain.observe(1, O::Pass));
  const RegressionSearchProjection p = chain.search(0, 2, most).value();
  EXPECT_EQ(p.counts.provided_observations, 1u);
  // The pass at 1 is next to the bad endpoint 2, so nothing is left to test.
  EXPECT_EQ(p.state, S::BoundaryFound);
  const std::string bound = refusal("regression search has 4097 observations; maximum is 4096");
  EXPECT_EQ(failure_of(chain.search(0, 2, too_many)), bound);
  // Equal endpoints are refused before history is read, too.
  EXPECT_EQ(failure_of(chain.search(1, 1)), refusal("regression good and bad acceptance Events must differ"));

  // From here on reading history fails, so the error returned tells which checks come before it.
  chain.lab.set_format(5);
  EXPECT_EQ(failure_of(chain.search(0, 2, too_many)), bound);
  EXPECT_EQ(failure_of(chain.search(0, 2, most)),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 5 must be upgraded to format 6 before history "
            "operations can be used");
  EXPECT_EQ(failure_of(chain.search(1, 1)), refusal("regression good and bad acceptance Events must differ"));
}

TEST(RegressionSearch, BoundsInForceAreNamed) {
  Chain chain(5);
  // Five acceptances and one observation, the sizes that the limits below are set against.
  const RegressionSearchRequest request{chain.accepted[0], chain.accepted[4], {chain.observe(2, O::Pass)}};
  EXPECT_EQ(failure_of(search_regression(chain.repo(), request, {.maximum_observations = 0})),
            refusal("regression search has 1 observations; maximum is 0"));
  // The limit is inclusive and counts both endpoints: 4 refuses this segment of 5, and 5 admits
  // it.
  EXPECT_EQ(failure_of(search_regression(chain.repo(), request, {.maximum_acceptances = 4})),
            refusal("regression canonical segment exceeds 4 acceptances"));
  EXPECT_EQ(failure_of(search_regression(chain.repo(), request, {.maximum_acceptances = 5})), "ok");
  // Taken from the lab, not written as a number, so that the limit can be put exactly at the size
  // of the history and one below it.
  const std::uint64_t events = chain.lab.events().size();
  EXPECT_EQ(failure_of(search_regression(chain.repo(), request, {.maximum_history_events = events - 1})),
            "QUERY_LIMIT_EXCEEDED: query bound `query_history_events` is " + std::to_string(events) + ", maximum " +
                std::to_string(events - 1));
  EXPECT_EQ(failure_of(search_regression(chain.repo(), request, {.maximum_history_events = events})), "ok");
}

// A chain whose walk meets a missing previous acceptance or a cycle is
// refused as invalid history; replay never builds one, so the data set is
// edited by hand.
TEST(RegressionSearch, ABrokenChainIsInvalidHistory) {
  const Chain chain(4);
  // Loaded once from the intact repository; each case edits its own copy and searches it through
  // search_regression_in, which takes the data set in place of a repository.
  RegressionData data = load_regression_data(chain.repo()).value();
  const RegressionSearchRequest request{chain.accepted[0], chain.accepted[3], {}};
  RegressionData missing = data;
  // Acceptance 2 still names the removed one as its predecessor, so the walk back from 3 stops
  // there, before it reaches the good endpoint 0.
  missing.acceptances.erase(missing.acceptances.begin() + 1);
  EXPECT_EQ(failure_of(search_regression_in(missing, request)),
            "INVALID_HISTORY: invalid authoritative history: canonical acceptance references missing previous main "
            "Event " + chain.accepted[1].to_string());
  RegressionData cycle = data;
  // Acceptances 1 and 2 now name each other, so the walk back from 3 would go 2, 1, 2 and never
  // reach 0.
  cycle.acceptances[1].previous_main_event_id = chain.accepted[2];
  EXPECT_EQ(failure_of(search_regression_in(cycle, request)),
            "INVALID_HISTORY: invalid authoritative history: canonical acceptance chain contains a cycle");
}

// Damage the load meets: an Event file cut short or replaced by an object of
// another kind gives the store's own error; a record the replay reads (an
// Evidence) is history's failure, naming the record and carrying the
// store's error. Neither gives an answer.
TEST(RegressionSearch, DamagedObjectsGiveTheStoresError) {
  using agent_query::test::Damage;
  for (const Damage damage : {Damage::Truncated, Damage::OtherKind}) {
    SCOPED_TRACE(damage == Damage::Truncated ? "truncated" : "another kind");
    // Built anew for each kind of damage, because the damage changes the stored objects.
    Chain chain(4);
    const id::ObjectId donor = chain.lab.blob("donor");
    agent_query::test::damage_object(chain.repo(), chain.accepted[2], damage, donor);
    // Read from the store after the damage, so the test requires the same error from the search
    // without fixing its wording.
    const std::string expected = agent_query::test::store_failure(chain.repo(), chain.accepted[2]);
    // Guards the comparison: if the damage had no effect, the two could agree on "ok" and prove
    // nothing.
    ASSERT_NE(expected, "ok");
    EXPECT_EQ(failure_of(chain.search(0, 3)), expected);

    // A second chain, since in the first one the damaged Event would already fail the load before
    // the Evidence mattered.
    Chain other(4);
    const evidence::EvidenceId record = other.attach_evidence(1, "pass");
    agent_query::test::damage_object(other.repo(), record.id(), damage, other.lab.blob("donor"));
    const auto stored = other.repo().objects.read(record.id());
    // error() may be used only on a failed read, so the test stops if the damaged record can still
    // be read.
    ASSERT_FALSE(stored);
    // No observation is passed and none names this Evidence: having it attached in the history is
    // enough for the load to fail.
    EXPECT_EQ(failure_of(other.search(0, 3)), "INVALID_HISTORY: invalid authoritative history: Evidence " +
                                                  record.to_string() + " cannot be read: " +
                                                  stored.error().message());
  }
}

}  // namespace search_test
}  // namespace
}  // namespace quorl::regression::test
