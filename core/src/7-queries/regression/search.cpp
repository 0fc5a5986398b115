/*
 * Finds where a chain of accepted main updates turns from passing to failing, one step per call.
 * The history is loaded first; the search then works on that data alone, rebuilds the segment from
 * good to bad, validates the observations and spreads pass and fail results over acceptances
 * sharing a Checkpoint. From the last pass and first fail it reports a contradiction, a boundary,
 * the next acceptance to test, or that none is left. No progress is kept between calls, so the
 * caller passes its observations again each time.
 */
#include "regression/search.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "agent_query/load.hpp"
#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"

namespace quorl::regression {

using error::Error;

namespace {

using Outcome = RegressionObservationOutcome;

Error refused(std::string reason) { return Error::invalid_argument(std::move(reason)); }

// Skip and Inconclusive say nothing about a Checkpoint, so they only mark a position and never
// become a known result.
bool is_pass_or_fail(Outcome outcome) { return outcome == Outcome::Pass || outcome == Outcome::Fail; }

// The acceptances from good to bad, walked back from bad along each one's
// previous main Event.
Result<std::vector<const ledger::SelectionDecisionView*>> canonical_segment(
    const std::map<id::ObjectId, const ledger::SelectionDecisionView*>& by_event, const id::ObjectId& good,
    const id::ObjectId& bad, std::uint64_t maximum) {
  std::vector<const ledger::SelectionDecisionView*> segment;
  std::set<id::ObjectId> visited;
  // at() throws on a missing key; search_regression_in has looked up both endpoints before it
  // calls this.
  const ledger::SelectionDecisionView* current = by_event.at(bad);
  for (;;) {
    // Each round must add a new Event, so the walk ends even if the recorded links form a loop.
    if (!visited.insert(current->acceptance_event_id).second)
      return fail(Error::invalid_history(std::nullopt, "canonical acceptance chain contains a cycle"));
    // Both endpoints count. With a maximum of 3, a chain of three is accepted and the fourth
    // acceptance is refused.
    if (segment.size() >= maximum)
      return fail(refused(format("regression canonical segment exceeds {} acceptances", maximum)));
    segment.push_back(current);
    if (current->acceptance_event_id == good) break;
    // The chain's start was reached without meeting good. Swapped endpoints also end here, because
    // good then lies after bad.
    if (!current->previous_main_event_id)
      return fail(refused(format("regression good Event {} is not an ancestor of bad Event {}", good, bad)));
    const auto previous = by_event.find(*current->previous_main_event_id);
    if (previous == by_event.end())
      return fail(Error::invalid_history(
          std::nullopt,
          format("canonical acceptance references missing previous main Event {}", *current->previous_main_event_id)));
    current = previous->second;
  }
  // Collected from bad backwards; the search relies on index 0 being good and the last index being
  // bad.
  std::reverse(segment.begin(), segment.end());
  return segment;
}

RegressionRevision revision_of(const ledger::SelectionDecisionView& view) {
  return RegressionRevision{view.acceptance_event_id, view.target_checkpoint_id};
}

// Checks an observation's Evidence against the acceptance it is given for.
Result<void> check_evidence(const RegressionData& data, const ledger::SelectionDecisionView& acceptance,
                            const RegressionObservation& observation) {
  // The caller must have checked that evidence_id is set.
  const evidence::EvidenceId& evidence_id = *observation.evidence_id;
  const auto found = data.evidence.find(evidence_id);
  if (found == data.evidence.end()) return fail(Error::evidence_not_found(evidence_id));
  const ledger::EvidenceView& evidence = found->second;
  // Only the Checkpoint is compared, so one Evidence can back observations of several acceptances
  // that share a target.
  if (evidence.checkpoint_id != acceptance.target_checkpoint_id)
    return fail(refused(format("regression Evidence {} names Checkpoint {}, expected {} for acceptance Event {}",
                               evidence_id, evidence.checkpoint_id, acceptance.target_checkpoint_id,
                               acceptance.acceptance_event_id)));
  // The recorded result is compared as text with the outcome's token, so Evidence with result
  // "pass" supports a Pass and no other outcome.
  if (evidence.result != as_str(observation.outcome))
    return fail(refused(
        format("regression Evidence {} result {} does not match observation outcome {} for acceptance Event {}",
               evidence_id, evidence.result, as_str(observation.outcome), acceptance.acceptance_event_id)));
  return {};
}

}  // namespace

Result<RegressionData> load_regression_data(const repository::Repository& repo, const RegressionSearchLimits& limits) {
  if (repo.format < formats::kChangeDecisions)
    return fail(Error::repository_upgrade_required(repo.format, formats::kChangeDecisions));
  RegressionData data;
  {
    // The lock and the snapshot live only in this block; the views collected in data are what the
    // search uses afterwards.
    const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
    const ledger::LedgerSnapshot history = QUORL_TRY(ledger::load_history_locked(
        repo, ledger::EventLimit{limits.maximum_history_events, std::string(agent_query::kQueryHistoryEventsBound)}));
    data.history_events_loaded = history.events.size();
    data.acceptances = QUORL_TRY(ledger::selection_views(history));
    for (ledger::EvidenceView& view : QUORL_TRY(ledger::evidence_views(history))) {
      // The key is copied out before the view it comes from is moved.
      const evidence::EvidenceId key = view.evidence_id;
      data.evidence.emplace(key, std::move(view));
    }
  }
  return data;
}

Result<RegressionSearchProjection> search_regression_in(const RegressionData& data,
                                                        const RegressionSearchRequest& request,
                                                        const RegressionSearchLimits& limits) {
  std::map<id::ObjectId, const ledger::SelectionDecisionView*> by_event;
  // The map and the segment hold pointers into data.acceptances, so data must stay alive and
  // unchanged during the search. The projection copies identifiers and keeps no pointer.
  for (const ledger::SelectionDecisionView& view : data.acceptances) by_event.emplace(view.acceptance_event_id, &view);
  if (!by_event.contains(request.good_event_id))
    return fail(refused(format("regression good Event {} is not an accepted main update", request.good_event_id)));
  if (!by_event.contains(request.bad_event_id))
    return fail(refused(format("regression bad Event {} is not an accepted main update", request.bad_event_id)));

  const std::vector<const ledger::SelectionDecisionView*> segment =
      QUORL_TRY(canonical_segment(by_event, request.good_event_id, request.bad_event_id, limits.maximum_acceptances));
  const std::size_t n = segment.size();
  std::map<id::ObjectId, std::size_t> position;
  for (std::size_t i = 0; i < n; ++i) position.emplace(segment[i]->acceptance_event_id, i);

  // One observation per acceptance; an equal repeat is the same fact.
  std::map<id::ObjectId, RegressionObservation> observed;
  for (const RegressionObservation& observation : request.observations) {
    if (!position.contains(observation.acceptance_event_id))
      return fail(refused(format("regression observation Event {} is outside the requested canonical segment",
                                 observation.acceptance_event_id)));
    // Equality covers the Evidence too: two Pass observations of one Event with different Evidence
    // identifiers conflict, while an exact repeat is dropped.
    const auto [at, inserted] = observed.emplace(observation.acceptance_event_id, observation);
    if (!inserted && !(at->second == observation))
      return fail(refused(format("regression Event {} has conflicting observations", observation.acceptance_event_id)));
  }
  // An endpoint may be observed, but only with the outcome its role implies; even a skip of good
  // is refused.
  if (const auto good = observed.find(request.good_event_id);
      good != observed.end() && good->second.outcome != Outcome::Pass)
    return fail(refused("regression good endpoint has a non-pass observation"));
  if (const auto bad = observed.find(request.bad_event_id); bad != observed.end() && bad->second.outcome != Outcome::Fail)
    return fail(refused("regression bad endpoint has a non-fail observation"));

  // What is known of each Checkpoint, and the observations in segment order.
  std::map<id::ObjectId, Outcome> known;
  std::vector<NormalizedRegressionObservation> normalized;
  // Kept per position, not per Checkpoint: skipping one acceptance leaves another with the same
  // Checkpoint open to be chosen.
  std::vector<bool> skipped(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const ledger::SelectionDecisionView& acceptance = *segment[i];
    const auto found = observed.find(acceptance.acceptance_event_id);
    // An unobserved acceptance can still get a result below, from another one with the same
    // Checkpoint.
    if (found == observed.end()) continue;
    const RegressionObservation& observation = found->second;
    if (observation.evidence_id) QUORL_CHECK(check_evidence(data, acceptance, observation));
    if (is_pass_or_fail(observation.outcome)) {
      // Results belong to Checkpoints, so a pass at one acceptance and a fail at another with the
      // same target contradict each other.
      const auto [at, inserted] = known.emplace(acceptance.target_checkpoint_id, observation.outcome);
      if (!inserted && at->second != observation.outcome)
        return fail(refused(format("regression Checkpoint {} has conflicting pass/fail observations",
                                   acceptance.target_checkpoint_id)));
    } else {
      skipped[i] = true;
    }
    normalized.push_back(NormalizedRegressionObservation{
        acceptance.acceptance_event_id, acceptance.target_checkpoint_id, observation.outcome, observation.evidence_id,
        observation.evidence_id ? RegressionObservationAuthority::EvidenceAttachmentActorAttested
                                : RegressionObservationAuthority::ProvidedNonAuthoritative});
  }

  const id::ObjectId& good_checkpoint = segment.front()->target_checkpoint_id;
  const id::ObjectId& bad_checkpoint = segment.back()->target_checkpoint_id;
  // This also catches good and bad being the same Event when this function is called directly, so
  // from here on the segment has at least two entries.
  if (good_checkpoint == bad_checkpoint)
    return fail(refused(
        format("regression endpoints declare identical Checkpoint {} both passing and failing", good_checkpoint)));
  const auto recorded = [&](const id::ObjectId& checkpoint) -> std::optional<Outcome> {
    const auto found = known.find(checkpoint);
    if (found == known.end()) return std::nullopt;
    return found->second;
  };
  // The endpoint checks above look at Events. This one catches a result given to a different
  // acceptance that shares an endpoint's Checkpoint. An unknown result is an empty optional and
  // equals neither outcome.
  if (recorded(good_checkpoint) == Outcome::Fail || recorded(bad_checkpoint) == Outcome::Pass)
    return fail(refused("regression endpoint Checkpoint has a conflicting pass/fail observation"));
  // Must follow the check above, which these writes would otherwise hide. They also spread the
  // endpoint results: an acceptance in the middle that returned to good's Checkpoint now counts as
  // a pass.
  known[good_checkpoint] = Outcome::Pass;
  known[bad_checkpoint] = Outcome::Fail;

  // Each index takes what is known of its Checkpoint; both ends are fixed.
  std::vector<std::optional<Outcome>> state(n);
  for (std::size_t i = 0; i < n; ++i) state[i] = recorded(segment[i]->target_checkpoint_id);
  state.front() = Outcome::Pass;
  state.back() = Outcome::Fail;
  std::size_t last_pass = 0;
  std::size_t first_fail = n - 1;
  // The two scans find the highest pass and the lowest fail. For pass, unknown, fail, pass, fail
  // they give last_pass 3 and first_fail 2, which is a contradiction.
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] == Outcome::Pass) last_pass = i;
  }
  for (std::size_t i = n; i-- > 0;) {
    if (state[i] == Outcome::Fail) first_fail = i;
  }

  RegressionSearchProjection projection;
  projection.good = revision_of(*segment.front());
  projection.bad = revision_of(*segment.back());
  projection.limits = limits;
  std::uint64_t remaining = 0;
  // The two are never equal, since an index holds one outcome. The reported pair is the earliest
  // fail and the latest pass, which need not be neighbours.
  if (last_pass > first_fail) {
    projection.state = RegressionSearchState::NonMonotonic;
    projection.counterexample =
        RegressionCounterexample{revision_of(*segment[first_fail]), revision_of(*segment[last_pass])};
  } else if (last_pass + 1 == first_fail) {
    // No acceptance lies between them: pass, pass, fail gives 1 and 2.
    projection.state = RegressionSearchState::BoundaryFound;
    projection.boundary = RegressionBoundary{revision_of(*segment[last_pass]), revision_of(*segment[first_fail])};
  } else {
    // The untested acceptance nearest the middle is taken. With last_pass 0 and first_fail 9, mid
    // is 4; if 4 was skipped, 3 and 5 are both at distance 1 and 3 wins.
    const std::size_t mid = (last_pass + first_fail) / 2;
    std::optional<std::size_t> chosen;
    std::size_t chosen_distance = 0;
    for (std::size_t i = last_pass + 1; i < first_fail; ++i) {
      if (state[i] || skipped[i]) continue;
      // Counted only between the bounds, so it stays 0 for a boundary or a contradiction.
      ++remaining;
      const std::size_t distance = i > mid ? i - mid : mid - i;
      // Ascending indices: a tie keeps the lower one.
      if (!chosen || distance < chosen_distance) {
        chosen = i;
        chosen_distance = distance;
      }
    }
    if (chosen) {
      projection.state = RegressionSearchState::AwaitingResult;
      projection.next = RegressionNextRevision{segment[*chosen]->acceptance_event_id,
                                               segment[*chosen]->target_checkpoint_id, true};
    } else {
      // Every acceptance between the bounds was skipped or inconclusive, as in pass, skip, fail.
      projection.state = RegressionSearchState::Indeterminate;
      projection.reason = RegressionIndeterminateReason::NoUntestedAcceptanceBetweenBounds;
    }
  }

  std::set<id::ObjectId> checkpoints;
  std::vector<RegressionRevision> revisions;
  revisions.reserve(n);
  for (const ledger::SelectionDecisionView* view : segment) {
    checkpoints.insert(view->target_checkpoint_id);
    revisions.push_back(revision_of(*view));
  }
  std::uint64_t skipped_count = 0;
  for (const bool s : skipped) skipped_count += s ? 1 : 0;
  // Repeats are merged before provided_observations is counted. The equivalent count is
  // acceptances minus distinct Checkpoints: five acceptances over three Checkpoints give 2.
  projection.counts = RegressionSearchCounts{
      .history_events_loaded = data.history_events_loaded,
      .revisions = n,
      .provided_observations = observed.size(),
      .remaining_untested = remaining,
      .skipped_or_inconclusive = skipped_count,
      .equivalent_checkpoint_revisions = n - checkpoints.size(),
  };
  // The digest must be taken before the next line moves the observations away.
  projection.state_digest = regression_state_digest(revisions, normalized);
  projection.observations = std::move(normalized);
  return projection;
}

Result<RegressionSearchProjection> search_regression(const repository::Repository& repo,
                                                     const RegressionSearchRequest& request,
                                                     const RegressionSearchLimits& limits) {
  // Both checks run before the history is loaded, so a bad request costs no lock or read. The
  // limit applies to the list as given, exact repeats included.
  if (request.observations.size() > limits.maximum_observations)
    return fail(refused(format("regression search has {} observations; maximum is {}", request.observations.size(),
                               limits.maximum_observations)));
  if (request.good_event_id == request.bad_event_id)
    return fail(refused("regression good and bad acceptance Events must differ"));
  const RegressionData data = QUORL_TRY(load_regression_data(repo, limits));
  return search_regression_in(data, request, limits);
}

}  // namespace quorl::regression
