/*
 * Builds recovery views from restore journals, unfinished removals and capture records. The plain
 * and the with-history entry points differ only in the HistorySource or the callbacks they pass;
 * the decisions sit once in restore_view and status_of. status_of picks the restore or the capture
 * record, and restore_view turns a journal into a view, recording most failed checks as a blocked
 * state rather than an error. Callers hold the control lock throughout, because the plain forms
 * ask for history several times and those answers must agree.
 */
#include "workspace/recovery/views.hpp"

#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/restore_match.hpp"
#include "workspace/recovery/capture_record.hpp"
#include "workspace/restore/event_match.hpp"
#include "workspace/restore/roll_forward.hpp"
#include "workspace/restore_journal/request/request_check.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Where a restore view reads history: loaded afresh under the lock for
// each question, or a caller's snapshot with the Workspace's Events.
struct HistorySource {
  // Borrowed, as are the snapshot and the Events, so a source must not outlive the call it was
  // made for.
  const ledger::HistoryLock& lock;
  const ledger::LockedHistorySnapshot* history = nullptr;
  // Read only when `history` is set. With a null `history` the empty span does not mean that there
  // are no Events; matching_event then looks them up through the repository.
  std::span<const WorkspaceOperationEvent> events;

  Result<ledger::RunView> run(const repository::Repository& repo, const history::RunId& id) const {
    if (history) return history->show_run(id);
    return ledger::show_run_locked(repo, id);
  }
  Result<std::optional<WorkspaceOperationEvent>> matching_event(const repository::Repository& repo,
                                                                const RestoreNames& names,
                                                                const RestoreJournal& journal) const {
    // Only `events` is searched here, not the snapshot, so the caller must have taken both from
    // the same history.
    if (history) return matching_restore_event_from_operations(events, names, journal);
    return matching_restore_event(repo, names, journal);
  }
  Result<LoadedWorkspace> load(const repository::Repository& repo, const unix_fs::DirFd& workspaces,
                               const WorkspaceId& workspace) const {
    if (history) return load_workspace_with_history(repo, lock, workspaces, workspace, *history);
    return load_workspace(repo, lock, workspaces, workspace);
  }
  Result<CurrentCapturePolicy> policy(const repository::Repository& repo, const LoadedWorkspace& loaded) const {
    if (history) return current_capture_policy_with_history(repo, loaded, *history);
    return current_capture_policy(repo, lock, loaded);
  }
  Result<void> unpublished_key(const repository::Repository& repo, const WorkspaceId& workspace,
                               const digest::Digest& digest, std::string_view key) const {
    if (history) return validate_unpublished_restore_key_with_history(repo, *history, workspace, digest, key);
    return validate_unpublished_restore_key(repo, workspace, digest, key);
  }
};

// Who the restore acts for and under which operation.
struct Identity {
  WorkspaceRecoveryOperationId operation_id;
  // Empty when the journal has no authority and no Event matches it, and also when the matching
  // Event carries no key.
  std::optional<std::string> idempotency_key;
  history::ActorId actor_id;
};

// The checks of an unrecorded restore of an active Run, in their order.
Result<void> validate_unpublished(const repository::Repository& repo, const HistorySource& source,
                                  const unix_fs::DirFd& tmp, const LoadedRestoreOperation& restore,
                                  const Identity& identity) {
  const RestoreJournal& journal = restore.journal.journal;
  // An unrecorded restore needs its Workspace to be loadable: a failure to open or load it ends
  // the checks here, and restore_view turns that into the blocked reason unless resources ran out.
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, journal.workspace_id));
  const LoadedWorkspace loaded = QUORL_TRY(source.load(repo, workspaces, journal.workspace_id));
  const CurrentCapturePolicy policy = QUORL_TRY(source.policy(repo, loaded));
  // The request is rebuilt from the journal. Its digest is computed again from the journal's
  // fields rather than copied from `journal.request_digest`, so the check below gets a value that
  // does not depend on the stored one. An absent key goes in as an empty string.
  const WorkspaceRestoreRequest request{
      .operation_id = identity.operation_id,
      .request_digest = operation::workspace_restore_request_digest(journal.run, journal.workspace_id,
                                                                    journal.checkpoint,
                                                                    journal.capture_policy, journal.path),
      .workspace_id = journal.workspace_id,
      .idempotency_key = identity.idempotency_key.value_or(std::string()),
      .path = journal.path,
      .actor = identity.actor_id,
      .run = journal.run,
      .checkpoint = journal.checkpoint,
      .capture_policy = journal.capture_policy,
  };
  QUORL_CHECK(validate_restore_journal_request(repo, journal, policy.policy, request, restore.names.journal));
  // A journal without authority holds no key, so there is nothing to test for earlier use.
  if (journal.authority)
    QUORL_CHECK(source.unpublished_key(repo, journal.workspace_id, journal.request_digest,
                                       journal.authority->idempotency_key));
  // The state on disk is examined last, once the journal has been accepted against its request and
  // the current policy.
  return validate_pending_restore_state(repo, tmp, loaded, restore.names, journal);
}

