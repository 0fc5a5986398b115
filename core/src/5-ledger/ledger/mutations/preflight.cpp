/*
 * Reports what a keyed mutation would find under an Actor's key, by loading history under a lock
 * and comparing the recorded mutation with the requested type and digest. The format, type and key
 * checks run before the lock, so a malformed request fails without loading history. The envelope
 * built here lends its key to the lookup and the view and is never appended.
 */
#include "ledger/mutations/preflight.hpp"

#include "error/error.hpp"
#include "history/envelope.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/frame.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

std::string_view as_str(OperationKeyState state) {
  switch (state) {
    case OperationKeyState::Unused: return "unused";
    case OperationKeyState::ExactReplay: return "exact_replay";
    case OperationKeyState::Conflict: return "conflict";
  }
  // Reached for a value outside the enumerators, for instance one cast from an unknown wire code.
  return "unused";
}

Result<OperationPreflightView> preflight_operation_key(const repository::Repository& repo,
                                                       const history::ActorId& actor, history::EventType type,
                                                       std::string idempotency_key,
                                                       const digest::Digest& request_digest) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  if (type == history::EventType::ActorRegistered)
    return fail(error::Error::invalid_argument(
        "operation preflight supports Actor-scoped mutations; actor_registered uses a repository-scoped bootstrap key"));
  const history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, std::move(idempotency_key), request_digest, std::nullopt));

  // `false` asks for the shared form of the lock. The local keeps it held until return, so the
  // load and the lookup see one state of history.
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
  const LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  QUORL_CHECK(require_recorded(snapshot, actor));

  OperationPreflightView view{
      .actor_id = actor,
      .semantic_event_type = type,
      .idempotency_key = envelope.idempotency_key(),
      .request_digest_hex = id::encode_hex(request_digest),
      .state = OperationKeyState::Unused,
      .existing_operation_id = std::nullopt,
      .writes_performed = false,
      .execution_revalidates_under_lock = true,
  };
  if (const std::optional<MutationRecord> found = snapshot.actor_mutations.find(actor, envelope.idempotency_key())) {
    const MutationRecord& recorded = *found;
    // Both parts must match: the recorded digest under another Event type is a Conflict, and so is
    // the same type with another digest.
    view.state = recorded.event_type == history::code(type) && recorded.request_digest == request_digest
                     ? OperationKeyState::ExactReplay
                     : OperationKeyState::Conflict;
    // Set for a Conflict too, so the caller can find the Event that holds the key.
    view.existing_operation_id = recorded.event_id;
  }
  return view;
}

}  // namespace quorl::ledger
