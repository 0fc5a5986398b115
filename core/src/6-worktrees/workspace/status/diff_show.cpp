/*
 * Compares one Workspace with a Checkpoint, describes it from its record, or tells whether a root
 * still equals a baseline. The two repository-level views open alike, with the format gate, the
 * exclusive lock with its directories and the rollback of a pending removal, and load history only
 * after that; a local holds the lock until the view is built. The cleanliness check takes no lock
 * and works on the open root, policy and baseline it is handed.
 */
#include "workspace/status/diff_show.hpp"

#include <algorithm>
#include <utility>

#include "checkpoint/source/preview.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/repository.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/scan/scan.hpp"
#include "workspace/status/comparison.hpp"
#include "workspace/status/entry_maps.hpp"

namespace quorl::workspace {

Result<WorkspaceDiffView> diff_workspace(const repository::Repository& repo, const WorkspaceId& workspace,
                                         const std::optional<id::ObjectId>& checkpoint) {
  // Each step checks the same Checkpoints again; one memo reads them once.
  // Entries are compared, never their bytes: a Blob is known by its status.
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::ByStatus);
  QUORL_TRY(require_workspace_read_format(repo));
  const HeldWorkspaceDirectories held = QUORL_TRY(hold_workspace_directories(repo, workspace, true));
  // The restore guard comes before the rollback, so a Workspace it refuses is left as it was
  // found.
  QUORL_TRY(require_workspace_recovery_clear(repo.control_path, held.tmp, workspace));
  QUORL_TRY(restore_pending(repo.control_path, held.workspaces, held.tmp, workspace));
  const WorkspaceComparison comparison =
      QUORL_TRY(load_workspace_comparison(repo, held.lock, held.workspaces, workspace, checkpoint));
  const PathStateMap before = QUORL_TRY(checkpoint_entry_map(repo, comparison.compared));
  const PathStateMap after = projection_entry_map(comparison.projection.entries);
  return WorkspaceDiffView{comparison.loaded.workspace_id, comparison.loaded.run_id, comparison.compared,
                           comparison.policy.id(), diff_entry_maps(before, after)};
}

Result<WorkspaceShowView> show_workspace(const repository::Repository& repo, const WorkspaceId& workspace) {
  const checkpoint::CommandInspectionScope inspections;
  QUORL_TRY(require_workspace_read_format(repo));
  const HeldWorkspaceDirectories held = QUORL_TRY(hold_workspace_directories(repo, workspace, true));
  QUORL_TRY(restore_pending(repo.control_path, held.workspaces, held.tmp, workspace));
  // One snapshot serves both the load and the baseline, so the two answers come from the same
  // history.
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, held.lock, held.workspaces, workspace, history));
  const id::ObjectId baseline = QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, history));
  return WorkspaceShowView{std::move(loaded.path), loaded.workspace_id, loaded.run_id, loaded.base_checkpoint_id,
                           baseline};
}

Result<bool> workspace_is_clean(const repository::Repository& repo, const unix_fs::DirFd& root,
                                std::string_view root_path, const id::ObjectId& baseline,
                                const capture_policy::CapturePolicy& policy, bool path_budget,
                                const checkpoint::stat_cache::Known* known) {
  auto scanned = scan_workspace_metadata_with_path_budget(root, root_path, path_budget);
  if (!scanned) {
    // A reserved entry in the root is an answer, not a failure: the root is not clean. Other
    // errors are passed on, since they leave the question open.
    if (is_reserved_control_entry_refusal(scanned.error(), root_path)) return false;
    return fail(std::move(scanned.error()));
  }
  // Directories count like files: a directory on disk that the policy does
  // not name would be lost to a capture, so the root is not clean. The scan
  // stops being read at the first such path, before any content is read.
  const std::vector<std::string>& tracked = policy.tracked_paths();
  // The search needs the tracked paths in ascending byte order. With "a" and "a/b" tracked, "a/c"
  // on disk ends the check with false.
  for (const WorkspaceMetadataEntry& entry : *scanned)
    if (!std::ranges::binary_search(tracked, entry.path)) return false;
  // The scan only ruled out extra paths; tracked ones that are missing or altered are found here.
  // This second walk can meet a reserved entry that appeared after the scan, hence the same test
  // again.
  auto matches = checkpoint::workspace_source_matches_checkpoint(repo, root, root_path, baseline, policy, known);
  if (!matches) {
    if (is_reserved_control_entry_refusal(matches.error(), root_path)) return false;
    return fail(std::move(matches.error()));
  }
  return *matches;
}

}  // namespace quorl::workspace
