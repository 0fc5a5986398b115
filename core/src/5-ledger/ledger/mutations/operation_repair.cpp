/*
 * Repairs around one recorded Operation: one path re-proves or rebuilds the derived index, the
 * other publishes a correcting Operation. The restore path works from a single locked snapshot: it
 * derives the view, checks the index and rebuilds only if that check fails. The compensation path
 * reads the source Operation first, then uses its recorded effect to pick a Lease release, an
 * Intent Reservation release or a revert start. Those mutations take their own lock, so no lock is
 * held here while they are called. Their operation ID, replay flag and resulting view are carried
 * into one common outcome.
 */
#include "ledger/mutations/operation_repair.hpp"

#include <array>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/intents.hpp"
#include "ledger/mutations/leases.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// Indexed by enumerator value, so the order must match OperationRestoreState: DerivedIndexRebuilt
// is 1 and takes the second name.
constexpr std::array<std::string_view, 2> kRestoreStateNames = {"verified_after_state", "derived_index_rebuilt"};
// Positions are the stored effect codes 0, 1 and 2; reordering would give recorded codes another
// name.
constexpr std::array<std::string_view, 3> kEffectNames = {"lease_released", "intent_released",
                                                          "revert_integration_started"};

// The Lease a Lease-creating or -extending effect names, if it is one.
std::optional<lease::LeaseId> lease_of(const EventPayloadView& effect) {
  // Acquisition and renewal lead to the same Lease ID, so compensating either one acts on the
  // whole Lease. Any other effect gives nullopt, which sends release() on to its Intent check.
  if (const auto* acquired = effect.get_if<history::LeaseAcquired>()) return acquired->lease_id;
  if (const auto* renewed = effect.get_if<history::LeaseRenewed>()) return renewed->lease_id;
  return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enumerators instead of reading
// past the table.
std::string_view as_str(OperationRestoreState state) { return kRestoreStateNames.at(static_cast<std::size_t>(state)); }

std::string_view as_str(OperationCompensationEffect effect) {
  return kEffectNames.at(static_cast<std::size_t>(effect));
}

Result<OperationRestoreOutcome> restore_operation(const repository::Repository& repo,
                                                  const id::ObjectId& operation_id) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Held until return, so history cannot advance between deriving the view, checking the index and
  // installing a new one; each of those steps uses this same snapshot.
  const LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // Derived before the index is opened, so an unknown Operation ID returns with the index neither
  // checked nor replaced.
  OperationView view = QUORL_TRY(operation_view(repo, held.snapshot, operation_id));
  auto current = open_verified_current_index(repo, held.lock.directory(), held.snapshot);
  if (current) return OperationRestoreOutcome{std::move(view), OperationRestoreState::VerifiedAfterState, false};
  // An index that could not be read for want of descriptors or memory may
  // well be sound: the failure is answered, and nothing is rebuilt.
  if (unix_fs::is_resource_exhaustion(current.error())) return fail(std::move(current).error());
  // Whatever else was wrong with the installed index (missing, stale,
  // corrupt, unreadable), it is derived and disposable: build it again.
  if (auto installed = index_writer::install_index(repo, held.lock, held.snapshot); !installed)
    return fail(normalize_index_failure(repo.control_path, std::move(installed).error()));
  // Installing is not taken as proof: the new index must pass verification against the held
  // snapshot before the rebuild is reported as done.
  QUORL_CHECK(verify_index(repo, held.lock.directory(), held.snapshot));
  // Reached only after that verification succeeds, so nothing is recorded for an index that failed
  // to install or verify.
  index_proof::record_namespace(repo, held.lock.directory(), held.snapshot, std::nullopt);
  return OperationRestoreOutcome{std::move(view), OperationRestoreState::DerivedIndexRebuilt, true};
}

