/*
 * Creates Changes and records their rejection or supersession, each as one Event appended under
 * the history lock. All three operations digest the request and build its envelope before locking,
 * then look for an earlier Event of the same key, and only then check the current state. Rejection
 * and supersession share decide_change, where the presence of a successor selects the Event type,
 * the additional checks and the payload. Creation also stores a Change object before its Event,
 * while a decision stores no object of its own here.
 */
#include "ledger/mutations/changes.hpp"

#include "error/error.hpp"
#include "history/change.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using history::EventType;

namespace {

// InvalidChangeSuccessor unless `successor` is another Change, known and undecided.
Result<void> require_valid_successor(const HeldMap<history::ChangeId, ChangeRecord>& changes,
                                     const history::ChangeId& change, const history::ChangeId& successor) {
  // This needs a test of its own: decide_change has already found `change` to exist and be
  // undecided, so the two checks below would accept it as its own successor.
  if (successor == change)
    return fail(Error::invalid_change_successor(change, successor, "a Change cannot supersede itself"));
  auto found = changes.find(successor);
  if (found == changes.end())
    return fail(Error::invalid_change_successor(change, successor, "successor Change does not exist"));
  // Any recorded decision disqualifies the successor, an acceptance as much as a rejection or
  // supersession.
  if (const auto& decision = found->second.decision)
    return fail(Error::invalid_change_successor(
        change, successor,
        std::string("successor Change is already terminal with status ") + std::string(as_str(decision->status))));
  return ok();
}

// A rejection (no successor) or a supersession of `request.change` by `successor`.
Result<MutationOutcome<history::ChangeId>> decide_change(const repository::Repository& repo,
                                                         ChangeRejectionRequest request,
                                                         const std::optional<history::ChangeId>& successor,
                                                         std::string idempotency_key, IndexInstaller& installer) {
  // These names refer into the by-value `request`, which lives until the return. Only `reason` is
  // non-const, because it is moved into the payload once the digest has been taken.
  const history::ChangeId& change = request.change;
  const history::ActorId& actor = request.actor;
  std::optional<std::string>& reason = request.reason;
  // This one choice drives both the code that goes into the digest and the Event type the replay
  // looks for, so a rejection and a supersession of the same Change are never taken for the same
  // request.
  const EventType type = successor ? EventType::ChangeSuperseded : EventType::ChangeRejected;
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Must come before `reason` is moved into the Event payload; afterwards the digest would cover
  // an emptied string.
  const digest::Digest digest =
      change_decision_request_digest(history::code(type), actor, change, successor, reason);
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, std::move(idempotency_key), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // The retry lookup precedes the state checks on purpose. A retried rejection finds its Change
  // already decided, by the very Event it is asking about, and would otherwise fail with
  // ChangeAlreadyTerminal.
  if (auto recorded = QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, type, envelope))) {
    // The loaded snapshot may hold later Events, so the outcome is built from the state at the
    // recorded Event instead.
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    return outcome_of(change, *recorded, true, std::move(after));
  }

  // Only the check matters here; the returned record pointer is dropped. It also comes before the
  // successor check, so superseding an unknown Change by itself reports ChangeNotFound, not
  // InvalidChangeSuccessor.
  QUORL_CHECK(require_undecided_change(held.snapshot.changes, change));
  QUORL_CHECK(require_recorded(held.snapshot, actor));
  if (successor) QUORL_CHECK(require_valid_successor(held.snapshot.changes, change, *successor));
  // Just one branch of the conditional runs, so `reason` is moved once. Both branches name
  // EventPayload explicitly to give the conditional a single type.
  history::EventPayload semantic = successor ? history::EventPayload(history::ChangeSuperseded{
                                                   actor, change, *successor, std::move(reason)})
                                             : history::EventPayload(history::ChangeRejected{actor, change, std::move(reason)});
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 std::move(semantic), installer));
  return outcome_of(change, appended.event_id, false, std::move(appended.snapshot));
}

}  // namespace

Result<const ChangeRecord*> require_undecided_change(const HeldMap<history::ChangeId, ChangeRecord>& changes,
                                                     const history::ChangeId& change) {
  auto found = changes.find(change);
  if (found == changes.end()) return fail(Error::change_not_found(change));
  if (const auto& decision = found->second.decision)
    return fail(Error::change_already_terminal(change, std::string(as_str(decision->status))));
  // The pointer leads into `changes` itself, so it must not be used after the map is changed,
  // moved or destroyed.
  return &found->second;
}

Result<MutationOutcome<history::ChangeId>> create_change_idempotent(const repository::Repository& repo,
                                                                    ChangeCreationRequest request,
                                                                    std::string idempotency_key,
                                                                    IndexInstaller& installer) {
  const history::ActorId& actor = request.actor;
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Reads the intent before it is moved into Change::make. The nonce isn't part of the digest: the
  // same Actor and intent under two keys make two Changes, under one key a retry.
  const digest::Digest digest = QUORL_TRY(change_creation_request_digest(actor, request.intent));
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, std::move(idempotency_key), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  if (auto recorded = QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, EventType::ChangeCreated, envelope))) {
    // The ID has to come from the recorded Event. Building the Change again would draw another
    // nonce and so give another ID.
    const history::ChangeId change =
        QUORL_TRY(recorded_effect<history::ChangeCreated>(held.snapshot, *recorded))->change_id;
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    return outcome_of(change, *recorded, true, std::move(after));
  }

  // Checked only for a new creation, after the retry has returned, and before the nonce is drawn
  // or anything is stored.
  QUORL_CHECK(require_recorded(held.snapshot, actor));
  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const history::Change record = QUORL_TRY(history::Change::make(nonce, actor, std::move(request.intent)));
  const history::ChangeId change = record.id();
  // If no Event gets recorded after this, the object stays unreferenced; the next attempt finds
  // nothing under the key and stores a Change with a fresh nonce.
  QUORL_CHECK(repo.objects.put(object::Object(record)));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::ChangeCreated{change}, installer));
  return outcome_of(change, appended.event_id, false, std::move(appended.snapshot));
}

Result<MutationOutcome<history::ChangeId>> reject_change_idempotent(const repository::Repository& repo,
                                                                    ChangeRejectionRequest request,
                                                                    std::string idempotency_key,
                                                                    IndexInstaller& installer) {
  // The empty successor is what makes this a rejection.
  return decide_change(repo, std::move(request), std::nullopt, std::move(idempotency_key), installer);
}

Result<MutationOutcome<history::ChangeId>> supersede_change_idempotent(const repository::Repository& repo,
                                                                       ChangeSupersessionRequest request,
                                                                       std::string idempotency_key,
                                                                       IndexInstaller& installer) {
  // `request.successor` converts to a temporary optional that lives until the call returns, so
  // decide_change may hold it by reference.
  return decide_change(repo, {.change = request.change, .actor = request.actor, .reason = std::move(request.reason)},
                       request.successor, std::move(idempotency_key), installer);
}

}  // namespace quorl::ledger
