// The recovery of one interrupted path restore, for `workspace recover`: a
// restore whose Event is not recorded is carried to its recorded end (the
// roll-forward, the Event, the cleanup), and the residue of one whose Event
// is recorded is removed. A restore is never rolled back; what cannot be
// carried forward is refused, and a refusal changes nothing but what a
// failing step of the roll-forward or the cleanup had already done, all of
// which a later recovery continues from.
//
// A journal without a key (version 1) whose Event is missing is refused:
// only the retry of the original request under its exact key may publish
// it, since nothing else knows that key. One thread; the caller holds the
// exclusive repository control lock for the whole call.
#pragma once

#include "base/result.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/recovery_view.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// Finishes `operation` as the residue scan found it, in the state `view`
// gives it. In order: InvalidWorkspace with the view's reason for a blocked
// view; UnsupportedSourceCheckpoint (the Checkpoint, ".git"); the path rules.
// Required: InvalidWorkspace for the journal's Workspace "an unpublished
// version-1 restore journal must be resumed by retrying the original restore
// request with its exact idempotency key", "restore journal operation
// identity changed after inspection", the Run's lookup, "restore recovery
// cannot publish after Run {} became {}", "restore journal Actor does not
// match its bound Run"; the Workspace's load; its Capture Policy's; the
// journal's binding to its request; the key check; the pending state's and
// the roll-forward's; SourceChanged when the container, root or record was
// replaced; the recorder's; the cleanup's. Published cleanup:
// InvalidWorkspace "published-cleanup restore state has no matching
// authoritative Event"; the cleanup's. None: InvalidArgument "Workspace {}
// has no restore operation requiring recovery".
Result<WorkspaceRecoveryOutcome> recover_restore_operation_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const LoadedRestoreOperation& operation, const WorkspaceRecoveryView& view,
    ledger::IndexInstaller& installer = ledger::verified_index_installer());

// The same answers from `history`, loaded under `lock` (which the caller has
// held since), and `events`, its capture and restore Events
// (workspace_operation_events_from_history): the Run, the Workspace, its
// policy and the key are asked of it, the Event is appended to it, and the
// cleanup matches against its Events and the one appended, so that history
// is read once.
Result<WorkspaceRecoveryOutcome> recover_restore_operation_with_history_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const unix_fs::DirFd& tmp,
    const LoadedRestoreOperation& operation, const WorkspaceRecoveryView& view, ledger::LockedHistorySnapshot history,
    std::vector<WorkspaceOperationEvent> events,
    ledger::IndexInstaller& installer = ledger::verified_index_installer());

}  // namespace quorl::workspace
