/*
 * Scans the restore operations in tmp afresh on each call and turns the first one that blocks the
 * given Workspace into a failure; a scan failure is returned before any Workspace is compared.
 */
#include "workspace/recovery_guard.hpp"

#include <vector>

#include "error/error.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {

Result<void> require_workspace_recovery_clear(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              const WorkspaceId& workspace,
                                              const std::optional<RestoreNames>& exempt) {
  const std::vector<LoadedRestoreOperation> restores =
      QUORL_TRY(scan_restore_operations_with_candidates(control_path, tmp, nullptr));
  for (const LoadedRestoreOperation& restore : restores) {
    const RestoreJournal& journal = restore.journal.journal;
    if (journal.workspace_id != workspace) continue;
    if (exempt && restore.names == *exempt) continue;
    // Only the first match is reported, so another unfinished restore shows up on a later call.
    return fail(error::Error::operation_recovery_required(
        journal.recovery_operation_id(restore.names.journal).to_string()));
  }
  return ok();
}

}  // namespace quorl::workspace