// Failures take two ways out. Those met before `checked` (Checkpoint, path, Run, Event lookup) are
// returned as errors, since no view can be filled without them; those inside `checked` leave a
// complete view that is marked blocked. Moving a check from one part to the other changes what
// callers see.
Result<WorkspaceRecoveryView> restore_view(const repository::Repository& repo, const HistorySource& source,
                                           const unix_fs::DirFd& tmp, const LoadedRestoreOperation& restore) {
  const RestoreJournal& journal = restore.journal.journal;
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.checkpoint));
  QUORL_CHECK(capture_policy::validate_live_source_path(journal.path, false));
  const ledger::RunView run = QUORL_TRY(source.run(repo, journal.run));
  const std::optional<WorkspaceOperationEvent> event = QUORL_TRY(source.matching_event(repo, restore.names, journal));

  // The journal's authority wins, then the matching Event, then a fallback. For a journal without
  // authority and without an Event, the operation ID is derived from the journal's name, the key
  // is absent and the Actor is the Run's. Both checks and view use this one result, so they cannot
  // disagree about who acts.
  const Identity identity = [&]() -> Identity {
    if (journal.authority)
      return {journal.authority->operation_id, journal.authority->idempotency_key, journal.authority->actor};
    if (event) return {event->operation_id, event->idempotency_key, event->actor_id};
    return {journal.recovery_operation_id(restore.names.journal), std::nullopt, run.actor_id};
  }();

  // The order decides which refusal becomes the reason, as the first failure ends the checks. The
  // Event is tested before the Run's status, so a Run that ended after its restore was recorded
  // does not block the cleanup. For example, an ended Run with an Event goes to the cleanup check,
  // while an ended Run without one is refused.
  Result<void> checked = [&]() -> Result<void> {
    if (journal.authority && journal.authority->actor != run.actor_id)
      return fail(Error::invalid_workspace(journal.workspace_id, "restore journal Actor does not match its bound Run"));
    if (event) return validate_published_restore_cleanup_state(repo.control_path, tmp, restore.names, journal);
    if (run.status != ledger::RunStatus::Active)
      return fail(Error::invalid_workspace(
          journal.workspace_id,
          format("restore recovery cannot publish after Run {} became {}", journal.run, ledger::as_str(run.status))));
    return validate_unpublished(repo, source, tmp, restore, identity);
  }();

  // The state set here assumes that the checks passed and is replaced below if they did not. The
  // other fields stay, so a blocked view that still has an authoritative Event ID belongs to a
  // restore that was already recorded.
  WorkspaceRecoveryView view{
      .workspace_id = journal.workspace_id,
      .run_id = journal.run,
      .state = event ? WorkspaceRecoveryState::published_cleanup : WorkspaceRecoveryState::required,
      .kind = WorkspaceRecoveryKind::restore,
      .operation_id = identity.operation_id,
      .actor_id = identity.actor_id,
      .authoritative_event_id = event ? std::optional(event->event_id) : std::nullopt,
      .checkpoint_id = journal.checkpoint,
      .idempotency_key = identity.idempotency_key,
      .request_digest = journal.request_digest,
      .legacy_journal = !journal.authority,
      .path = journal.path,
  };
  if (!checked) {
    // A check that ran out of descriptors or memory says nothing about the
    // restore, and a retry may well pass it: that failure is the answer,
    // never a blocked operation that names it.
    if (unix_fs::is_resource_exhaustion(checked.error())) return fail(std::move(checked).error());
    view.state = WorkspaceRecoveryState::blocked;
    view.blocked_reason = checked.error().message();
  }
  return view;
}

// recover_workspace spells out the same sentence in its own refusal, so a change of wording has to
// be made in both places.
constexpr std::string_view kTwoJournals = "more than one Workspace restore journal is bound to this Workspace";

