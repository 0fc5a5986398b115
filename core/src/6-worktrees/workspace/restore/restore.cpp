#include "workspace/restore/restore.hpp"

#include <cerrno>
#include <variant>

#include "base/encoding.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/directories.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/restore_journal/request/request_check.hpp"
#include "workspace/restore/event_match.hpp"
#include "workspace/restore/staging_cleanup.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// The retry digest of a restore of `path` of `workspace` from `checkpoint`:
// the recorded Capture Policy when the Event names one, else the form
// recorded before restores carried a policy.
ledger::WorkspaceRetryDigest restore_retry_digest(const WorkspaceId& workspace, const id::ObjectId& checkpoint,
                                                  const std::string& path) {
  return [workspace, checkpoint, path](const history::RunId& run,
                                       const ledger::WorkspaceMutationReplay& replay) -> Result<digest::Digest> {
    const auto* restore = std::get_if<ledger::WorkspaceRestoreReplay>(&replay);
    if (restore == nullptr)
      return fail(ledger::invalid_history(std::nullopt, "Workspace restore retry resolved to another mutation type"));
    if (restore->restore.capture_policy_id)
      return operation::workspace_restore_request_digest(run, workspace, checkpoint,
                                                         *restore->restore.capture_policy_id, path);
    return operation::legacy_workspace_restore_request_digest(run, workspace, checkpoint, path);
  };
}

// The journal this call carries forward: one an earlier call with the same
// key published, or a new one, whose begin leaves the desired entry's
// expected fingerprint in `desired_fingerprint` and the files it staged in
// `gathered`. The key check asks the history this call loaded: the
// exclusive lock has been held since, so nothing can have recorded the key
// meanwhile, and a second load would only read the same Events again.
Result<RestoreJournal> pending_or_begun_journal(const repository::Repository& repo,
                                                const ledger::LockedHistorySnapshot& history,
                                                const unix_fs::DirFd& tmp, const LoadedWorkspace& loaded,
                                                const CurrentCapturePolicy& current,
                                                const WorkspaceRestoreRequest& request, const RestoreNames& names,
                                                std::optional<digest::Digest>& desired_fingerprint,
                                                checkpoint::stat_cache::Gathering& gathered) {
  std::optional<LoadedRestoreJournal> pending =
      QUORL_TRY(load_restore_journal(tmp, repo.control_path, names.journal, loaded.workspace_id));
  if (pending) {
    QUORL_CHECK(validate_restore_journal_request(repo, pending->journal, current.policy, request, names.journal));
    return std::move(pending->journal);
  }
  WorkspaceRestorePreflight preflight =
      QUORL_TRY(prepare_workspace_restore(repo, loaded, current.policy, request.checkpoint, request.path));
  // The Event names the policy by identity, so it is stored first, derived
  // or not.
  QUORL_CHECK(repo.objects.put(object::Object(current.policy)));
  QUORL_CHECK(validate_unpublished_restore_key_with_history(repo, history, loaded.workspace_id,
                                                            request.request_digest, request.idempotency_key));
  return begin_restore_journal(repo, tmp, loaded, request.capture_policy, request, names, std::move(preflight),
                               &desired_fingerprint, &gathered);
}

