/*
 * Projects the Leases, Intent Reservations, Tags and canonical ref of a replayed snapshot into
 * self-contained view values. Lease and reservation lookups join the stored record with its Run,
 * which supplies the Change; the list functions call the single lookup for each ID and then sort
 * by time. Lease status is worked out last, from a timeless view and the caller's observation
 * time, while reservation status depends on the snapshot alone. An unknown ID gives an empty
 * optional, but a record whose Run is absent is a failure.
 */
#include "ledger/views/coordination.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "intent/intent.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/ordering.hpp"

namespace quorl::ledger {

namespace {

// These tables are indexed by enumerator value, so their order must follow the enums: Expired is 2
// and reads "expired". A value past the end makes at() throw std::out_of_range.
constexpr std::array<std::string_view, 3> kLeaseStatusNames = {"active", "released", "expired"};
constexpr std::array<std::string_view, 3> kIntentStatusNames = {"active", "released", "ended"};
constexpr std::array<std::string_view, 5> kOverlapReasonNames = {"exact_target", "normalized_target", "path_scope",
                                                                 "tag", "same_operation"};

// The actor is the Lease's own, but the Change is taken from the Run, so the caller must pass the
// Run the Lease names.
IndexedLeaseView indexed_lease_of(const lease::LeaseId& lease_id, const LeaseRecord& record, const RunRecord& run) {
  const lease::Lease& l = record.lease;
  return IndexedLeaseView{lease_id,
                          l.actor(),
                          run.run.change(),
                          l.run(),
                          l.scope(),
                          l.mode(),
                          record.acquired_at,
                          record.expires_at,
                          record.released_at,
                          record.acquired_event_id,
                          record.latest_event_id};
}

}  // namespace

std::string_view as_str(LeaseStatus status) { return kLeaseStatusNames.at(static_cast<std::size_t>(status)); }
std::string_view as_str(IntentReservationStatus status) {
  return kIntentStatusNames.at(static_cast<std::size_t>(status));
}
std::string_view as_str(IntentOverlapReason reason) { return kOverlapReasonNames.at(static_cast<std::size_t>(reason)); }

std::optional<IntentReservationStatus> intent_reservation_status_from_str(std::string_view text) {
  // The position found becomes the enumerator, so "ended" at index 2 gives Ended. The match is
  // exact, including case.
  for (std::size_t i = 0; i < kIntentStatusNames.size(); ++i)
    if (kIntentStatusNames[i] == text) return static_cast<IntentReservationStatus>(i);
  return std::nullopt;
}

LeaseView IndexedLeaseView::evaluate(const history::Timestamp& at) const {
  LeaseStatus status = LeaseStatus::Active;
  // Release is tested before expiry, and both bounds are inclusive. With expiry at 100 and release
  // at 80, the Lease is active at 79, released at 80 and still released at 120. With release at
  // 110 instead, it is expired at 105 and released from 110 on.
  if (released_at && *released_at <= at)
    status = LeaseStatus::Released;
  else if (at >= expires_at)
    status = LeaseStatus::Expired;
  // The release time is copied even when it lies after the observation time, so readers must go by
  // status and not by whether released_at is set.
  return LeaseView{lease_id,
                   actor_id,
                   change_id,
                   run_id,
                   scope,
                   mode,
                   status,
                   acquired_at,
                   expires_at,
                   released_at,
                   acquisition_event_id,
                   latest_event_id};
}

std::vector<IntentTargetView> intent_target_views(const std::vector<std::string>& targets) {
  std::vector<IntentTargetView> views;
  views.reserve(targets.size());
  for (const std::string& target : targets) views.push_back({target, intent::normalize_intent_target(target)});
  return views;
}

bool IntentFilter::matches(const IntentReservationView& view) const {
  // An absent criterion passes, so an empty filter matches every reservation; the tag needs only
  // to be among the view's tags.
  return (!actor_id || *actor_id == view.actor_id) && (!change_id || *change_id == view.change_id) &&
         (!run_id || *run_id == view.run_id) && (!operation || *operation == view.operation) &&
         (!status || *status == view.status) &&
         (!tag || std::find(view.tags.begin(), view.tags.end(), *tag) != view.tags.end());
}

Result<std::optional<IndexedLeaseView>> indexed_lease_view(const LedgerSnapshot& snapshot,
                                                           const lease::LeaseId& lease_id) {
  auto found = snapshot.leases.find(lease_id);
  if (found == snapshot.leases.end()) return std::optional<IndexedLeaseView>();
  auto run = snapshot.runs.find(found->second.lease.run());
  if (run == snapshot.runs.end())
    return fail(invalid_history(std::nullopt, format("Lease {} Run disappeared from the projection", lease_id)));
  return indexed_lease_of(lease_id, found->second, run->second);
}

Result<std::vector<IndexedLeaseView>> indexed_lease_views(const LedgerSnapshot& snapshot) {
  std::vector<IndexedLeaseView> views;
  views.reserve(snapshot.leases.size());
  // The ID comes from the map being searched, so the optional is never empty and can be
  // dereferenced. One Lease without its Run fails the whole list.
  for (const auto& [lease_id, record] : snapshot.leases)
    views.push_back(*QUORL_TRY(indexed_lease_view(snapshot, lease_id)));
  // The key holds references into the view, so the lambda must take its argument by reference; a
  // by-value parameter would leave them dangling. The ID settles equal times, which keeps the
  // order deterministic.
  sort_by_time_then_id(views, [](const IndexedLeaseView& v) { return std::tie(v.acquired_at, v.lease_id); });
  return views;
}

Result<std::optional<LeaseView>> lease_view(const LedgerSnapshot& snapshot, const lease::LeaseId& lease_id,
                                            const history::Timestamp& at) {
  const std::optional<IndexedLeaseView> view = QUORL_TRY(indexed_lease_view(snapshot, lease_id));
  if (!view) return std::optional<LeaseView>();
  return view->evaluate(at);
}

Result<std::vector<LeaseView>> lease_views(const LedgerSnapshot& snapshot, const history::Timestamp& at) {
  std::vector<LeaseView> views;
  // Released and expired Leases stay in the list, in acquisition order; the observation time
  // affects only their status.
  for (const IndexedLeaseView& view : QUORL_TRY(indexed_lease_views(snapshot))) views.push_back(view.evaluate(at));
  return views;
}

Result<std::optional<IntentReservationView>> intent_reservation_view(
    const LedgerSnapshot& snapshot, const intent::IntentReservationId& reservation_id) {
  auto found = snapshot.intent_reservations.find(reservation_id);
  if (found == snapshot.intent_reservations.end()) return std::optional<IntentReservationView>();
  const IntentReservationRecord& record = found->second;
  const intent::IntentReservation& reservation = record.reservation;
  auto run = snapshot.runs.find(reservation.run());
  if (run == snapshot.runs.end())
    return fail(invalid_history(std::nullopt,
                                format("Intent Reservation {} Run disappeared from the projection", reservation_id)));
  // A recorded release wins over a terminal Run: a reservation released before its Run finished
  // stays released and does not become ended. Ended is derived from the Run, with no Event of the
  // reservation's own.
  IntentReservationStatus status = IntentReservationStatus::Active;
  if (record.released_event_id)
    status = IntentReservationStatus::Released;
  else if (run->second.terminal)
    status = IntentReservationStatus::Ended;
  // Unlike a Lease, a reservation takes its actor from the Run as well as its Change. The latest
  // Event is the release if there is one, otherwise the reservation Event, so a Run's end changes
  // the status but not latest_event_id.
  return IntentReservationView{reservation_id,
                               run->second.run.actor(),
                               run->second.run.change(),
                               reservation.run(),
                               reservation.operation(),
                               reservation.summary(),
                               intent_target_views(reservation.targets()),
                               reservation.scopes(),
                               reservation.tags(),
                               status,
                               record.reserved_at,
                               record.released_at,
                               record.reserved_event_id,
                               record.released_event_id.value_or(record.reserved_event_id)};
}

Result<std::vector<IntentReservationView>> intent_reservation_views(const LedgerSnapshot& snapshot) {
  std::vector<IntentReservationView> views;
  views.reserve(snapshot.intent_reservations.size());
  // As with Leases, each ID is known to exist, and the first failed lookup ends the whole call.
  for (const auto& [reservation_id, record] : snapshot.intent_reservations)
    views.push_back(*QUORL_TRY(intent_reservation_view(snapshot, reservation_id)));
  sort_by_time_then_id(views,
                       [](const IntentReservationView& v) { return std::tie(v.reserved_at, v.intent_reservation_id); });
  return views;
}

std::optional<TagView> tag_view(const LedgerSnapshot& snapshot, std::string_view name) {
  auto found = snapshot.tags.find(std::string(name));
  if (found == snapshot.tags.end()) return std::nullopt;
  return found->second;
}

std::optional<CanonicalRefView> canonical_ref_view(const LedgerSnapshot& snapshot) {
  if (!snapshot.canonical_main) return std::nullopt;
  const CanonicalMain& main = *snapshot.canonical_main;
  // The name is filled in from the constant; every other field is copied from the replayed state,
  // so the view stays usable apart from the snapshot.
  return CanonicalRefView{std::string(kCanonicalRefName),
                          main.main_event_id,
                          main.updated_at,
                          main.target_checkpoint_id,
                          main.change_id,
                          main.run_id,
                          main.actor_id};
}

}  // namespace quorl::ledger
