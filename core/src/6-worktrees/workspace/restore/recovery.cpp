/*
 * Brings an interrupted restore to its end, starting from its loaded journal and the view an
 * inspection made of it. The view's state picks the way: a restore without an Event is validated,
 * rolled forward, recorded and cleaned up, while one with an Event only has its residue removed.
 * The journal goes last in both, so a recovery cut off earlier can be taken up again. Both entry
 * points run the same code; one asks the store at each question, the other lends a loaded snapshot
 * and its Events, which are moved from along the way and serve for one recovery.
 */
#include "workspace/restore/recovery.hpp"

#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/restore/event_match.hpp"
#include "workspace/restore/roll_forward.hpp"
#include "workspace/restore_journal/request/request_check.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

WorkspaceRecoveryOutcome restore_outcome(const RestoreJournal& journal, const WorkspaceRecoveryOperationId& operation,
                                         const id::ObjectId& event) {
  // Both ways of finishing report through here, so the two flags are false even when only the
  // cleanup was left to do. The Event is the one just recorded or, for a cleanup, the one that was
  // matched.
  return WorkspaceRecoveryOutcome{.kind = WorkspaceRecoveryKind::restore,
                                  .already_recovered = false,
                                  .record_reconciled = false,
                                  .authoritative_event_id = event,
                                  .checkpoint_id = journal.checkpoint,
                                  .workspace_id = journal.workspace_id,
                                  .operation_id = operation};
}

// The history a recovery asks: loaded once under the caller's exclusive
// lock with the capture and restore Events it holds, or, without one, loaded
// again at each question. Under the lock nothing appends between the load
// and this recovery's own Event, so both forms give the same answers; the
// loaded one only reads the Events once.
struct RecoveryHistory {
  // Both pointers are set or both are null. finish_unpublished tests this one and then
  // dereferences events, while recover_restore tests events, so setting just one would break one
  // of them. Neither is owned: they point into the entry point's parameters.
  ledger::LockedHistorySnapshot* history = nullptr;
  std::vector<WorkspaceOperationEvent>* events = nullptr;
};

