// The two repairs that act on one recorded Operation.
//
// Restore re-derives the Operation's view from authority and makes sure the
// disposable query index matches the whole current history, reinstalling it
// when it does not. It writes no Event, object or receipt: at most
// `index.db`, replaced whole. It takes no key and may be repeated; a second
// run finds the index current.
//
// Compensation publishes one forward correction linked to a prior
// Operation: the release of the Lease that Operation acquired or renewed, or
// of the Intent Reservation it reserved.
// History is never edited; the release is a new Operation whose envelope
// names the one it compensates, and the replay requires that link to hold
// (the compensated Operation acquired or renewed that very Lease, or
// reserved that very Intent Reservation). The
// source is read under the shared lock and released; the release then takes
// the exclusive lock and checks everything it depends on again, so a
// concurrent change between the two is caught there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/lists/operations.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

enum class OperationRestoreState : std::uint8_t { VerifiedAfterState, DerivedIndexRebuilt };
// "verified_after_state", "derived_index_rebuilt".
std::string_view as_str(OperationRestoreState state);

struct OperationRestoreOutcome {
  OperationView operation;
  OperationRestoreState state = OperationRestoreState::VerifiedAfterState;
  bool index_rebuilt = false;  // exactly when the state is DerivedIndexRebuilt
};

// Under the exclusive history lock: RepositoryUpgradeRequired below format
// 11; the lock and load failures; operation_view's failures (such as
// OperationNotFound), with the index untouched. Then the installed index is
// verified against the whole history; if that fails for any reason but
// resource exhaustion (answered as the I/O failure it is) the index is
// installed afresh (an installation failure as INDEX_CORRUPT for `index.db`,
// but resource exhaustion as itself) and verified, that verification's
// failure returned unchanged.
Result<OperationRestoreOutcome> restore_operation(const repository::Repository& repo,
                                                  const id::ObjectId& operation_id);

// The effects a compensation can have, by their stored codes.
enum class OperationCompensationEffect : std::uint8_t { LeaseReleased = 0, IntentReleased = 1, RevertIntegrationStarted = 2 };
// "lease_released", "intent_released", "revert_integration_started".
std::string_view as_str(OperationCompensationEffect effect);

struct OperationCompensationOutcome {
  id::ObjectId source_operation_id;
  id::ObjectId compensation_operation_id;  // new or replayed
  history::ActorId actor_id;               // the requesting Actor
  OperationCompensationEffect effect = OperationCompensationEffect::LeaseReleased;
  bool replayed = false;
  std::optional<LeaseView> lease;                            // after the release, for lease_released
  std::optional<IntentReservationView> intent_reservation;  // after the release, for intent_released
};

// The release compensation of `source`, requested by `actor` under
// `idempotency_key`. In order: RepositoryUpgradeRequired below format 11;
// show_operation's failures (OperationNotFound among them); for a source
// whose effect is none of lease_acquired, lease_renewed and intent_reserved,
// OperationNotCompensatable "{type} has no defined release compensation";
// for another Actor than the source's, OperationNotCompensatable "Lease
// compensation must use owning Actor {owner}, not {requester}" (or "Intent
// compensation ..."); then the failures of release_lease_operation or
// release_intent_operation with `source` as the compensated Operation
// (LeaseNotActive, IntentReservationNotActive, IdempotencyKeyConflict, ...).
// A refusal writes nothing.
Result<OperationCompensationOutcome> compensate_operation(const repository::Repository& repo,
                                                          const id::ObjectId& source, const history::ActorId& actor,
                                                          std::string idempotency_key,
                                                          IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
