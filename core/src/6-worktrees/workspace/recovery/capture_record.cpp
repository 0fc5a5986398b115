/*
 * Compares the last Checkpoint in a Workspace's record with its latest recorded capture, and moves
 * the record forward when it lags. Both view functions check the record's own Checkpoints, obtain
 * the capture state and hand over to view_of_capture; they differ in whether history is read under
 * the lock or taken from a snapshot the caller holds. The reconciliation starts from such a view
 * but repeats its judgement on history loaded afresh, and writes only after all of its checks
 * pass.
 */
#include "workspace/recovery/capture_record.hpp"

#include <sys/stat.h>

#include "base/text_format.hpp"
#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Sets no state and no operation, so the view reads as `none` and its absent operation ID cannot
// match a lookup by ID.
WorkspaceRecoveryView nothing_pending(const LoadedWorkspace& loaded) {
  return WorkspaceRecoveryView{.workspace_id = loaded.workspace_id, .run_id = loaded.run_id};
}

// Steps 4 to 6 once the record's own Checkpoints have passed and the latest
// capture is known; `recognized` answers whether the record's last
// Checkpoint is one history accounts for.
template <class Recognized>
Result<WorkspaceRecoveryView> view_of_capture(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                              const ledger::WorkspaceCaptureState& state, Recognized recognized) {
  if (!state.latest_capture) return nothing_pending(loaded);
  const ledger::CheckpointCaptureView& capture = *state.latest_capture;
  // Checked before the comparison, so an unsupported captured Checkpoint is an error even when the
  // record already names it.
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, capture.checkpoint_id));
  // With captures C1 then C2 in history, a record at C2 ends here; one at C1 goes on to the
  // recognition below.
  if (loaded.last_checkpoint_id == capture.checkpoint_id) return nothing_pending(loaded);

  // Passed as a callable so that the recognition runs only for a record that lags. Its failure is
  // returned as an error and does not become a blocked view.
  const bool is_recognized = QUORL_TRY(recognized());
  // The Checkpoint named here is the one to move to, not the one the record holds. The operation
  // ID comes from the actor and idempotency key, which lets the reconciliation derive it again and
  // compare.
  WorkspaceRecoveryView view{
      .workspace_id = loaded.workspace_id,
      .run_id = loaded.run_id,
      .state = is_recognized ? WorkspaceRecoveryState::published_cleanup : WorkspaceRecoveryState::blocked,
      .kind = WorkspaceRecoveryKind::capture_record,
      .operation_id = workspace_operation_id(capture.mutation.actor(), capture.mutation.idempotency_key()),
      .actor_id = capture.mutation.actor(),
      .authoritative_event_id = capture.capture_event_id,
      .checkpoint_id = capture.checkpoint_id,
      .idempotency_key = capture.mutation.idempotency_key(),
      .request_digest = capture.mutation.request_digest(),
  };
  // recover_capture_record_locked answers this text as its error, so it names the Checkpoint that
  // was not recognized.
  if (!is_recognized)
    view.blocked_reason = format(
        "Workspace record Checkpoint {} is not a recognized prior baseline for its authoritative capture history",
        loaded.last_checkpoint_id);
  return view;
}

}  // namespace

Result<WorkspaceRecoveryView> capture_record_recovery_view(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const LoadedWorkspace& loaded) {
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(ledger::latest_workspace_capture_state_locked(repo, loaded.run_id, loaded.workspace_id));
  // The lambda borrows its arguments by reference; view_of_capture calls it before returning, if
  // at all, so it never outlives them.
  return view_of_capture(repo, loaded, state,
                         [&] { return workspace_record_baseline_is_recognized(repo, lock, loaded); });
}

Result<WorkspaceRecoveryView> capture_record_recovery_view_with_history(
    const repository::Repository& repo, const LoadedWorkspace& loaded, const ledger::LockedHistorySnapshot& history,
    std::span<const WorkspaceOperationEvent> events) {
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, loaded.workspace_id));
  return view_of_capture(repo, loaded, state, [&] {
    return workspace_record_baseline_is_recognized_with_history(repo, loaded, history, events);
  });
}