Result<WorkspaceRestoreOutcome> restore_new(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                            ledger::LockedHistorySnapshot history,
                                            const WorkspaceId& workspace, const id::ObjectId& checkpoint,
                                            std::string path, std::string idempotency_key,
                                            ledger::IndexInstaller& installer) {
  QUORL_CHECK(capture_policy::validate_live_source_path(path, false));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, checkpoint));
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, workspace));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  {
    const LoadedWorkspace first = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
    QUORL_CHECK(require_supported_workspace_record(repo, first));
    const id::ObjectId baseline = QUORL_TRY(effective_workspace_baseline_with_history(repo, first, history));
    QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, baseline));
  }
  QUORL_CHECK(restore_pending(repo.control_path, workspaces, tmp, workspace));
  const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));

  const ledger::RunView run = QUORL_TRY(history.show_run(loaded.run_id));
  if (run.status != ledger::RunStatus::Active)
    return fail(Error::run_already_terminal(loaded.run_id, std::string(ledger::as_str(run.status))));
  const CurrentCapturePolicy current = QUORL_TRY(current_capture_policy_with_history(repo, loaded, history));
  const capture_policy::CapturePolicyId policy_id = current.policy.id();
  const digest::Digest request_digest =
      operation::workspace_restore_request_digest(loaded.run_id, workspace, checkpoint, policy_id, path);
  const RestoreNames names = restore_names(workspace, path, idempotency_key);
  QUORL_CHECK(require_workspace_recovery_clear(repo.control_path, tmp, workspace, names));
  // What interrupted restores left before their journals were published:
  // a source left beside this request's journal would make its token
  // ambiguous.
  QUORL_CHECK(purge_restore_staging_residue(repo.control_path, tmp));

  const WorkspaceRestoreRequest request{.operation_id = workspace_operation_id(run.actor_id, idempotency_key),
                                        .request_digest = request_digest,
                                        .workspace_id = workspace,
                                        .idempotency_key = idempotency_key,
                                        .path = path,
                                        .actor = run.actor_id,
                                        .run = loaded.run_id,
                                        .checkpoint = checkpoint,
                                        .capture_policy = policy_id};
  std::optional<digest::Digest> desired_fingerprint;
  checkpoint::stat_cache::Gathering staged;
  const RestoreJournal journal = QUORL_TRY(
      pending_or_begun_journal(repo, history, tmp, loaded, current, request, names, desired_fingerprint, staged));

  std::optional<history::RestoredPathEntry> restored;
  if (journal.desired_entry)
    restored = QUORL_TRY(history::RestoredPathEntry::make(journal.desired_entry->kind(),
                                                          journal.desired_entry->executable(),
                                                          journal.desired_entry->object()));
  QUORL_CHECK(
      validate_unpublished_restore_key_with_history(repo, history, workspace, journal.request_digest, idempotency_key));
  // What was staged is nobody else's until the roll-forward moves it into
  // the Workspace: its gathering time may be as late as now, which leaves
  // fewer of its files racy.
  staged.written_through();
  std::optional<diff::EntryState> state =
      QUORL_TRY(resume_restore_journal(repo, tmp, loaded, names, journal, desired_fingerprint));
  QUORL_CHECK(verify_loaded_identity(repo.control_path, workspaces, loaded));
  // Nothing has appended to history since it was loaded: the lock is held
  // throughout, and the journal and the moves are outside it.
  std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);
  const ledger::WorkspaceEventRecorded recorded = QUORL_TRY(ledger::record_workspace_restore_with_history_locked(
      repo, lock, std::move(history), loaded.run_id, workspace, checkpoint, policy_id, path, restored,
      idempotency_key, request_digest, installer));
  // The Event makes the restore true; what it left in `tmp` goes now, or
  // with a retry or recovery when this fails. The Event namespace holds the
  // Events loaded and, unless the Event was found recorded among them, the
  // one just appended: only that one is read.
  (void)cleanup_published_restore_from(
      repo, lock.directory(), workspace, loaded.run_id, checkpoint, path, idempotency_key,
      [&]() -> Result<std::vector<WorkspaceOperationEvent>> {
        if (!recorded.replayed)
          if (std::optional<WorkspaceOperationEvent> added =
                  QUORL_TRY(workspace_operation_event(repo, recorded.event_id)))
            insert_workspace_operation_event(events, std::move(*added));
        return std::move(events);
      });
  // The cache still describes the Workspace's last Checkpoint, which a
  // restore leaves as it is, and nothing but the path changed: the files
  // staged there are known from their writing, the rest of the cache stands
  // as it stood, and no walk is needed. Written only now that the restore is
  // recorded and its moves durable: an interruption leaves the cache it
  // had, whose entries at the path name files that are gone.
  write_known_files_beside(repo, loaded, policy_id, journal.path, std::move(staged));
  return WorkspaceRestoreOutcome{.path = std::move(path),
                                 .restored_entry = std::move(state),
                                 .workspace_id = workspace,
                                 .replayed = recorded.replayed,
                                 .run_id = loaded.run_id,
                                 .checkpoint_id = checkpoint,
                                 .event_id = recorded.event_id};
}

// Every path of `checkpoint` at or below `path` is tracked. The listing
// reads only that subtree when it can, with the answer and the failures of
// listing the whole Checkpoint.
Result<void> require_tracked_subtree(const repository::Repository& repo, const WorkspaceId& workspace,
                                     const capture_policy::CapturePolicy& policy, const id::ObjectId& checkpoint,
                                     std::string_view path) {
  const std::vector<checkpoint::CheckpointEntry> entries =
      QUORL_TRY(checkpoint::checkpoint_entries_at(repo, checkpoint, path));
  for (const auto& [entry_path, entry] : entries)
    if (!policy.is_tracked(entry_path)) return fail(Error::path_not_tracked(workspace, std::string(path)));
  return {};
}

}  // namespace

diff::EntryState restored_entry_state(const history::RestoredPathEntry& entry) {
  return {.kind = std::string(object::as_str(entry.kind)), .executable = entry.executable, .object_id = entry.object};
}

