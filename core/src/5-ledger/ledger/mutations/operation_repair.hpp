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
// of the Intent Reservation it reserved; or, for an accepted canonical
// transition, the start of a revert Integration Run that undoes it.
// History is never edited; the correction is a new Operation whose envelope
// names the one it compensates, and the replay requires that link to hold
// (the compensated Operation acquired or renewed that very Lease, reserved
// that very Intent Reservation, or is the very acceptance the revert
// undoes). The source is read under the shared lock and released; the
// correction then takes the exclusive lock and checks everything it depends
// on again, so a concurrent change between the two is caught there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/lists/operations.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/integration.hpp"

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
// but resource exhaustion and a failure of the storage as themselves) and
// verified, that verification's failure returned unchanged.
Result<OperationRestoreOutcome> restore_operation(const repository::Repository& repo,
                                                  const id::ObjectId& operation_id);

// The effects a compensation can have, by their stored codes.
enum class OperationCompensationEffect : std::uint8_t { LeaseReleased = 0, IntentReleased = 1, RevertIntegrationStarted = 2 };
// "lease_released", "intent_released", "revert_integration_started".
std::string_view as_str(OperationCompensationEffect effect);

// The correction asked for. A release names nothing more: the source names
// its Lease or Intent Reservation. A revert names the Change that owns the
// new Run, the `main` Event the caller expects (compare-and-swap) and the
// Run's mode.
struct ReleaseCompensation {
  friend bool operator==(const ReleaseCompensation&, const ReleaseCompensation&) = default;
};
struct RevertAcceptedCompensation {
  history::ChangeId change;
  id::ObjectId expected_main_event;
  history::RunMode mode = history::RunMode::Normal;

  friend bool operator==(const RevertAcceptedCompensation&, const RevertAcceptedCompensation&) = default;
};
using OperationCompensation = std::variant<ReleaseCompensation, RevertAcceptedCompensation>;

// Exactly one of `lease`, `intent_reservation` and `integration` is set,
// the one `effect` names.
struct OperationCompensationOutcome {
  id::ObjectId source_operation_id;
  id::ObjectId compensation_operation_id;  // new or replayed
  history::ActorId actor_id;               // the requesting Actor
  OperationCompensationEffect effect = OperationCompensationEffect::LeaseReleased;
  bool replayed = false;
  std::optional<LeaseView> lease = std::nullopt;                            // after the release, for lease_released
  std::optional<IntentReservationView> intent_reservation = std::nullopt;  // after the release, for intent_released
  std::optional<IntegrationRunView> integration = std::nullopt;  // the new Run, for revert_integration_started
};

// The `compensation` of `source`, requested by `actor` under
// `idempotency_key`. In order: RepositoryUpgradeRequired below format 11;
// show_operation's failures (OperationNotFound among them). Then:
// - release: for a source whose effect is none of lease_acquired,
//   lease_renewed and intent_reserved, OperationNotCompensatable "{type} has
//   no defined release compensation"; for another Actor than the source's,
//   OperationNotCompensatable "Lease compensation must use owning Actor
//   {owner}, not {requester}" (or "Intent compensation ..."); then the
//   failures of release_lease_operation or release_intent_operation with
//   `source` as the compensated Operation (LeaseNotActive,
//   IntentReservationNotActive, IdempotencyKeyConflict, ...).
// - revert: for a source whose effect is neither change_accepted nor
//   change_selected, OperationNotCompensatable "{type} is not an accepted
//   canonical transition"; then start_derived_run's failures for a revert
//   of `source` compensating `source` (IntegrationMainConflict when `main`
//   moved, ChangeNotFound, IdempotencyKeyConflict, ...). Any Actor may ask:
//   the start checks its own rights.
// A refusal writes nothing.
Result<OperationCompensationOutcome> compensate_operation(const repository::Repository& repo,
                                                          const id::ObjectId& source, const history::ActorId& actor,
                                                          std::string idempotency_key,
                                                          const OperationCompensation& compensation,
                                                          IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
