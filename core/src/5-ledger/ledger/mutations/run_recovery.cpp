/*
 * Blocks a caller while a restore journal of the given Run has no matching Event in the snapshot.
 * It scans the temporary directory for journals, skips those of other Runs and stops at the first
 * one without a match. Passing the snapshot loaded under the held lock keeps the history being
 * compared from changing midway.
 */
#include "ledger/mutations/run_recovery.hpp"

#include <optional>
#include <vector>

#include "error/error.hpp"
#include "repository/repository.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/restore_match.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::ledger {

Result<void> require_run_workspace_recovery_clear_locked(const repository::Repository& repo,
                                                         const HistoryLock& /*held by the caller*/,
                                                         const LedgerSnapshot& snapshot, const history::RunId& run) {
  const unix_fs::DirFd tmp = QUORL_TRY(workspace::open_temporary(repo.control_path, repo.control_dir));
  const std::vector<workspace::LoadedRestoreOperation> restores =
      QUORL_TRY(workspace::scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr));
  // The Events are listed only when some journal names the Run.
  std::optional<std::vector<workspace::WorkspaceOperationEvent>> events;
  for (const workspace::LoadedRestoreOperation& restore : restores) {
    const workspace::RestoreJournal& journal = restore.journal.journal;
    if (journal.run != run) continue;
    // Built at most once: with three journals of which two name the Run, the second reuses the
    // list.
    if (!events) events = workspace::workspace_operation_events_from_snapshot(snapshot);
    // A match clears this journal and the loop goes on. An error while matching is returned as it
    // is, never taken for a missing Event.
    if (QUORL_TRY(workspace::matching_restore_event_from_operations(*events, restore.names, journal))) continue;
    return fail(error::Error::operation_recovery_required(
        journal.recovery_operation_id(restore.names.journal).to_string()));
  }
  return ok();
}

}  // namespace quorl::ledger
