/*
 * Records and releases Intent Reservations in one sequence: digest the request, lock and load the
 * history, build the envelope for the Run's Actor, look for an Event already recorded under the
 * key, and only then check state and append. Each answer is read from a snapshot that includes the
 * Event, so a first attempt and its retry build it with the same functions. Both outcomes also
 * hand that snapshot to the caller.
 */
#include "ledger/mutations/intents.hpp"

#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "intent/intent.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// Stands in for the random nonce when a request is digested. It is constant, so identical requests
// give identical reservations to digest; a fresh nonce there could make a retry look like another
// request.
constexpr intent::Nonce kZeroIntentNonce{};

// The reservation of `request` under `nonce`; the field rules refuse here.
Result<intent::IntentReservation> make_reservation(const intent::Nonce& nonce,
                                                   const IntentReservationRequest& request) {
  // Copies from the request rather than consuming it, because reserve_intent_idempotent calls this
  // twice: once for the digest and once for the record it stores.
  return intent::IntentReservation::make(nonce, request.run, request.operation, request.summary, request.targets,
                                         request.path_scopes, request.tags);
}

// The view of `reservation` in `snapshot`, which recorded it.
Result<IntentReservationView> recorded_view(const LedgerSnapshot& snapshot,
                                            const intent::IntentReservationId& reservation) {
  std::optional<IntentReservationView> view = QUORL_TRY(intent_reservation_view(snapshot, reservation));
  if (!view) return fail(Error::intent_reservation_not_found(reservation));
  return std::move(*view);
}

}  // namespace

Result<MutationOutcome<IntentReservationOutcome>> reserve_intent_idempotent(const repository::Repository& repo,
                                                                            IntentReservationRequest request,
                                                                            std::string idempotency_key,
                                                                            IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Building a throwaway reservation also applies the field rules, so a malformed request fails
  // without waiting for the lock or loading history.
  const digest::Digest digest = intent_reservation_request_digest(QUORL_TRY(make_reservation(kZeroIntentNonce, request)));

  // `held` lives until the function returns, so the retry lookup, the Run check and the append all
  // see one history.
  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // The operation acts for the Run's Actor, known only from its record: a
  // missing Run is reported before the key is looked at.
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(run_operation_envelope(held.snapshot, request.run, std::move(idempotency_key), digest));
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, history::EventType::IntentReserved, envelope))) {
    // The ID has to come from the recorded Event: the stored reservation carries a random nonce
    // that the request does not contain. It is read before the next statement moves the snapshot
    // away.
    const intent::IntentReservationId reservation =
        QUORL_TRY(recorded_effect<history::IntentReserved>(held.snapshot, *recorded))->intent_reservation_id;
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    IntentReservationOutcome outcome = QUORL_TRY(intent_reservation_outcome(after, reservation));
    return MutationOutcome<IntentReservationOutcome>{std::move(outcome), *recorded, true, std::move(after)};
  }

  QUORL_CHECK(require_active_run(held.snapshot.runs, request.run));
  // A fresh nonce keeps this record distinct from an earlier reservation with the same fields. If
  // the first call under a key stores R1, a retry under that key returns R1 and never gets here,
  // while the same fields under another key store a new R2.
  const intent::IntentReservation record =
      QUORL_TRY(make_reservation(QUORL_TRY(random_nonce(repo)), request));
  const intent::IntentReservationId reservation = record.id();
  // The object goes in before the Event that names it, so no recorded Event points at a missing
  // reservation. When the append fails the object stays unreferenced, and the next attempt stores
  // another under a new nonce.
  QUORL_CHECK(repo.objects.put(object::Object(record)));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::IntentReserved{reservation}, installer));
  IntentReservationOutcome outcome = QUORL_TRY(intent_reservation_outcome(appended.snapshot, reservation));
  return MutationOutcome<IntentReservationOutcome>{std::move(outcome), appended.event_id, false,
                                                   std::move(appended.snapshot)};
}

Result<const IntentReservationRecord*> require_active_intent_reservation(
    const LedgerSnapshot& snapshot, const intent::IntentReservationId& reservation) {
  auto found = snapshot.intent_reservations.find(reservation);
  if (found == snapshot.intent_reservations.end()) return fail(Error::intent_reservation_not_found(reservation));
  // Tested before the Run, so a reservation that was released and whose Run ended afterwards
  // reports "released".
  if (found->second.released_event_id) return fail(Error::intent_reservation_not_active(reservation, "released"));
  // A Run absent from the snapshot counts as ended, so success implies a recorded Run with no
  // terminal Event.
  auto run = snapshot.runs.find(found->second.reservation.run());
  if (run == snapshot.runs.end() || run->second.terminal)
    return fail(Error::intent_reservation_not_active(reservation, "ended"));
  // Points into the snapshot's map, so it must not be used once that snapshot has been moved or
  // destroyed.
  return &found->second;
}

Result<MutationOutcome<IntentReservationView>> release_intent_operation(const repository::Repository& repo,
                                                                        const intent::IntentReservationId& reservation,
                                                                        std::string idempotency_key,
                                                                        const std::optional<id::ObjectId>& compensated,
                                                                        IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  const digest::Digest digest = intent_release_request_digest(reservation, compensated);

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // Existence alone is checked here, because the Run and its Actor are needed to build the
  // envelope. Whether the reservation is active must wait until after the retry lookup: a retried
  // release would otherwise fail on its own earlier release.
  auto found = held.snapshot.intent_reservations.find(reservation);
  if (found == held.snapshot.intent_reservations.end())
    return fail(Error::intent_reservation_not_found(reservation));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(run_operation_envelope(
      held.snapshot, found->second.reservation.run(), std::move(idempotency_key), digest, compensated));
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, history::EventType::IntentReleased, envelope))) {
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    IntentReservationView view = QUORL_TRY(recorded_view(after, reservation));
    return MutationOutcome<IntentReservationView>{std::move(view), *recorded, true, std::move(after)};
  }

  // Only the check matters and the returned record is dropped. A second release under a different
  // key stops here with "released".
  QUORL_CHECK(require_active_intent_reservation(held.snapshot, reservation));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::IntentReleased{reservation}, installer));
  IntentReservationView view = QUORL_TRY(recorded_view(appended.snapshot, reservation));
  return MutationOutcome<IntentReservationView>{std::move(view), appended.event_id, false,
                                                std::move(appended.snapshot)};
}

Result<MutationOutcome<IntentReservationView>> release_intent_idempotent(const repository::Repository& repo,
                                                                         const intent::IntentReservationId& reservation,
                                                                         std::string idempotency_key,
                                                                         IndexInstaller& installer) {
  return release_intent_operation(repo, reservation, std::move(idempotency_key), std::nullopt, installer);
}

}  // namespace quorl::ledger
