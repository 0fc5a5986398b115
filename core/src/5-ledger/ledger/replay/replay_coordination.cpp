// Replay of Leases and Intent Reservations: which Leases were active when
// each Lease Event happened, judged from history alone at the Event's own
// Timestamp.
#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/requests/lease_deadline.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// Passed to gate() as the first step of each Lease handler below, so a history under the wrong
// format is refused before any record is looked up or loaded.
constexpr std::string_view kLeaseGate = "Lease Events require repository format 3";
constexpr std::string_view kIntentGate = "Intent Reservation Events require repository format 4";

// Stopped being active for its own renewal or release at `at`.
bool lease_stopped(const LeaseRecord& record, const history::Timestamp& at) {
  // The deadline itself is outside the active time: with expires_at 100, an Event at 99 still
  // finds the Lease active and one at 100 does not. A release counts here as soon as it has been
  // replayed, whether or not the current Event descends from it; the conflict test below is looser
  // on that point.
  return record.released_event_id.has_value() || !(at < record.expires_at);
}

}  // namespace

void Replayer::index_unreleased(const lease::LeaseId& lease, const history::Timestamp& expires_at) {
  // Entries sort by deadline first and ID second, which lets the conflict search jump over
  // deadlines already past.
  s_.indexes_.unreleased_leases.emplace(expires_at, lease);
}

void Replayer::unindex_unreleased(const lease::LeaseId& lease, const history::Timestamp& expires_at) {
  // The pair must match the one that was inserted, so callers pass the deadline the record held at
  // that time. A newer deadline would erase nothing and leave a stale entry behind.
  s_.indexes_.unreleased_leases.erase({expires_at, lease});
}

// The first Lease in ID order, other than `lease_id` and those of its Run,
// that is active for a conflict test at the current Event, overlaps its
// scope, and is exclusive or meets an exclusive `record`.
Result<void> Replayer::require_no_lease_conflict(const lease::LeaseId& lease_id, const LeaseRecord& record,
                                                 std::string_view reason_template) {
  auto conflicts = [&](const lease::LeaseId& other_id, const LeaseRecord& other) {
    // Leases of one Run never conflict with each other, whatever their scopes and modes.
    if (other_id == lease_id || other.lease.run() == record.lease.run()) return false;
    // A release ends the Lease only for Events that descend from it. For a concurrent Event the
    // released Lease still counts as active until its deadline.
    if (other.released_event_id && descends(*other.released_event_id)) return false;
    if (!(now() < other.expires_at)) return false;
    if (!other.lease.scope().overlaps(record.lease.scope())) return false;
    return other.lease.mode() == lease::LeaseMode::Exclusive || record.lease.mode() == lease::LeaseMode::Exclusive;
  };
  const lease::LeaseId* first = nullptr;
  // An Event that descends from every Event before it (a closed one) descends
  // from every release replayed so far, so only Leases without a release can
  // be active for it, and of those only the ones whose deadline lies after
  // it. The first in ID order among them is the first of the whole map.
  // Any other Event tries every Lease, in ID order.
  const auto position = s_.causal_.position(event_id());
  if (position && s_.causal_.closed(*position)) {
    const auto& unreleased = s_.indexes_.unreleased_leases;
    // Skips every deadline before now(). An entry whose deadline equals now() may still be
    // visited, and conflicts() rejects it by its own deadline test.
    for (auto it = unreleased.upper_bound({now(), lease::LeaseId::from_digest(id::Digest{})}); it != unreleased.end();
         ++it) {
      const lease::LeaseId& other_id = it->second;
      // The index runs in deadline order, so the first hit need not have the lowest ID and the
      // loop cannot stop there. If Lease 7 with deadline 110 and Lease 3 with deadline 120 both
      // conflict, 7 is found first and 3 replaces it, the same answer the other branch gives.
      // Higher IDs are passed over before the costlier conflict test.
      if (first != nullptr && !(other_id < *first)) continue;
      if (conflicts(other_id, s_.leases.at(other_id))) first = &other_id;
    }
  } else {
    for (const auto& [other_id, other] : s_.leases)
      if (conflicts(other_id, other)) {
        first = &other_id;
        break;
      }
  }
  if (first == nullptr) return ok();
  // The template's three placeholders are filled in this order: the tested Lease, the conflicting
  // Lease, the Run that holds the latter.
  return fail(invalid(format(reason_template, lease_id, *first, s_.leases.at(*first).lease.run())));
}

