/*
 * Registers an Actor by digesting the request, locking the history and looking the key up in the
 * snapshot loaded under that lock. A hit is answered from the recorded Event and stores nothing. A
 * miss draws a nonce, stores the Actor object and appends the Event that names it, with the lock
 * still held so that the lookup and the append see one history.
 */
#include "ledger/mutations/actors.hpp"

#include "error/error.hpp"
#include "history/actor.hpp"
#include "history/common.hpp"
#include "idempotency/idempotency.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<std::optional<id::ObjectId>> replayed_actor_registration(const LedgerSnapshot& snapshot,
                                                                const std::string& idempotency_key,
                                                                const digest::Digest& request_digest) {
  // The replay refuses a history in which two registrations use one key,
  // so the map holds the first (and only) registration that used it.
  auto found = snapshot.repository_mutations.find(idempotency_key);
  if (found == snapshot.repository_mutations.end()) return std::nullopt;
  // One key may repeat only with the same request: a retry that changes just `name`, say, has
  // another digest and is refused rather than answered with the first Actor.
  if (found->second.request_digest != request_digest)
    return fail(Error::repository_idempotency_key_conflict(idempotency_key));
  return found->second.event_id;
}

Result<MutationOutcome<history::ActorId>> register_actor_idempotent(const repository::Repository& repo,
                                                                    ActorRegistrationRequest request,
                                                                    std::string idempotency_key,
                                                                    IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Taken before the fields are moved into Actor::make below, and without the nonce, so a retry
  // arrives at the same digest.
  const digest::Digest digest = QUORL_TRY(actor_registration_request_digest(
      request.actor_type, request.name, request.system, request.model, request.principal));
  // The key is checked by itself because the operation envelope can't be built yet: it needs the
  // Actor ID, which exists only after the nonce is drawn.
  QUORL_CHECK(idempotency::require_key(idempotency::KeyFamily::Mutation, idempotency_key));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  if (auto recorded = QUORL_TRY(replayed_actor_registration(held.snapshot, idempotency_key, digest))) {
    const auto* effect = QUORL_TRY(recorded_effect<history::ActorRegistered>(held.snapshot, *recorded));
    // Copied out because the snapshot the effect was read from is moved on the next line.
    const history::ActorId actor = effect->actor_id;
    return outcome_of(actor, *recorded, true, std::move(held.snapshot));
  }

  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const history::Actor actor =
      QUORL_TRY(history::Actor::make(nonce, std::move(request.actor_type), std::move(request.name),
                                     std::move(request.system), std::move(request.model), std::move(request.principal)));
  const history::ActorId actor_id = actor.id();
  // Stored ahead of the append, so a failure in between leaves an unreferenced object and not an
  // Event that names a missing Actor.
  QUORL_CHECK(repo.objects.put(object::Object(actor)));
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor_id, std::move(idempotency_key), digest, std::nullopt));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::ActorRegistered{actor_id}, installer));
  return outcome_of(actor_id, appended.event_id, false, std::move(appended.snapshot));
}

}  // namespace quorl::ledger
