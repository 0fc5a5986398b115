// Ending a Run: completion, completion as a Candidate, failure.
#include "base/overloaded.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/run_recovery.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/replay/run_result.hpp"
#include "ledger/requests/request_digests.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using history::EventType;

namespace {

// The first repository format that records Candidates.
constexpr std::uint32_t kCandidateFormat = history::minimum_format(EventType::RunCompletedCandidate);

// The shared body: `Terminal` is a completion (with `result`) or a failure.
template <class Terminal>
  requires OneOf<Terminal, history::RunCompleted, history::RunCompletedCandidate, history::RunFailed>
Result<MutationOutcome<history::RunId>> end_run(const repository::Repository& repo, const history::RunId& run,
                                                const std::optional<id::ObjectId>& result,
                                                std::optional<std::string> reason, std::string idempotency_key,
                                                IndexInstaller& installer) {
  // The Event type separates the three endings twice: its code goes into the request digest, and
  // the replay lookup asks for this type. Completing a Run with result C, and completing it as a
  // Candidate with the same C, are therefore different requests under one key.
  constexpr EventType type = Terminal::kType;
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  // Taken while `reason` is still whole; it is moved into the terminal payload further down.
  const digest::Digest digest = run_terminal_request_digest(history::code(type), run, result, reason);

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // The operation acts for the Run's own Actor, known only from its record:
  // a missing Run is reported before the key is looked at.
  auto found = held.snapshot.runs.find(run);
  if (found == held.snapshot.runs.end()) return fail(Error::run_not_found(run));
  history::OperationEnvelopeV1 envelope = QUORL_TRY(
      history::OperationEnvelopeV1::make(found->second.run.actor(), std::move(idempotency_key), digest, std::nullopt));
  // Must come before require_active_run: after a first success the Run is terminal, so a retry
  // would otherwise fail with RunAlreadyTerminal instead of getting its recorded outcome.
  if (auto recorded = QUORL_TRY(replayed_operation(held.snapshot.actor_mutations, type, envelope))) {
    // Moving the snapshot ends the use of `found`, which points into its Runs. The outcome below
    // needs just the caller's `run` and the recorded Event ID.
    LedgerSnapshot after = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    return outcome_of(run, *recorded, true, std::move(after));
  }

  // Comes before the check for an active Run, so a Run that is both terminal and awaiting recovery
  // reports the recovery. A replayed request has already returned and is not held up by it.
  QUORL_CHECK(require_run_workspace_recovery_clear_locked(repo, held.lock, held.snapshot, run));
  // Borrowed from held.snapshot, so its last use must come before append_operation takes that
  // snapshot. The base passed to the result check is that last use.
  const RunRecord* record = QUORL_TRY(require_active_run(held.snapshot.runs, run));
  // Through the snapshot's memo: the replay of the new Event checks the same
  // result again and finds the answer there.
  if (result)
    QUORL_CHECK(validate_run_result_with_verification(repo, held.snapshot.verification_cache, run, record->run.base(),
                                                      *result));
  // Built in a lambda called on the spot, because a failure takes three values and a completion
  // two. Dereferencing `result` relies on both completion paths passing one; a failure hands the
  // optional on as it is, empty or not.
  Terminal terminal = [&] {
    if constexpr (std::same_as<Terminal, history::RunFailed>)
      return Terminal{run, result, std::move(reason)};
    else
      return Terminal{run, *result};
  }();
  // The append consumes the snapshot, envelope and payload, while the lock stays in `held` until
  // this function returns. After this call, read state from `appended` and not from held.snapshot.
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 std::move(terminal), installer));
  return outcome_of(run, appended.event_id, false, std::move(appended.snapshot));
}

}  // namespace

// Turns the runtime flag into the template argument that fixes the Event type. The plain ID
// converts to a temporary optional that lives until end_run returns, so its reference parameter
// stays valid. Completions carry no reason.
Result<MutationOutcome<history::RunId>> complete_run_operation(const repository::Repository& repo,
                                                               const history::RunId& run, const id::ObjectId& result,
                                                               bool candidate, std::string idempotency_key,
                                                               IndexInstaller& installer) {
  if (candidate)
    return end_run<history::RunCompletedCandidate>(repo, run, result, std::nullopt, std::move(idempotency_key),
                                                   installer);
  return end_run<history::RunCompleted>(repo, run, result, std::nullopt, std::move(idempotency_key), installer);
}

Result<MutationOutcome<history::RunId>> complete_run_idempotent(const repository::Repository& repo,
                                                                const history::RunId& run, const id::ObjectId& result,
                                                                std::string idempotency_key,
                                                                IndexInstaller& installer) {
  return complete_run_operation(repo, run, result, false, std::move(idempotency_key), installer);
}

Result<MutationOutcome<history::RunId>> complete_run_candidate_idempotent(const repository::Repository& repo,
                                                                          const history::RunId& run,
                                                                          const id::ObjectId& result,
                                                                          std::string idempotency_key,
                                                                          IndexInstaller& installer) {
  // Checked ahead of the format check in end_run so that the lowest unmet need is named: a
  // repository at format 5 is told 6, while one at format 8 passes here and is then told 11.
  QUORL_CHECK(require_format(repo, kCandidateFormat));
  return complete_run_operation(repo, run, result, true, std::move(idempotency_key), installer);
}

Result<MutationOutcome<history::RunId>> fail_run_idempotent(const repository::Repository& repo,
                                                            RunFailureRequest request, std::string idempotency_key,
                                                            IndexInstaller& installer) {
  // Moves just the reason out of `request`. The Run and result are passed by reference into this
  // function's own copy, which outlives the call.
  return end_run<history::RunFailed>(repo, request.run, request.result, std::move(request.reason),
                                     std::move(idempotency_key), installer);
}

}  // namespace quorl::ledger