// A restore whose Event is not recorded: carried to its end and recorded.
Result<WorkspaceRecoveryOutcome> finish_unpublished(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
                                                    const LoadedRestoreOperation& operation,
                                                    const WorkspaceRecoveryOperationId& view_operation,
                                                    ledger::IndexInstaller& installer, RecoveryHistory loaded_history) {
  ledger::LockedHistorySnapshot* history = loaded_history.history;
  const RestoreJournal& journal = operation.journal.journal;
  const auto invalid = [&](std::string reason) { return Error::invalid_workspace(journal.workspace_id, std::move(reason)); };
  // The authority holds the operation identity, the Actor and the idempotency key. Without it
  // there is no key to record the Event under, and only a retry of the original request can supply
  // one.
  if (!journal.authority)
    return fail(invalid(
        "an unpublished version-1 restore journal must be resumed by retrying the original restore request with its "
        "exact idempotency key"));
  const RestoreRetryAuthority& authority = *journal.authority;
  // The view and the loaded operation arrive as separate arguments; equal identities show that
  // both speak of the same restore.
  if (authority.operation_id != view_operation)
    return fail(invalid("restore journal operation identity changed after inspection"));
  const ledger::RunView run =
      QUORL_TRY(history ? history->show_run(journal.run) : ledger::show_run_locked(repo, journal.run));
  // Asked before the Workspace is changed: an ended Run takes no restore Event, and finding that
  // out after the roll-forward would leave a changed path that could not be recorded.
  if (run.status == ledger::RunStatus::Completed || run.status == ledger::RunStatus::Failed)
    return fail(invalid(
        format("restore recovery cannot publish after Run {} became {}", journal.run, ledger::as_str(run.status))));
  if (authority.actor != run.actor_id) return fail(invalid("restore journal Actor does not match its bound Run"));

  const unix_fs::DirFd workspaces =
      QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, journal.workspace_id));
  // The Workspace and its current Capture Policy are loaded as they are now, not taken from the
  // journal, because the validation below holds the journal against the present policy.
  const LoadedWorkspace loaded =
      QUORL_TRY(history ? load_workspace_with_history(repo, lock, workspaces, journal.workspace_id, *history)
                        : load_workspace(repo, lock, workspaces, journal.workspace_id));
  const CurrentCapturePolicy current = QUORL_TRY(history ? current_capture_policy_with_history(repo, loaded, *history)
                                                         : current_capture_policy(repo, lock, loaded));
  // Computed from the journal's fields instead of copied from its stored digest, which gives the
  // validation a value of its own to compare with. The same digest then goes to the key check and
  // into the Event.
  const digest::Digest request_digest = operation::workspace_restore_request_digest(
      journal.run, journal.workspace_id, journal.checkpoint, journal.capture_policy, journal.path);
  // A recovery has no caller's request at hand, so one is rebuilt from the journal and its
  // authority for the validator that expects one.
  const WorkspaceRestoreRequest request{.operation_id = view_operation,
                                        .request_digest = request_digest,
                                        .workspace_id = journal.workspace_id,
                                        .idempotency_key = authority.idempotency_key,
                                        .path = journal.path,
                                        .actor = authority.actor,
                                        .run = journal.run,
                                        .checkpoint = journal.checkpoint,
                                        .capture_policy = journal.capture_policy};
  QUORL_CHECK(validate_restore_journal_request(repo, journal, current.policy, request, operation.names.journal));
  // Must come before the roll-forward, so that a key already used in history stops the recovery
  // while the Workspace is as it was found.
  QUORL_CHECK(history ? validate_unpublished_restore_key_with_history(repo, *history, journal.workspace_id,
                                                                      request_digest, authority.idempotency_key)
                      : validate_unpublished_restore_key(repo, journal.workspace_id, request_digest,
                                                         authority.idempotency_key));
  // The last check before the step that changes the Workspace.
  QUORL_CHECK(validate_pending_restore_state(repo, tmp, loaded, operation.names, journal));
  // From here on a failure leaves a Workspace that may be partly or fully restored but has no
  // Event. The journal stays until the cleanup below, so another recovery can carry on from it.
  QUORL_CHECK(resume_restore_journal(repo, tmp, loaded, operation.names, journal));
  // The Event will say that a path of this Workspace was restored, so the Workspace loaded above
  // must still be the one in place after the roll-forward.
  QUORL_CHECK(verify_loaded_identity(repo.control_path, workspaces, loaded));
  // Stays empty when the restore deletes the path, and the Event then records no entry. A failure
  // of make ends the call before anything is recorded.
  std::optional<history::RestoredPathEntry> restored;
  if (journal.desired_entry)
    restored = QUORL_TRY(history::RestoredPathEntry::make(journal.desired_entry->kind(),
                                                          journal.desired_entry->executable(),
                                                          journal.desired_entry->object()));
  if (!history) {
    // Recording comes before the cleanup, which accepts only a journal with a matching Event. If
    // the cleanup then fails, the Event stands and just the residue is left for the next recovery.
    const ledger::WorkspaceEventRecorded recorded = QUORL_TRY(ledger::record_workspace_restore_locked(
        repo, lock, journal.run, journal.workspace_id, journal.checkpoint, journal.capture_policy, journal.path,
        restored, authority.idempotency_key, request_digest, installer));
    QUORL_CHECK(cleanup_published_restore(repo, lock.directory(), journal.workspace_id, journal.run,
                                          journal.checkpoint, journal.path, authority.idempotency_key));
    return restore_outcome(journal, view_operation, recorded.event_id);
  }
  // The snapshot is moved into the recorder and must not be read afterwards. The Events are a
  // separate object and are still whole for the cleanup.
  const ledger::WorkspaceEventRecorded recorded = QUORL_TRY(ledger::record_workspace_restore_with_history_locked(
      repo, lock, std::move(*history), journal.run, journal.workspace_id, journal.checkpoint, journal.capture_policy,
      journal.path, restored, authority.idempotency_key, request_digest, installer));
  // The Event namespace holds the Events loaded and, unless the Event was
  // found recorded among them, the one just appended: only that one is read.
  QUORL_CHECK(cleanup_published_restore_from(
      repo, lock.directory(), journal.workspace_id, journal.run, journal.checkpoint, journal.path,
      authority.idempotency_key, [&]() -> Result<std::vector<WorkspaceOperationEvent>> {
        std::vector<WorkspaceOperationEvent>& events = *loaded_history.events;
        // With four Events loaded and a new one recorded, one is read and the cleanup matches
        // against five. When the recorder reports a replay, the Event is already among the four,
        // and inserting it would list it twice.
        if (!recorded.replayed)
          if (std::optional<WorkspaceOperationEvent> added =
                  QUORL_TRY(workspace_operation_event(repo, recorded.event_id)))
            insert_workspace_operation_event(events, std::move(*added));
        // The name is a reference, so a plain return would copy the vector. Moving empties it,
        // which is fine because the cleanup asks its source at most once.
        return std::move(events);
      }));
  return restore_outcome(journal, view_operation, recorded.event_id);
}

