// The capture side of Workspace recovery: a capture records its Event
// before it rewrites the Workspace's `record`, so a capture cut off between
// the two leaves a record that lags history.
//
// The view of such a Workspace is published_cleanup while the record's last
// Checkpoint is one history can account for (the base, the Integration
// result, or an earlier capture of this Workspace by its Run), and blocked
// at any other Checkpoint; it is none when the record names the latest
// captured Checkpoint or no capture is recorded. It is never required: the
// Event is already there, only the record is behind.
//
// The reconciliation rewrites the record to name the latest captured
// Checkpoint, after proving that the record on disk is still the file that
// was loaded and that history's latest capture is still the operation the
// view named. Nothing is written before the rewrite, so every refusal leaves
// the Workspace as it was; the rewrite itself leaves the old or the new
// whole record (replace_record).
//
// One thread, under the repository control lock the caller holds
// (exclusively for the reconciliation).
#pragma once

#include <span>

#include "base/result.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/recovery_view.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// The capture-record view of `loaded`, history loaded under `lock`. In
// order: UnsupportedSourceCheckpoint (".git") for the record's base, then
// its last Checkpoint; the capture state's failures
// (ledger::latest_workspace_capture_state_locked) unchanged;
// UnsupportedSourceCheckpoint for the latest captured Checkpoint; the
// baseline recognition's failures unchanged. A blocked view's reason is
// "Workspace record Checkpoint {last} is not a recognized prior baseline
// for its authoritative capture history".
Result<WorkspaceRecoveryView> capture_record_recovery_view(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const LoadedWorkspace& loaded);

// The same from a loaded history and the Workspace's operation Events.
Result<WorkspaceRecoveryView> capture_record_recovery_view_with_history(
    const repository::Repository& repo, const LoadedWorkspace& loaded, const ledger::LockedHistorySnapshot& history,
    std::span<const WorkspaceOperationEvent> events);

// Rewrites the record of `loaded` (a container of `workspaces`) to the
// latest captured Checkpoint that `view` names. In order: InvalidWorkspace
// (the Workspace) with the view's reason, or "Workspace capture-record
// recovery is blocked", for a blocked view; InvalidArgument "Workspace {}
// has no capture record requiring recovery" unless published_cleanup;
// UnsupportedSourceCheckpoint for the base, the last and the view's
// Checkpoint; Io "verify stale Workspace record before recovery" and
// SourceChanged at the record's path when the record is not the file
// loaded; the history load's and the recognition's failures, then
// InvalidWorkspace "Workspace record is not a recognized prior
// authoritative baseline"; InvalidWorkspace "capture-record recovery lost
// its authoritative capture Event"; OperationRecoveryRequired naming the
// latest capture's operation when it is not the view's; the rewrite's
// failures (replace_record).
Result<WorkspaceRecoveryOutcome> recover_capture_record_locked(const repository::Repository& repo,
                                                               const ledger::HistoryLock& lock,
                                                               const unix_fs::DirFd& workspaces,
                                                               const LoadedWorkspace& loaded,
                                                               const WorkspaceRecoveryView& view);

}  // namespace quorl::workspace