Result<WorkspaceRestoreOutcome> restore_workspace_path(const repository::Repository& repo,
                                                       const WorkspaceId& workspace, const id::ObjectId& checkpoint,
                                                       std::string path, std::string idempotency_key,
                                                       ledger::IndexInstaller& installer) {
  QUORL_CHECK(ledger::require_format(repo, ledger::kKeyedMutationFormat));
  if (auto valid = validate_restore_idempotency_key(idempotency_key); !valid)
    return fail(Error::invalid_argument(std::move(valid).error()));
  const checkpoint::CommandInspectionScope inspections;
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));

  const std::optional<ledger::WorkspaceMutationRetry> retry = QUORL_TRY(history.pre_live_workspace_mutation_replay(
      repo, workspace, history::EventType::WorkspacePathRestored, idempotency_key,
      restore_retry_digest(workspace, checkpoint, path)));
  if (!retry)
    return restore_new(repo, lock, std::move(history), workspace, checkpoint, std::move(path),
                       std::move(idempotency_key), installer);

  const auto* recorded = std::get_if<ledger::WorkspaceRestoreReplay>(&retry->replay);
  if (recorded == nullptr)
    return fail(
        ledger::invalid_history(std::nullopt, "Workspace restore idempotency lookup returned a different mutation type"));
  const ledger::WorkspaceRestoreView& view = recorded->restore;
  WorkspaceRestoreOutcome outcome{.path = view.path,
                                  .restored_entry = std::nullopt,
                                  .workspace_id = workspace,
                                  .replayed = true,
                                  .run_id = view.run_id,
                                  .checkpoint_id = view.source_checkpoint_id,
                                  .event_id = view.restore_event_id};
  if (view.restored_entry) outcome.restored_entry = restored_entry_state(*view.restored_entry);
  // What the first call may have left in `tmp` goes on the way; the answer
  // is what history recorded whatever the cleanup finds. Nothing has been
  // appended since history was loaded, so its Events are the namespace's.
  (void)cleanup_published_restore_from(
      repo, lock.directory(), workspace, view.run_id, view.source_checkpoint_id, view.path, idempotency_key,
      [&]() -> Result<std::vector<WorkspaceOperationEvent>> {
        return workspace_operation_events_from_history(history);
      });
  return outcome;
}

Result<WorkspaceRestorePreflight> prepare_workspace_restore(const repository::Repository& repo,
                                                            const LoadedWorkspace& loaded,
                                                            const capture_policy::CapturePolicy& policy,
                                                            const id::ObjectId& checkpoint, std::string_view path) {
  if (auto valid = capture_policy::validate_policy_path_inner(path, false); !valid)
    return fail(Error::invalid_argument(std::move(valid).error()));
  if (!policy.is_tracked(path)) return fail(Error::path_not_tracked(loaded.workspace_id, std::string(path)));
  std::optional<object::TreeEntry> desired = QUORL_TRY(checkpoint::checkpoint_entry(repo, checkpoint, path));
  if (desired && desired->kind() == object::EntryKind::Directory) {
    QUORL_CHECK(checkpoint::preflight_tree(repo, desired->object(), false, std::nullopt, true, nullptr));
    QUORL_CHECK(require_tracked_subtree(repo, loaded.workspace_id, policy, checkpoint, path));
  }

  WorkspacePathParent parent = QUORL_TRY(open_workspace_path_parent(loaded, path));
  std::string target_display = unix_fs::join_path(parent.display, encoding::utf8_lossy(parent.name));
  std::optional<RemovalTarget> existing;
  if (auto status = parent.dir.lstat(parent.name); !status) {
    if (!status.error().is(ENOENT))
      return fail(Error::io("inspect Workspace restore target", target_display, std::move(status).error()));
  } else {
    existing = QUORL_TRY(open_removal_target(parent.dir, parent.name, target_display));
  }
  std::vector<WorkspaceMetadataEntry> descendants =
      QUORL_TRY(restore_target_descendants(existing, target_display, path));
  for (const WorkspaceMetadataEntry& descendant : descendants)
    if (!policy.is_tracked(descendant.path))
      return fail(Error::restore_would_overwrite_untracked(loaded.workspace_id, std::string(path)));
  return WorkspaceRestorePreflight{.existing_target = std::move(existing),
                                   .parent_display_path = std::move(parent.display),
                                   .entry_name = std::move(parent.name),
                                   .target_display_path = std::move(target_display),
                                   .descendants = std::move(descendants),
                                   .checkpoint_entry = std::move(desired),
                                   .parent = std::move(parent.dir)};
}

}  // namespace quorl::workspace