Result<WorkspaceRecoveryOutcome> recover_restore(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                 const unix_fs::DirFd& tmp, const LoadedRestoreOperation& operation,
                                                 const WorkspaceRecoveryView& view, ledger::IndexInstaller& installer,
                                                 RecoveryHistory history) {
  const RestoreJournal& journal = operation.journal.journal;
  // Refused first, so that the caller gets the view's own reason and not an error from the checks
  // below; a view without a reason gets a general text.
  if (view.state == WorkspaceRecoveryState::blocked)
    return fail(Error::invalid_workspace(view.workspace_id,
                                         view.blocked_reason.value_or("Workspace restore recovery is blocked")));
  // The question is about the whole Checkpoint, not the restored path: a reserved .git anywhere in
  // it refuses the recovery. This holds for both states below, even when only cleanup is left.
  if (QUORL_TRY(checkpoint::checkpoint_contains_reserved_git(repo, journal.checkpoint)))
    return fail(Error::unsupported_source_checkpoint(journal.checkpoint, ".git"));
  // The path was read back from a journal, so it is validated again before anything acts on it.
  QUORL_CHECK(capture_policy::validate_live_source_path(journal.path, false));
  switch (view.state) {
    case WorkspaceRecoveryState::required:
      // The identity is dereferenced without a test: a view in this state or in published_cleanup
      // must carry one.
      return finish_unpublished(repo, lock, tmp, operation, *view.operation_id, installer, history);
    case WorkspaceRecoveryState::published_cleanup: {
      // The cleanup needs the idempotency key, and it is taken from this Event and not from the
      // journal, whose authority may be absent. A journal that cannot be rolled forward for that
      // reason can thus still be cleaned up.
      const std::optional<WorkspaceOperationEvent> event =
          QUORL_TRY(history.events ? matching_restore_event_from_operations(*history.events, operation.names, journal)
                                   : matching_restore_event(repo, operation.names, journal));
      if (!event)
        return fail(Error::invalid_workspace(view.workspace_id,
                                             "published-cleanup restore state has no matching authoritative Event"));
      if (!history.events) {
        QUORL_CHECK(cleanup_published_restore(repo, lock.directory(), journal.workspace_id, journal.run,
                                              journal.checkpoint, journal.path, event->idempotency_key));
      } else {
        // Nothing has been appended since history was loaded.
        QUORL_CHECK(cleanup_published_restore_from(
            repo, lock.directory(), journal.workspace_id, journal.run, journal.checkpoint, journal.path,
            event->idempotency_key,
            [&]() -> Result<std::vector<WorkspaceOperationEvent>> { return std::move(*history.events); }));
      }
      // The matched Event is a value of its own, so it stays valid although the branch above may
      // have moved the list it was found in.
      return restore_outcome(journal, *view.operation_id, event->event_id);
    }
    // Naming the remaining states in place of a default lets the compiler warn when a new one is
    // added. Blocked has already returned above, so it is none that reaches the error below.
    case WorkspaceRecoveryState::none:
    case WorkspaceRecoveryState::blocked:
      break;
  }
  return fail(Error::invalid_argument(
      format("Workspace {} has no restore operation requiring recovery", journal.workspace_id)));
}

}  // namespace

Result<WorkspaceRecoveryOutcome> recover_restore_operation_locked(const repository::Repository& repo,
                                                                  const ledger::HistoryLock& lock,
                                                                  const unix_fs::DirFd& tmp,
                                                                  const LoadedRestoreOperation& operation,
                                                                  const WorkspaceRecoveryView& view,
                                                                  ledger::IndexInstaller& installer) {
  // The empty braces leave both history pointers null, which selects the forms that ask the store.
  return recover_restore(repo, lock, tmp, operation, view, installer, {});
}

Result<WorkspaceRecoveryOutcome> recover_restore_operation_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const LoadedRestoreOperation& operation, const WorkspaceRecoveryView& view, ledger::LockedHistorySnapshot history,
    std::vector<WorkspaceOperationEvent> events, ledger::IndexInstaller& installer) {
  // The snapshot and the Events are parameters taken by value, so their addresses hold until this
  // call returns, and moving from them does not touch anything the caller still uses.
  return recover_restore(repo, lock, tmp, operation, view, installer, {&history, &events});
}

}  // namespace quorl::workspace
