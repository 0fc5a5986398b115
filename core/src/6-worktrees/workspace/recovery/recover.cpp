/*
 * Looks for the named operation in three places, in a fixed order, and returns from the first that
 * settles it: the restore journals in `tmp`, the live Workspace's record, then the recorded
 * Events. One exclusive lock and one loaded history serve all three. A pending operation is
 * compared with the requested ID before it is carried forward, and the Events are searched only
 * when neither earlier place holds something pending.
 */
#include "workspace/recovery/recover.hpp"

#include <algorithm>
#include <vector>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/canonical_main.hpp"
#include "repository/repository.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/recovery/capture_record.hpp"
#include "workspace/recovery/views.hpp"
#include "workspace/restore/recovery.hpp"
#include "workspace/restore/staging_cleanup.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {

using error::Error;

Result<WorkspaceRecoveryOutcome> recover_workspace(const repository::Repository& repo, const WorkspaceId& workspace,
                                                   const WorkspaceRecoveryOperationId& operation) {
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  // History is loaded once: the exclusive lock is held to the end, so every
  // later question (the views, the key, the Event appended, the cleanup's
  // match) gets the answer a fresh load would give.
  ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  (void)QUORL_TRY(ledger::canonical_main_snapshot_from_history(history.snapshot));
  std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);

  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  // What a restore left before its journal existed is nobody's; the holder
  // of the exclusive lock clears it.
  QUORL_CHECK(purge_restore_staging_residue(repo.control_path, tmp));
  // The scan follows the purge, so staging residue that was just cleared is no longer there to be
  // read.
  std::vector<LoadedRestoreOperation> restores =
      QUORL_TRY(scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr));
  // These pointers borrow from `restores`, which must neither grow nor go away while they are in
  // use.
  std::vector<LoadedRestoreOperation*> ours;
  for (LoadedRestoreOperation& restore : restores)
    if (restore.journal.journal.workspace_id == workspace) ours.push_back(&restore);
  // Refused whatever operation was named, because no view is built to compare it with; the status
  // view reports the same case as blocked instead of failing.
  if (ours.size() > 1)
    return fail(Error::invalid_workspace(workspace, "more than one Workspace restore journal is bound to this Workspace"));
  if (ours.size() == 1) {
    // The pending ID has to come from the view: a journal without authority takes its ID from the
    // matching Event or from the journal's name. A blocked view is a value too, so QUORL_TRY does
    // not stop on it.
    const WorkspaceRecoveryView view =
        QUORL_TRY(restore_recovery_view_with_history_locked(repo, lock, tmp, *ours.front(), history, events));
    QUORL_CHECK(require_expected_workspace_operation(view, operation));
    // `history` and `events` are given away here, which works only because this branch returns and
    // `view` was built before.
    return recover_restore_operation_with_history_locked(repo, lock, tmp, *ours.front(), view, std::move(history),
                                                         std::move(events));
  }

  // A missing `workspaces` directory, or no live entry with this ID, is not an error: the lookup
  // goes on to the recorded Events.
  if (const std::optional<unix_fs::DirFd> workspaces =
          QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir))) {
    const std::vector<WorkspaceId> live = QUORL_TRY(live_workspace_ids(repo.control_path, *workspaces));
    // The binary search relies on `live` being in ascending order.
    if (std::binary_search(live.begin(), live.end(), workspace)) {
      const LoadedWorkspace loaded =
          QUORL_TRY(load_workspace_with_history(repo, lock, *workspaces, workspace, history));
      const WorkspaceRecoveryView view = QUORL_TRY(capture_record_recovery_view_with_history(repo, loaded, history, events));
      // With state none the requested ID is not compared here, so a finished operation of a live
      // Workspace can still be found among the Events.
      if (view.state != WorkspaceRecoveryState::none) {
        QUORL_CHECK(require_expected_workspace_operation(view, operation));
        return recover_capture_record_locked(repo, lock, *workspaces, loaded, view);
      }
    }
  }

  // Both IDs must match: an Event of another Workspace with the same operation ID does not count.
  // No match is a bad argument, one is the answer, and two or more are invalid history reported on
  // the first.
  std::vector<const WorkspaceOperationEvent*> found;
  for (const WorkspaceOperationEvent& event : events)
    if (event.workspace_id == workspace && event.operation_id == operation) found.push_back(&event);
  if (found.size() > 1)
    return fail(ledger::invalid_history(
        found.front()->event_id, format("Workspace operation identity {} resolves to multiple Events", operation.to_string())));
  if (found.empty())
    return fail(Error::invalid_argument(format("Workspace {} has no recovery operation {}", workspace.to_string(),
                                               operation.to_string())));
  return WorkspaceRecoveryOutcome{.kind = found.front()->kind,
                                  .already_recovered = true,
                                  .record_reconciled = false,
                                  .authoritative_event_id = found.front()->event_id,
                                  .checkpoint_id = found.front()->checkpoint_id,
                                  .workspace_id = workspace,
                                  .operation_id = operation};
}

}  // namespace quorl::workspace
