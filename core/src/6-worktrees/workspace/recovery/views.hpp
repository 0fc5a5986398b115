// The recovery view of one Workspace, from the restore residue in `tmp`
// and from history.
//
// A restore journal bound to the Workspace always takes precedence over a
// lagging record: the capture-record view is computed only while no
// journal names the Workspace. A restore view is:
//   required           no Event records it, its Run is active, the journal
//                      agrees with its request and Capture Policy, its key
//                      is unused, and what lies on disk is a state the
//                      roll-forward can continue from;
//   published_cleanup  its Event is recorded and the residue is what a
//                      published restore may leave;
//   blocked            anything else a check refuses, with the refusal's
//                      text as the reason (a version 2 journal whose Actor
//                      is not its Run's; a Run that ended before the Event
//                      was recorded; two journals bound to one Workspace).
//
// A removal whose Workspace has left `workspaces` while its receipt is
// still pending is required: its retry with the same key finishes it, and
// nothing else does. Its view names the key and the receipt's request
// digest, but no Run and no operation ID of history: the record that tied
// the Workspace to its Run is the first thing its purge removes, and the
// view reads the same before and after. The listings ask for it only where
// no restore journal names the Workspace.
//
// A journal whose source Checkpoint cannot back a live Workspace, or whose
// path is not a live source path, is an error rather than a view; so is a
// check that ran out of descriptors or memory (the I/O failure, unchanged),
// which says nothing about the restore.
//
// Every `_with_history` form takes the same decisions in the same order as
// its plain twin, reading the Run, the captures, the Capture Policy and the
// Events from the caller's snapshot instead of loading history again.
// Nothing here writes or takes a lock; callers hold the control lock.
#pragma once

#include <map>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/recovery_view.hpp"
#include "workspace/remove/remove.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// The view of an unfinished removal (state required, kind removal).
WorkspaceRecoveryView removal_recovery_view(const UnfinishedWorkspaceRemoval& removal);

// Each Workspace's restores, in the order given; a Workspace with none has
// no entry. The restores are borrowed, not copied.
std::map<WorkspaceId, std::vector<const LoadedRestoreOperation*>> restore_operations_by_workspace(
    std::span<const LoadedRestoreOperation> restores);

// The view of one restore, history loaded under `lock`.
Result<WorkspaceRecoveryView> restore_recovery_view_locked(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const unix_fs::DirFd& tmp,
                                                           const LoadedRestoreOperation& restore);

// The same from a loaded history and the Workspace's operation Events.
Result<WorkspaceRecoveryView> restore_recovery_view_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const LoadedRestoreOperation& restore, const ledger::LockedHistorySnapshot& history,
    std::span<const WorkspaceOperationEvent> events);

// The view of `workspace`: its restore's view (the first one's, blocked
// with "more than one Workspace restore journal is bound to this Workspace"
// when there are more), else its capture-record view, the Workspace loaded
// from `workspaces` (WorkspaceNotFound and every loading failure
// unchanged). `restores` may hold other Workspaces' restores.
Result<WorkspaceRecoveryView> workspace_recovery_status_locked(const repository::Repository& repo,
                                                               const ledger::HistoryLock& lock,
                                                               const unix_fs::DirFd& tmp,
                                                               const WorkspaceId& workspace,
                                                               std::span<const LoadedRestoreOperation> restores);

// The same from a loaded history; `restores` and `events` are the
// Workspace's own.
Result<WorkspaceRecoveryView> workspace_recovery_status_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const WorkspaceId& workspace, std::span<const LoadedRestoreOperation* const> restores,
    const ledger::LockedHistorySnapshot& history, std::span<const WorkspaceOperationEvent> events);

}  // namespace quorl::workspace