Result<void> Replayer::apply(const history::LeaseAcquired& payload) {
  QUORL_CHECK(gate(payload.kType, kLeaseGate));
  const lease::LeaseId& lease_id = payload.lease_id;
  // Tested before the Lease object is loaded, so a repeated acquisition costs no read and cannot
  // overwrite the existing record.
  if (s_.leases.contains(lease_id))
    return fail(invalid(format("Lease {} has more than one acquisition Event", lease_id)));
  lease::Lease lease = QUORL_TRY(load_lease(source_, lease_id, event_id()));
  auto run = s_.runs.find(lease.run());
  if (run == s_.runs.end()) return fail(invalid(format("Lease {} references unknown Run {}", lease_id, lease.run())));
  if (lease.actor() != run->second.run.actor())
    return fail(invalid(format("Lease {} Actor {} does not match owning Run Actor {}", lease_id, lease.actor(),
                               run->second.run.actor())));
  if (run->second.terminal)
    return fail(invalid(format("Lease {} was acquired after Run {} terminated", lease_id, lease.run())));
  // Coming later in the replay order is not enough: the Run may have been started by a concurrent
  // Event, and such an acquisition is refused.
  QUORL_CHECK(require_descent(run->second.started_event_id, "Lease acquisition does not descend from its Run start"));
  if (auto valid = validate_lease_deadline(now(), lease.initial_expiry()); !valid)
    return fail(invalid(format("Lease {} has an invalid initial deadline: {}", lease_id, valid.error().message())));
  // Copied out before the Lease is moved into the record on the next line.
  const history::Timestamp expires_at = lease.initial_expiry();
  // The acquisition also starts as the latest lifecycle Event, which the first renewal or release
  // must descend from.
  LeaseRecord record{std::move(lease), {}, std::nullopt, std::nullopt, now(), expires_at, event_id(), event_id()};
  // Runs before anything is added to the indexes or the map, so a refused Lease leaves no trace in
  // either.
  QUORL_CHECK(require_no_lease_conflict(lease_id, record, "Lease {} conflicts with active Lease {} held by Run {}"));
  // Reads the Run from the record, so it has to come before the record is moved into the map.
  index_lease(s_.indexes_, record.lease.run(), lease_id);
  index_unreleased(lease_id, expires_at);
  s_.leases.emplace(lease_id, std::move(record));
  touched_.leases.insert(lease_id);
  return ok();
}

Result<void> Replayer::apply(const history::LeaseRenewed& payload) {
  QUORL_CHECK(gate(payload.kType, kLeaseGate));
  const lease::LeaseId& lease_id = payload.lease_id;
  auto found = s_.leases.find(lease_id);
  if (found == s_.leases.end())
    return fail(invalid(format("renewal references Lease {} before acquisition", lease_id)));
  LeaseRecord& record = found->second;
  auto run = s_.runs.find(record.lease.run());
  if (run == s_.runs.end()) return fail(invalid("renewed Lease references unknown Run"));
  if (run->second.terminal) return fail(invalid(format("Lease {} was renewed after its Run terminated", lease_id)));
  // An expired Lease cannot be revived: a renewal at or after the current deadline is refused,
  // even if it names a later one.
  if (lease_stopped(record, now()))
    return fail(invalid(format("Lease {} was renewed after it stopped being active", lease_id)));
  // Each renewal must descend from the one before it, so a Lease's lifecycle Events form a single
  // chain. Of two concurrent renewals, the second to be replayed fails here.
  QUORL_CHECK(require_descent(record.latest_event_id, "Lease renewal does not descend from its previous lifecycle Event"));
  if (auto valid = validate_lease_deadline(now(), payload.expires_at); !valid)
    return fail(invalid(format("Lease {} renewal has an invalid deadline: {}", lease_id, valid.error().message())));
  // The new deadline must be strictly later: with a deadline of 100, a renewal to 100 is refused
  // and one to 101 passes this test.
  if (!(record.expires_at < payload.expires_at))
    return fail(invalid(format("Lease {} renewal does not extend its deadline", lease_id)));
  // The Lease is still indexed under its old deadline here; the test passes over it by its ID.
  QUORL_CHECK(
      require_no_lease_conflict(lease_id, record, "Lease {} renewal conflicts with active Lease {} held by Run {}"));
  // The old entry goes while the record still holds the old deadline, and the new one is added
  // after the update. Renewing from 100 to 150 removes the pair with 100 and inserts the pair with
  // 150.
  unindex_unreleased(lease_id, record.expires_at);
  record.expires_at = payload.expires_at;
  record.latest_event_id = event_id();
  record.renewal_event_ids.push_back(event_id());
  index_unreleased(lease_id, record.expires_at);
  touched_.leases.insert(lease_id);
  return ok();
}