Result<WorkspaceRecoveryOutcome> recover_capture_record_locked(const repository::Repository& repo,
                                                               const ledger::HistoryLock& /*held exclusively*/,
                                                               const unix_fs::DirFd& workspaces,
                                                               const LoadedWorkspace& loaded,
                                                               const WorkspaceRecoveryView& view) {
  const WorkspaceId& workspace = loaded.workspace_id;
  // Tested ahead of the general refusal so that the caller gets the view's own reason.
  if (view.state == WorkspaceRecoveryState::blocked)
    return fail(Error::invalid_workspace(
        workspace, view.blocked_reason.value_or("Workspace capture-record recovery is blocked")));
  // Past this point both optionals hold values, which the dereferences below rely on.
  if (view.state != WorkspaceRecoveryState::published_cleanup || !view.checkpoint_id || !view.operation_id)
    return fail(Error::invalid_argument(
        format("Workspace {} has no capture record requiring recovery", view.workspace_id.to_string())));

  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, *view.checkpoint_id));

  // The lock is advisory: the record may have been replaced since it was
  // loaded, and the rewrite must not land on a record nobody judged.
  const std::string record_path = unix_fs::join_path(
      unix_fs::join_path(unix_fs::join_path(repo.control_path, kWorkspacesName), workspace.to_string()), kRecordName);
  // Looked up through the open container and without following a symlink; `record_path` serves
  // only the error texts.
  auto named = loaded.container.lstat(kRecordName);
  if (!named) return fail(Error::io("verify stale Workspace record before recovery", record_path, named.error()));
  auto opened = loaded.record_file.stat();
  if (!opened) return fail(Error::io("verify stale Workspace record before recovery", record_path, opened.error()));
  // The same device and inode mean the name still leads to the file that was loaded. A record
  // replaced by rename has another inode and is refused; the open handle keeps the old inode from
  // being reused meanwhile.
  if (!S_ISREG(named->st_mode) || named->st_dev != opened->st_dev || named->st_ino != opened->st_ino)
    return fail(Error::source_changed(record_path));

  // One load of history answers both questions the reconciliation asks.
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  const std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);
  if (!QUORL_TRY(workspace_record_baseline_is_recognized_with_history(repo, loaded, history, events)))
    return fail(Error::invalid_workspace(workspace, "Workspace record is not a recognized prior authoritative baseline"));
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, workspace));
  if (!state.latest_capture)
    return fail(Error::invalid_workspace(workspace, "capture-record recovery lost its authoritative capture Event"));
  const ledger::CheckpointCaptureView& latest = *state.latest_capture;
  const WorkspaceRecoveryOperationId latest_operation =
      workspace_operation_id(latest.mutation.actor(), latest.mutation.idempotency_key());
  // A capture recorded after the view was made is caught here: a view made for key k1 fails once
  // k2 is the latest, and the error names k2's operation. Going on would complete an operation the
  // caller did not name.
  if (latest_operation != *view.operation_id || view.authoritative_event_id != latest.capture_event_id ||
      latest.checkpoint_id != *view.checkpoint_id)
    return fail(Error::operation_recovery_required(latest_operation.to_string()));

  // Run and base are carried over from the loaded record; only the last Checkpoint moves.
  const WorkspaceRecord record{.run = loaded.run_id,
                               .base_checkpoint = loaded.base_checkpoint_id,
                               .last_checkpoint = latest.checkpoint_id,
                               .workspace_id = workspace};
  QUORL_CHECK(replace_record(repo, repo.control_dir, workspaces, loaded.container, record));
  return WorkspaceRecoveryOutcome{.kind = WorkspaceRecoveryKind::capture_record,
                                  .already_recovered = false,
                                  .record_reconciled = true,
                                  .authoritative_event_id = latest.capture_event_id,
                                  .checkpoint_id = latest.checkpoint_id,
                                  .workspace_id = workspace,
                                  .operation_id = *view.operation_id};
}

}  // namespace quorl::workspace
