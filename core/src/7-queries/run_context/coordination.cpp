/*
 * Finds the active Leases and Intent Reservations of Runs other than the subject's that touch its
 * anchors, and turns them into one bounded report. coordination_context first collects pointers to
 * the matches of both kinds in one list, sorts it, and only then builds full overlap records for
 * the entries within the limit. intent_overlap_reasons decides whether an intent matches and is
 * called again when its record is built, so the match and the listed reasons agree. Totals are
 * counted before the cut.
 */
#include "run_context/coordination.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

namespace quorl::run_context {

using agent_query::AgentQueryData;
using agent_query::ClaimClassification;
using agent_query::EpistemicClass;

namespace {

bool any_overlap(const lease::LeaseScope& scope, const std::vector<lease::LeaseScope>& anchors) {
  return std::any_of(anchors.begin(), anchors.end(),
                     [&](const lease::LeaseScope& anchor) { return scope.overlaps(anchor); });
}

std::vector<drift::PathScopeView> scope_views(const std::vector<lease::LeaseScope>& scopes, std::size_t limit) {
  std::vector<drift::PathScopeView> out;
  for (std::size_t i = 0; i < scopes.size() && i < limit; ++i) out.push_back(drift::PathScopeView::from_scope(scopes[i]));
  return out;
}

// The bounded list of the first `limit` scopes, counting all of them.
RunContextBoundedList<drift::PathScopeView> bounded_scopes(const std::vector<lease::LeaseScope>& scopes,
                                                           std::uint64_t limit) {
  RunContextBoundedList<drift::PathScopeView> out;
  out.items = scope_views(scopes, limit);
  // The total comes from the input and not from the cut list: 12 scopes under a limit of 8 give
  // total 12, returned 8 and truncated true. `returned` is narrowed to 16 bits, so the number of
  // items kept must fit in them.
  out.total = scopes.size();
  out.returned = static_cast<std::uint16_t>(out.items.size());
  out.truncated = out.total > out.items.size();
  return out;
}

using Match = std::variant<const ledger::LeaseView*, const ledger::IntentReservationView*>;

// (Run, record ID, kind): a Lease before an Intent Reservation of one Run
// whatever their IDs, which compare by kind code first anyway.
std::tuple<history::RunId, id::ObjectId, int> sort_key(const Match& match) {
  if (const auto* held = std::get_if<const ledger::LeaseView*>(&match))
    return {(*held)->run_id, (*held)->lease_id.id(), 0};
  const auto* intent = std::get<const ledger::IntentReservationView*>(match);
  return {intent->run_id, intent->intent_reservation_id.id(), 1};
}

RunLeaseOverlap lease_overlap(const ledger::LeaseView& held, const ContextAnchors& anchors) {
  std::vector<lease::LeaseScope> matching;
  // Gathers the anchors the Lease touches, not parts of the Lease's own scope; for a Lease that
  // coordination_context selected there is at least one.
  for (const lease::LeaseScope& anchor : anchors.path_scopes)
    if (held.scope.overlaps(anchor)) matching.push_back(anchor);
  RunLeaseOverlap out{.lease_id = held.lease_id,
                      .actor_id = held.actor_id,
                      .change_id = held.change_id,
                      .run_id = held.run_id,
                      .scope = drift::PathScopeView::from_scope(held.scope),
                      .mode = held.mode,
                      .status = held.status,
                      .expires_at = held.expires_at,
                      .latest_event_id = held.latest_event_id,
                      .matching_scopes = bounded_scopes(matching, kMaximumMatchingScopesPerOverlap),
                      .classification = {}};
  out.classification = ClaimClassification::derived(EpistemicClass::Derived, {held.latest_event_id},
                                                    {held.lease_id.id()}, "lease_scope_overlap_bounded", 1);
  return out;
}

// Unlike a Lease overlap, this lists the intent's own targets, scopes and tags, matching or not,
// each under its own bound. The reasons are worked out from the full lists, so a reason may come
// from an entry that the bound left out.
RunIntentOverlap intent_overlap(const ledger::IntentReservationView& intent, const ContextAnchors& anchors) {
  return RunIntentOverlap{
      .intent_reservation_id = intent.intent_reservation_id,
      .actor_id = intent.actor_id,
      .change_id = intent.change_id,
      .run_id = intent.run_id,
      .operation = intent.operation,
      .summary = intent.summary,
      .targets = bounded_list(intent.targets, kMaximumTargetsPerOverlap),
      .path_scopes = bounded_scopes(intent.path_scopes, kMaximumPathScopesPerOverlap),
      .tags = bounded_list(intent.tags, kMaximumTagsPerOverlap),
      .status = intent.status,
      .latest_event_id = intent.latest_event_id,
      .reasons = intent_overlap_reasons(intent, anchors),
      .classification = ClaimClassification::derived(EpistemicClass::Derived, {intent.latest_event_id},
                                                     {intent.intent_reservation_id.id()},
                                                     "intent_overlap_bounded_v1", 1)};
}

}  // namespace

std::vector<ledger::IntentOverlapReason> intent_overlap_reasons(const ledger::IntentReservationView& intent,
                                                                const ContextAnchors& anchors) {
  bool exact = false;
  bool normalized = false;
  for (const ledger::IntentTargetView& target : intent.targets) {
    // Each target sets at most one flag: one equal to an anchor does not also count as normalized,
    // yet two targets can set both. A first target matching exactly and a second matching only in
    // normalized form give ExactTarget and NormalizedTarget.
    if (sorted_contains(anchors.targets, target.value))
      exact = true;
    else if (sorted_contains(anchors.normalized_targets, target.normalized))
      normalized = true;
  }
  const bool scope = std::any_of(intent.path_scopes.begin(), intent.path_scopes.end(),
                                 [&](const lease::LeaseScope& s) { return any_overlap(s, anchors.path_scopes); });
  const bool tag = std::any_of(intent.tags.begin(), intent.tags.end(),
                               [&](const std::string& t) { return sorted_contains(anchors.tags, t); });
  std::vector<ledger::IntentOverlapReason> reasons;
  if (exact) reasons.push_back(ledger::IntentOverlapReason::ExactTarget);
  if (normalized) reasons.push_back(ledger::IntentOverlapReason::NormalizedTarget);
  if (scope) reasons.push_back(ledger::IntentOverlapReason::PathScope);
  if (tag) reasons.push_back(ledger::IntentOverlapReason::Tag);
  // Added last and only beside another reason; otherwise an intent sharing nothing but the
  // operation would pass the emptiness test in coordination_context and be listed as an overlap.
  if (!reasons.empty() && anchors.operation && intent.operation == *anchors.operation)
    reasons.push_back(ledger::IntentOverlapReason::SameOperation);
  return reasons;
}

Coordination coordination_context(const AgentQueryData& data, const RunContextSubject& subject,
                                  const ContextAnchors& anchors, std::uint16_t shared_limit) {
  // A subject without a Run has no declarations of its own to leave out, so every Run counts as
  // another.
  const auto others = [&](const history::RunId& run) { return !subject.run || subject.run->run_id != run; };
  std::vector<Match> matches;
  std::uint64_t lease_matches = 0;
  std::uint64_t intent_matches = 0;
  for (const ledger::LeaseView& held : data.leases)
    if (held.status == ledger::LeaseStatus::Active && others(held.run_id) &&
        any_overlap(held.scope, anchors.path_scopes)) {
      // The list holds pointers into `data`, whose Leases and intents must stay in place until the
      // records are built below.
      matches.emplace_back(&held);
      ++lease_matches;
    }
  for (const ledger::IntentReservationView& intent : data.intents)
    if (intent.status == ledger::IntentReservationStatus::Active && others(intent.run_id) &&
        !intent_overlap_reasons(intent, anchors).empty()) {
      matches.emplace_back(&intent);
      ++intent_matches;
    }
  // Sorting before the cut makes the choice of kept entries depend on the keys, not on Leases
  // having been collected first.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return sort_key(a) < sort_key(b); });

  Coordination out;
  RunCoordinationContext& context = out.context;
  context.evaluated_at = data.snapshot.evaluated_at;
  context.shared_limit = shared_limit;
  context.total_matches = matches.size();
  // Both kinds draw on the same limit. With 2 Leases, 4 intents and a limit of 3, the keys may put
  // one Lease and two intents first: 3 of 6 are returned, truncated is true, and the totals by
  // kind stay 2 and 4.
  const std::size_t kept = std::min<std::size_t>(shared_limit, matches.size());
  context.returned = static_cast<std::uint16_t>(kept);
  context.truncated = context.total_matches > kept;
  for (std::size_t i = 0; i < kept; ++i) {
    if (const auto* held = std::get_if<const ledger::LeaseView*>(&matches[i]))
      context.lease_overlaps.push_back(lease_overlap(**held, anchors));
    else
      context.intent_overlaps.push_back(
          intent_overlap(*std::get<const ledger::IntentReservationView*>(matches[i]), anchors));
  }
  context.lease_total_matches = lease_matches;
  context.intent_total_matches = intent_matches;
  // Without path anchors no Lease can match, so NotEvaluated keeps an empty list from reading as a
  // finding of no overlap. An intent can also match by target or tag, so its state looks at those
  // anchors as well.
  context.lease_state =
      anchors.path_scopes.empty() ? OverlapEvaluationState::NotEvaluated : OverlapEvaluationState::Evaluated;
  context.intent_state = anchors.targets.empty() && anchors.path_scopes.empty() && anchors.tags.empty()
                             ? OverlapEvaluationState::NotEvaluated
                             : OverlapEvaluationState::Evaluated;
  out.counters = CoordinationCounters{.overlap_matches = context.total_matches,
                                      .overlaps_returned = kept,
                                      .lease_overlap_matches = lease_matches,
                                      .lease_overlaps_returned = context.lease_overlaps.size(),
                                      .intent_overlap_matches = intent_matches,
                                      .intent_overlaps_returned = context.intent_overlaps.size()};
  return out;
}

}  // namespace quorl::run_context
