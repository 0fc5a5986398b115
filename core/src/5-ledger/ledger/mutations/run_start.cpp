// Starting a Run.
#include "error/error.hpp"
#include "history/run.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// Answers a repeated key from history, or else checks, stores and records a new Run, all under the
// one history lock. The digest covers the caller's Change, Actor, base and mode but not the nonce,
// which is drawn later, so a retry digests the same and can be matched.
Result<MutationOutcome<history::RunId>> start_run_idempotent(const repository::Repository& repo,
                                                             const history::ChangeId& change,
                                                             const history::ActorId& actor, const id::ObjectId& base,
                                                             history::RunMode mode, std::string idempotency_key,
                                                             IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  const digest::Digest digest = QUORL_TRY(run_start_request_digest(change, actor, base, mode));
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, std::move(idempotency_key), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  if (auto recorded =
          QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, history::EventType::RunStarted, envelope))) {
    // The recorded Event is the source of the Run's ID: it derives from a Run made with a random
    // nonce, so it can't be computed again from the request. It must be read before the snapshot
    // is moved away below.
    const history::RunId run = QUORL_TRY(recorded_effect<history::RunStarted>(held.snapshot, *recorded))->run_id;
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    return outcome_of(run, *recorded, true, std::move(after));
  }

  // These checks follow the replay lookup, so a retry still gets its Run after the Change has been
  // decided.
  QUORL_CHECK(require_undecided_change(held.snapshot.changes, change));
  QUORL_CHECK(require_recorded(held.snapshot, actor));
  // Through the snapshot's memo: the replay of the new Event inspects the
  // same base again and finds the answer there.
  QUORL_CHECK(held.snapshot.verification_cache.inspect_checkpoint(repo, base));
  const history::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const history::Run record = QUORL_TRY(history::Run::make(nonce, change, actor, base, mode));
  const history::RunId run = record.id();
  // Stored before the Event, so history does not name a Run that is absent. If the append then
  // fails, the object stays behind with no Event naming it.
  QUORL_CHECK(repo.objects.put(object::Object(record)));
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::RunStarted{run}, installer));
  return outcome_of(run, appended.event_id, false, std::move(appended.snapshot));
}

Result<const RunRecord*> require_active_run(const HeldMap<history::RunId, RunRecord>& runs,
                                            const history::RunId& run) {
  auto found = runs.find(run);
  if (found == runs.end()) return fail(Error::run_not_found(run));
  if (const auto& terminal = found->second.terminal)
    return fail(Error::run_already_terminal(run, std::string(as_str(terminal->status))));
  // Points into the caller's map, so it must not be used once that map or the snapshot holding it
  // is moved or destroyed.
  return &found->second;
}

}  // namespace quorl::ledger
