/*
 * Compares reservation views two at a time and gives the reasons why a pair touches the same
 * ground, either for one reservation against the rest or across the whole active set. Both queries
 * project their views from the snapshot, skip pairs within one Run and pass the others to
 * intent_overlap_reasons, where an empty answer drops the pair. Nothing is kept between calls, and
 * a failed projection ends the query before any pair is compared.
 */
#include "ledger/views/intent_overlaps.hpp"

#include <algorithm>

#include "error/error.hpp"

namespace quorl::ledger {

namespace {

// Stops at the first pair that satisfies `pred`; an empty list on either side gives false, so a
// reservation without tags shares none.
template <class A, class B, class Pred>
bool any_pair(const std::vector<A>& a, const std::vector<B>& b, Pred pred) {
  return std::any_of(a.begin(), a.end(),
                     [&](const A& x) { return std::any_of(b.begin(), b.end(), [&](const B& y) { return pred(x, y); }); });
}

// Active reservations in list order.
Result<std::vector<IntentReservationView>> active_views(const LedgerSnapshot& snapshot) {
  // Erasing keeps the relative order of what remains, and intent_overlaps relies on that order to
  // decide which side of a pair is `first`.
  std::vector<IntentReservationView> views = QUORL_TRY(intent_reservation_views(snapshot));
  std::erase_if(views, [](const IntentReservationView& v) { return v.status != IntentReservationStatus::Active; });
  return views;
}

}  // namespace

std::vector<IntentOverlapReason> intent_overlap_reasons(const IntentReservationView& a,
                                                        const IntentReservationView& b) {
  std::vector<IntentOverlapReason> reasons;
  if (any_pair(a.targets, b.targets, [](const IntentTargetView& x, const IntentTargetView& y) { return x.value == y.value; }))
    reasons.push_back(IntentOverlapReason::ExactTarget);
  // Both target reasons can hold at once. With values X and Y of one normalised text, X and Y on
  // one side against X on the other gives ExactTarget from X with X and NormalizedTarget from Y
  // with X.
  if (any_pair(a.targets, b.targets, [](const IntentTargetView& x, const IntentTargetView& y) {
        return x.value != y.value && x.normalized == y.normalized;
      }))
    reasons.push_back(IntentOverlapReason::NormalizedTarget);
  if (any_pair(a.path_scopes, b.path_scopes,
               [](const lease::LeaseScope& x, const lease::LeaseScope& y) { return x.overlaps(y); }))
    reasons.push_back(IntentOverlapReason::PathScope);
  if (any_pair(a.tags, b.tags, [](const std::string& x, const std::string& y) { return x == y; }))
    reasons.push_back(IntentOverlapReason::Tag);
  // Has to stay last, because it reads whether an earlier test has added a reason.
  if (!reasons.empty() && a.operation == b.operation) reasons.push_back(IntentOverlapReason::SameOperation);
  return reasons;
}

Result<IntentReservationOutcome> intent_reservation_outcome(const LedgerSnapshot& snapshot,
                                                            const intent::IntentReservationId& reservation_id) {
  std::optional<IntentReservationView> reservation = QUORL_TRY(intent_reservation_view(snapshot, reservation_id));
  if (!reservation) return fail(error::Error::intent_reservation_not_found(reservation_id));
  IntentReservationOutcome outcome{std::move(*reservation), {}};
  for (IntentReservationView& other : QUORL_TRY(intent_reservation_views(snapshot))) {
    if (other.intent_reservation_id == reservation_id || other.status != IntentReservationStatus::Active ||
        other.run_id == outcome.reservation.run_id)
      continue;
    std::vector<IntentOverlapReason> reasons = intent_overlap_reasons(outcome.reservation, other);
    // `other` is moved only after its reasons have been computed from it.
    if (!reasons.empty()) outcome.overlaps.push_back({std::move(other), std::move(reasons)});
  }
  return outcome;
}

bool IntentOverlapFilter::matches(const IntentReservationView& view) const {
  // An absent field accepts every view, so an empty filter keeps all pairs. The given fields must
  // all match the same view: a Run matched by one side and a Change by the other does not keep the
  // pair.
  return (!intent_reservation_id || *intent_reservation_id == view.intent_reservation_id) &&
         (!run_id || *run_id == view.run_id) && (!change_id || *change_id == view.change_id);
}

Result<std::vector<IntentOverlapView>> intent_overlaps(const LedgerSnapshot& snapshot,
                                                       const IntentOverlapFilter& filter) {
  // Tells an unknown reservation, which is an error, from an inactive one, which the active list
  // merely lacks.
  if (filter.intent_reservation_id && !snapshot.intent_reservations.contains(*filter.intent_reservation_id))
    return fail(error::Error::intent_reservation_not_found(*filter.intent_reservation_id));
  const std::vector<IntentReservationView> active = QUORL_TRY(active_views(snapshot));
  std::vector<IntentOverlapView> pairs;
  for (std::size_t i = 0; i < active.size(); ++i) {
    // Starting after `i` visits each unordered pair once: three active reservations give (0,1),
    // (0,2) and (1,2).
    for (std::size_t j = i + 1; j < active.size(); ++j) {
      const IntentReservationView& a = active[i];
      const IntentReservationView& b = active[j];
      if (a.run_id == b.run_id || !(filter.matches(a) || filter.matches(b))) continue;
      std::vector<IntentOverlapReason> reasons = intent_overlap_reasons(a, b);
      // Both views are copied, since one reservation may stand in several pairs.
      if (!reasons.empty()) pairs.push_back({a, b, std::move(reasons)});
    }
  }
  return pairs;
}

}  // namespace quorl::ledger
