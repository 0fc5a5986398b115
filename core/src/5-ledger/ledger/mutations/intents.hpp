// Intent Reservations: a Run's advisory declaration of the work it is about
// to do, and its explicit release.
//
// A reservation is an object of its own (intent::IntentReservation), stored
// before the one "intent_reserved" Event that names it; a release records one
// "intent_released" Event and stores nothing. Both act for the Actor of the
// reservation's Run, whose key space holds their idempotency keys.
//
// Reservations never refuse one another: a new reservation is recorded
// whatever it overlaps, and its answer lists the active reservations of
// other Runs it overlaps (ledger/views/intent_overlaps.hpp).
//
// Both answers are read from the state right after their Event, also on a
// retry: a retry returns the reservation and overlaps, or the released view,
// that the first attempt returned, whatever happened since.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "lease/scope.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/intent_overlaps.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct IntentReservationRequest {
  history::RunId run;
  std::string operation;
  std::string summary;
  std::vector<std::string> targets;
  std::vector<lease::LeaseScope> path_scopes;
  std::vector<std::string> tags;
};

// Reserves the work of `request` for its Run. In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument for a field,
// their counts, or nothing declared (the reservation's rules), before the
// lock; the lock and load failures; RunNotFound; InvalidArgument for the key;
// IdempotencyKeyConflict; RunNotFound or RunAlreadyTerminal for a Run that is
// not active (not checked on a retry); the failures of the nonce, the store,
// the clock and the append. The subject is the outcome: the reservation's
// view and its overlaps.
Result<MutationOutcome<IntentReservationOutcome>> reserve_intent_idempotent(
    const repository::Repository& repo, IntentReservationRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// The record of `reservation` when it is active: IntentReservationNotFound,
// or IntentReservationNotActive with "released" (a release is recorded) or
// "ended" (its Run has a terminal Event).
Result<const IntentReservationRecord*> require_active_intent_reservation(
    const LedgerSnapshot& snapshot, const intent::IntentReservationId& reservation);

// Releases `reservation`, as the typed correction of `compensated` (the
// operation Event that reserved it) when one is given. In order:
// RepositoryUpgradeRequired below format 11; the lock and load failures;
// IntentReservationNotFound; RunNotFound for a reservation whose Run the
// snapshot lacks; InvalidArgument for the key; IdempotencyKeyConflict (also
// for a compensated Event that differs from the recorded one, or is given
// where none was, or the reverse); IntentReservationNotActive (not checked on
// a retry); the failures of the nonce, the clock and the append (the replay
// refuses a compensation that does not name this reservation's reservation
// Event). The subject is the reservation's view after the release.
Result<MutationOutcome<IntentReservationView>> release_intent_operation(
    const repository::Repository& repo, const intent::IntentReservationId& reservation, std::string idempotency_key,
    const std::optional<id::ObjectId>& compensated, IndexInstaller& installer = verified_index_installer());

// release_intent_operation without a compensated operation.
Result<MutationOutcome<IntentReservationView>> release_intent_idempotent(
    const repository::Repository& repo, const intent::IntentReservationId& reservation, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