// `ours` holds pointers to the restores of `workspace` alone, and exactly one callback is tried:
// `view_of` if there is a restore, otherwise `capture_view`.
template <class Restores, class ViewOf, class CaptureView>
Result<WorkspaceRecoveryView> status_of(const repository::Repository& repo, const WorkspaceId& workspace,
                                        const Restores& ours, ViewOf view_of, CaptureView capture_view) {
  if (!ours.empty()) {
    // Only the first restore is viewed, and its failure is returned even when there are more. With
    // two journals, a first view that is required becomes blocked, and one already blocked for an
    // ended Run has its reason replaced by the two-journal text.
    WorkspaceRecoveryView view = QUORL_TRY(view_of(*ours.front()));
    if (ours.size() > 1) {
      view.state = WorkspaceRecoveryState::blocked;
      view.blocked_reason = std::string(kTwoJournals);
    }
    return view;
  }
  // Opened only on this path, so a restore's status does not fail here when the directory cannot
  // be opened.
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, workspace));
  return capture_view(workspaces);
}

}  // namespace

WorkspaceRecoveryView removal_recovery_view(const UnfinishedWorkspaceRemoval& removal) {
  // The Run and operation ID are left at their defaults, and nothing here can fail because all
  // values come from the removal already loaded.
  return WorkspaceRecoveryView{.workspace_id = removal.request.workspace_id,
                               .state = WorkspaceRecoveryState::required,
                               .kind = WorkspaceRecoveryKind::removal,
                               .idempotency_key = removal.pending.idempotency_key,
                               .request_digest = removal.pending.request_digest.bytes()};
}

std::map<WorkspaceId, std::vector<const LoadedRestoreOperation*>> restore_operations_by_workspace(
    std::span<const LoadedRestoreOperation> restores) {
  // The given order is kept within each Workspace, which matters because status_of views the
  // first. Restores of A, B, A give A its first and third and B the second. The pointers stay
  // valid only as long as the storage behind `restores`.
  std::map<WorkspaceId, std::vector<const LoadedRestoreOperation*>> grouped;
  for (const LoadedRestoreOperation& restore : restores)
    grouped[restore.journal.journal.workspace_id].push_back(&restore);
  return grouped;
}

Result<WorkspaceRecoveryView> restore_recovery_view_locked(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const unix_fs::DirFd& tmp,
                                                           const LoadedRestoreOperation& restore) {
  // The null history sends each question to the form that works from the repository.
  return restore_view(repo, HistorySource{lock, nullptr, {}}, tmp, restore);
}

Result<WorkspaceRecoveryView> restore_recovery_view_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const LoadedRestoreOperation& restore, const ledger::LockedHistorySnapshot& history,
    std::span<const WorkspaceOperationEvent> events) {
  return restore_view(repo, HistorySource{lock, &history, events}, tmp, restore);
}

Result<WorkspaceRecoveryView> workspace_recovery_status_locked(const repository::Repository& repo,
                                                               const ledger::HistoryLock& lock,
                                                               const unix_fs::DirFd& tmp,
                                                               const WorkspaceId& workspace,
                                                               std::span<const LoadedRestoreOperation> restores) {
  // Filtered here because status_of does not check which Workspace a restore names.
  std::vector<const LoadedRestoreOperation*> ours;
  for (const LoadedRestoreOperation& restore : restores)
    if (restore.journal.journal.workspace_id == workspace) ours.push_back(&restore);
  // The callbacks capture by reference, which holds because status_of calls them before it returns
  // and keeps neither.
  return status_of(
      repo, workspace, ours,
      [&](const LoadedRestoreOperation& restore) { return restore_recovery_view_locked(repo, lock, tmp, restore); },
      [&](const unix_fs::DirFd& workspaces) -> Result<WorkspaceRecoveryView> {
        // A Workspace that cannot be loaded is an error here, not a blocked view.
        const LoadedWorkspace loaded = QUORL_TRY(load_workspace(repo, lock, workspaces, workspace));
        return capture_record_recovery_view(repo, lock, loaded);
      });
}

Result<WorkspaceRecoveryView> workspace_recovery_status_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const WorkspaceId& workspace, std::span<const LoadedRestoreOperation* const> restores,
    const ledger::LockedHistorySnapshot& history, std::span<const WorkspaceOperationEvent> events) {
  // `restores` goes on unfiltered: a restore of another Workspace in it would yield that
  // Workspace's view. The groups made by restore_operations_by_workspace have the required shape.
  return status_of(
      repo, workspace, restores,
      [&](const LoadedRestoreOperation& restore) {
        return restore_recovery_view_with_history_locked(repo, lock, tmp, restore, history, events);
      },
      [&](const unix_fs::DirFd& workspaces) -> Result<WorkspaceRecoveryView> {
        const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
        return capture_record_recovery_view_with_history(repo, loaded, history, events);
      });
}

}  // namespace quorl::workspace
