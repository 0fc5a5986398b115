/*
 * Records the restore of one Workspace path as an Event, through two entry points that share one
 * body. One loads history under the caller's lock and forwards to the other, which takes history
 * already loaded, answers a retry from it, and otherwise appends the Event.
 */
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

Result<WorkspaceEventRecorded> record_workspace_restore_locked(
    const repository::Repository& repo, const HistoryLock& lock, const history::RunId& run,
    const workspace::WorkspaceId& workspace, const id::ObjectId& source, const capture_policy::CapturePolicyId& policy,
    std::string path, const std::optional<history::RestoredPathEntry>& entry, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer) {
  // Checked before the load, so a repository of too old a format gets the upgrade error and not a
  // failure of reading its history. The recorder below checks again for callers that enter there
  // directly.
  QUORL_CHECK(require_format(repo, kWorkspaceHistoryFormat));
  // A failed load returns from here, before the recorder is entered.
  return record_workspace_restore_with_history_locked(repo, lock, QUORL_TRY(locked_history_snapshot(repo)), run,
                                                      workspace, source, policy, std::move(path), entry,
                                                      std::move(idempotency_key), request_digest, installer);
}

Result<WorkspaceEventRecorded> record_workspace_restore_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace, const id::ObjectId& source,
    const capture_policy::CapturePolicyId& policy, std::string path,
    const std::optional<history::RestoredPathEntry>& entry, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer) {
  constexpr history::EventType type = history::EventType::WorkspacePathRestored;
  QUORL_CHECK(require_format(repo, kWorkspaceHistoryFormat));
  LedgerSnapshot& snapshot = history.snapshot;
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(mutation_for_run(snapshot.runs, run, std::move(idempotency_key), request_digest));
  // A retry ends here with the Event recorded first; the path and entry of this call are not
  // compared directly, as the request digest stands for them.
  if (auto recorded = QUORL_TRY(replayed_mutation(snapshot.actor_mutations, type, mutation)))
    return WorkspaceEventRecorded{*recorded, true};

  // Has to come before `restored`, which takes `mutation` by move.
  history::OperationEnvelopeV1 envelope = QUORL_TRY(history::OperationEnvelopeV1::make(
      mutation.actor(), mutation.idempotency_key(), mutation.request_digest(), std::nullopt));
  history::WorkspacePathRestored restored{run, workspace, source, policy, std::move(path), entry, std::move(mutation)};
  // Consumes the snapshot; what is returned comes from the append's own answer.
  Appended appended = QUORL_TRY(
      append_operation(repo, lock, std::move(snapshot), std::move(envelope), std::move(restored), installer));
  return WorkspaceEventRecorded{appended.event_id, false};
}

}  // namespace quorl::ledger