namespace {

// Chooses what to release from the source's recorded effect alone; the caller supplies no Lease or
// Intent Reservation ID.
Result<OperationCompensationOutcome> release(const repository::Repository& repo, const OperationView& view,
                                             const id::ObjectId& source, const history::ActorId& actor,
                                             std::string idempotency_key, IndexInstaller& installer) {
  const history::ActorId& owner = view.summary.actor_id;
  if (const std::optional<lease::LeaseId> lease_id = lease_of(view.effect)) {
    // Checked here because the Lease release takes no Actor: it acts for the Lease's own Actor and
    // uses that Actor's key space, so a different requester would otherwise go unnoticed.
    if (owner != actor)
      return fail(Error::operation_not_compensatable(
          source, format("Lease compensation must use owning Actor {}, not {}", owner, actor)));
    // This ends the Lease and does not restore an earlier deadline. A Lease acquired at 12:00:00
    // for 600 seconds and renewed at 12:05:00 for 600 runs to 12:15:00; compensating the renewal
    // releases it now, not at 12:10:00. Compensating the acquisition afterwards under a new key
    // then fails with LeaseNotActive.
    OperationMutationOutcome<LeaseView> released =
        QUORL_TRY(release_lease_operation(repo, *lease_id, std::move(idempotency_key), source, installer));
    return OperationCompensationOutcome{.source_operation_id = source,
                                        .compensation_operation_id = released.operation_id,
                                        .actor_id = actor,
                                        .effect = OperationCompensationEffect::LeaseReleased,
                                        .replayed = released.replayed,
                                        .lease = std::move(released.view)};
  }
  if (const auto* reserved = view.effect.get_if<history::IntentReserved>()) {
    if (owner != actor)
      return fail(Error::operation_not_compensatable(
          source, format("Intent compensation must use owning Actor {}, not {}", owner, actor)));
    MutationOutcome<IntentReservationView> released = QUORL_TRY(
        release_intent_operation(repo, reserved->intent_reservation_id, std::move(idempotency_key), source, installer));
    return OperationCompensationOutcome{.source_operation_id = source,
                                        .compensation_operation_id = released.operation_id,
                                        .actor_id = actor,
                                        .effect = OperationCompensationEffect::IntentReleased,
                                        .replayed = released.replayed,
                                        .intent_reservation = std::move(released.subject)};
  }
  // Reached by effects such as an acceptance, which can be compensated only through a revert
  // request, and by releases themselves.
  return fail(Error::operation_not_compensatable(
      source, format("{} has no defined release compensation", history::as_str(view.summary.semantic_event_type))));
}

// The source must have moved canonical `main`; which Change may own the
// revert, and whether `main` is still where the caller saw it, is the
// start's to judge under the exclusive lock.
Result<OperationCompensationOutcome> revert(const repository::Repository& repo, const OperationView& view,
                                            const id::ObjectId& source, const history::ActorId& actor,
                                            std::string idempotency_key, const RevertAcceptedCompensation& request,
                                            IndexInstaller& installer) {
  if (!view.effect.get_if<history::ChangeAccepted>() && !view.effect.get_if<history::ChangeSelected>())
    return fail(Error::operation_not_compensatable(
        source,
        format("{} is not an accepted canonical transition", history::as_str(view.summary.semantic_event_type))));
  // The source is passed twice: as the acceptance to undo and as the Operation the new envelope
  // links to. The replay requires the two to agree, so they must not diverge.
  OperationMutationOutcome<IntegrationRunView> started =
      QUORL_TRY(start_derived_run(repo,
                                  {.change = request.change,
                                   .actor = actor,
                                   .expected_main_event = request.expected_main_event,
                                   .operation = integration::IntegrationOperation::Revert,
                                   .source_acceptance = source,
                                   .mode = request.mode,
                                   .compensated = source},
                                  std::move(idempotency_key), installer));
  return OperationCompensationOutcome{.source_operation_id = source,
                                      .compensation_operation_id = started.operation_id,
                                      .actor_id = actor,
                                      .effect = OperationCompensationEffect::RevertIntegrationStarted,
                                      .replayed = started.replayed,
                                      .integration = std::move(started.view)};
}

}  // namespace

Result<OperationCompensationOutcome> compensate_operation(const repository::Repository& repo,
                                                          const id::ObjectId& source, const history::ActorId& actor,
                                                          std::string idempotency_key,
                                                          const OperationCompensation& compensation,
                                                          IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // The view may be used after its lock is gone because a recorded effect and its Actor never
  // change. Only current state can move, such as whether the Lease is still active, and the
  // mutation judges that again.
  const OperationView view = QUORL_TRY(show_operation(repo, source));
  // Exactly one branch runs, so moving the key inside both lambdas is sound. There is no
  // catch-all, so a new request type fails to compile until it is handled here.
  return std::visit(Overloaded{
                        [&](const ReleaseCompensation&) {
                          return release(repo, view, source, actor, std::move(idempotency_key), installer);
                        },
                        [&](const RevertAcceptedCompensation& request) {
                          return revert(repo, view, source, actor, std::move(idempotency_key), request, installer);
                        },
                    },
                    compensation);
}

}  // namespace quorl::ledger