Result<void> Replayer::apply(const history::LeaseReleased& payload) {
  QUORL_CHECK(gate(payload.kType, kLeaseGate));
  const lease::LeaseId& lease_id = payload.lease_id;
  auto found = s_.leases.find(lease_id);
  if (found == s_.leases.end())
    return fail(invalid(format("release references Lease {} before acquisition", lease_id)));
  LeaseRecord& record = found->second;
  // Only the Lease's own state is tested, not whether its Run has terminated, so a Lease still
  // active after its Run's end can be released. One that merely expires keeps its index entry,
  // which the conflict search skips by deadline.
  if (lease_stopped(record, now()))
    return fail(invalid(format("Lease {} was released after it stopped being active", lease_id)));
  QUORL_CHECK(require_descent(record.latest_event_id, "Lease release does not descend from its previous lifecycle Event"));
  // The release leaves expires_at unchanged, so the record still names the indexed pair.
  unindex_unreleased(lease_id, record.expires_at);
  record.released_event_id = event_id();
  record.latest_event_id = event_id();
  record.released_at = now();
  touched_.leases.insert(lease_id);
  return ok();
}

Result<void> Replayer::apply(const history::IntentReserved& payload) {
  QUORL_CHECK(gate(payload.kType, kIntentGate));
  const intent::IntentReservationId& intent_id = payload.intent_reservation_id;
  if (s_.intent_reservations.contains(intent_id))
    return fail(invalid(format("Intent Reservation {} has more than one reservation Event", intent_id)));
  intent::IntentReservation reservation = QUORL_TRY(load_intent_reservation(source_, intent_id, event_id()));
  auto run = s_.runs.find(reservation.run());
  if (run == s_.runs.end())
    return fail(invalid(format("Intent Reservation {} references unknown Run {}", intent_id, reservation.run())));
  if (run->second.terminal)
    return fail(invalid(format("Intent Reservation {} was created after Run {} terminated", intent_id, reservation.run())));
  // Unlike a Lease, a reservation has no deadline to validate and meets no conflict test, so this
  // is the last rule before it is recorded.
  QUORL_CHECK(require_descent(run->second.started_event_id, "Intent reservation does not descend from its Run start"));
  // Must precede the next statement, which moves the reservation away.
  index_intent(s_.indexes_, reservation.run(), intent_id);
  s_.intent_reservations.emplace(intent_id,
                                 IntentReservationRecord{std::move(reservation), event_id(), now(), std::nullopt, std::nullopt});
  touched_.intents.insert(intent_id);
  return ok();
}

Result<void> Replayer::apply(const history::IntentReleased& payload) {
  QUORL_CHECK(gate(payload.kType, kIntentGate));
  const intent::IntentReservationId& intent_id = payload.intent_reservation_id;
  auto found = s_.intent_reservations.find(intent_id);
  if (found == s_.intent_reservations.end())
    return fail(invalid(format("release references Intent Reservation {} before reservation", intent_id)));
  IntentReservationRecord& record = found->second;
  auto run = s_.runs.find(record.reservation.run());
  if (run == s_.runs.end()) return fail(invalid("released Intent Reservation references unknown Run"));
  // With no deadline, a reservation stops being active through its release or the end of its Run.
  // A second release, or one replayed after the Run terminated, is therefore refused.
  if (record.released_event_id || run->second.terminal)
    return fail(invalid(format("Intent Reservation {} was released after it stopped being active", intent_id)));
  // Nothing renews a reservation, so the reservation Event is the only earlier lifecycle Event to
  // descend from.
  QUORL_CHECK(require_descent(record.reserved_event_id, "Intent release does not descend from its reservation Event"));
  // The record stays in the map after release, which keeps the ID taken: reserving it again is
  // refused as a duplicate.
  record.released_event_id = event_id();
  record.released_at = now();
  touched_.intents.insert(intent_id);
  return ok();
}

}  // namespace quorl::ledger
