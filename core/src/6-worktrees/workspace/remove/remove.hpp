// Workspace removal and abandonment: a retained Workspace deleted under a
// local-operation receipt of the family "workspace.remove" or
// "workspace.abandon", so that a retry with the same idempotency key resumes
// an interrupted removal where it stopped or answers its recorded result.
// Nothing is recorded in history.
//
// The container is never deleted in place. It moves out of `workspaces`
// into `tmp` under names carrying the Workspace ID (W) and the operation ID
// (O), and every step is derived again from what is on disk:
//
//   C  workspaces/workspace:v1:W          the live container
//   P  tmp/.workspace-remove-pending-W-O   staged for the clean check on it
//   D  tmp/.workspace-remove-deleting-W-O  committed: only goes forward
//   M  tmp/.workspace-remove-committed-O   the marker: D was reached
//   LP, LD  tmp/.remove-pending-W, tmp/.remove-deleting-W  (older versions)
//
//   state on disk (receipt pending)   next pass
//   C                                 guard; forced: C -> D; else C -> P
//                                     (unforced, right after the request
//                                     was prepared on C: not asked again,
//                                     P is asked next)
//   P                                 guard with the clean check on P:
//                                     pass P -> D; fail P -> C, its error
//   D, with or without M              guard (only a Workspace still told
//                                     to be the Candidate's stays), M
//                                     published, D purged, then finish
//   M alone                           finish: the root's stat cache
//                                     removed, receipt completed, M removed
//   LP                                abandonment LP -> D; else LP -> C
//   LD                                guard (no clean check), LD -> D
//   nothing                           SourceChanged on C (stays pending)
//
// An unforced removal moves C, P, D; a forced one and an abandonment C, D.
// Each pass makes at most one move, by a rename that never replaces,
// proved by the target's identity (device, inode, kind as the request
// recorded them), then syncs the destination directory and the source: in
// that order a power cut between the two syncs keeps the move whole, where
// the source synced first could leave the target under neither name.
// The marker is published only once the target is at D: before it, a
// failed guard leaves the Workspace in its container; from D on, the
// removal only rolls forward. The guard passed on the whole tree before
// the move to D, and the purge takes `record` first, so a retry at D no
// longer asks the half-purged tree to prove whose it was: a retry with the
// key finishes, unless the Workspace is still known to be the Candidate's
// behind `main` while the root does not apply it. The lock is the repository control lock,
// exclusive, for the whole call; the receipt services take their namespace
// lock inside it.
#pragma once

#include <map>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ledger/lock/history_lock.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/removal/removal_marker.hpp"
#include "workspace/removal_format/removal_format.hpp"
#include "workspace/remove/guard.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// `workspace remove`: remove_workspace_operation without abandoning.
Result<WorkspaceRemovalOutcome> remove_workspace_idempotent(const repository::Repository& repo,
                                                            const WorkspaceId& workspace, bool force,
                                                            std::string_view idempotency_key);

// `workspace abandon`: forced, and without the history guard.
Result<WorkspaceRemovalOutcome> abandon_workspace_idempotent(const repository::Repository& repo,
                                                             const WorkspaceId& workspace,
                                                             std::string_view idempotency_key);

// The command. In order: RepositoryUpgradeRequired below format 11; the
// key's InvalidArgument; the lock's failures; an abandonment under the key
// of this Workspace's pending removal is OperationRecoveryRequired naming
// that removal, which only its own retry carries on; any other receipt
// under the key of another family, or whose stored request
// (InvalidRepository when it does not decode) names another Workspace,
// force or abandon, is RepositoryIdempotencyKeyConflict naming the key,
// and a stored request is used unchanged; without a receipt, the history
// guard and the request prepared; the receipt services' failures; a
// pending receipt is completed (replayed when an earlier call left it); a
// completed one answered with replayed true and its marker removed, a
// failure there ignored.
Result<WorkspaceRemovalOutcome> remove_workspace_operation(const repository::Repository& repo,
                                                           const WorkspaceId& workspace, bool force, bool abandon,
                                                           std::string_view idempotency_key);

// The checks of a first attempt and the request they derive; writes
// nothing. In order: require_no_other_pending_workspace_removal;
// `workspaces` (WorkspaceNotFound when missing) and `tmp`; the restore
// guard; require_no_other_workspace_removal_residue; InvalidWorkspace
// "multiple legacy Workspace lifecycle targets exist"; the target: the
// container, else the legacy pending entry, else the legacy deleting entry
// (forced or abandoned only, else InvalidWorkspace "ambiguous deleting
// Workspace state requires a guarded force retry or explicit
// abandonment"), else WorkspaceNotFound; the target opened and identified;
// the guard, with the scan's path budget.
Result<WorkspaceRemovalRequest> prepare_workspace_removal_request(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkspaceId& workspace, bool force,
    bool abandon, const local_operation::LocalOperationId& operation,
    const std::optional<WorkspaceRemovalHistoryGuard>& guard);

// No pending removal or abandonment receipt but `operation`'s names
// `workspace`: OperationRecoveryRequired naming the smallest such operation
// ID. A pending request that does not decode is InvalidRepository.
Result<void> require_no_other_pending_workspace_removal(const repository::Repository& repo,
                                                        const WorkspaceId& workspace,
                                                        const local_operation::LocalOperationId& operation);

// No pending or deleting name of `workspace` in `tmp` belongs to another
// operation: OperationRecoveryRequired naming the first one's operation;
// Io "enumerate Workspace removal residue in" (`tmp`) when descriptors or
// memory ran out, else InvalidWorkspace "cannot enumerate Workspace removal
// residue: {cause}",
// "Workspace removal residue has a non-UTF-8 operation suffix",
// "Workspace removal residue has an invalid operation suffix: {reason}".
Result<void> require_no_other_workspace_removal_residue(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                        const WorkspaceId& workspace,
                                                        const local_operation::LocalOperationId& operation);

// A removal whose receipt is pending while its Workspace is out of
// `workspaces` under the removal's own names: staged, deleting, or purged
// with only the marker left. Nothing but a retry with its key brings it
// on, and nothing else may take those names, so the recovery views list it.
struct UnfinishedWorkspaceRemoval {
  WorkspaceRemovalRequest request;
  local_operation::LocalOperationPending pending;  // family, key, identity
};

// The unfinished removals whose names `tmp` holds, by Workspace (the
// smallest operation where two name one Workspace, which preparation never
// lets happen). Only the receipts those names carry are read. Io
// "enumerate Workspace removal residue in" (`tmp`); the receipt store's
// failures; InvalidRepository for a pending request that does not decode.
Result<std::map<WorkspaceId, UnfinishedWorkspaceRemoval>> unfinished_workspace_removals(
    const repository::Repository& repo, const unix_fs::DirFd& tmp);

// Carries the pending receipt to its end, pass after pass, as the table
// above says; `resumed` is the answer's replayed flag.
Result<WorkspaceRemovalOutcome> complete_workspace_removal(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const WorkspaceRemovalRequest& request,
                                                           const local_operation::LocalOperationPending& pending,
                                                           bool resumed,
                                                           const std::optional<WorkspaceRemovalHistoryGuard>& guard);

// The same for a receipt published just now by the call that prepared its
// request, under the lock it still holds. With `prepared_on_container`
// (the request prepared on the container, whose guard passed), an unforced
// removal stages the container without asking the guard of it a second
// time: the staged tree is asked next, before anything is committed, and
// a refusal there moves it back, as a refusal on the container would have
// left it. The identity check of the container stays; a forced removal,
// which commits from the container, is asked there as always.
Result<WorkspaceRemovalOutcome> complete_prepared_workspace_removal(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkspaceRemovalRequest& request,
    const local_operation::LocalOperationPending& pending, bool resumed,
    const std::optional<WorkspaceRemovalHistoryGuard>& guard, bool prepared_on_container);

// For tests that compare both paths: while set, the container is asked
// again after the preparation as well. The program sets it when started
// with QUORL_TEST_IGNORE_PREPARED_GUARD=1 in its environment.
void set_prepared_guard_ignored(bool ignored);

// The Workspace's stat cache removed (forget_known_files), the receipt
// completed with the 19-byte result, the result checked, the marker
// removed. After the completion a failure leaves a completed
// receipt, which the next call answers.
Result<WorkspaceRemovalOutcome> finish_workspace_removal(const repository::Repository& repo,
                                                         const WorkspaceRemovalRequest& request,
                                                         const local_operation::LocalOperationPending& pending,
                                                         bool resumed);

// The target is the entry the request was prepared on (device, inode,
// kind): UnsupportedFileType, SourceChanged at `display_path`.
Result<void> require_removal_request_identity(const WorkspaceRemovalRequest& request, const RemovalTarget& target,
                                              std::string_view display_path);

// Moves `target`, `from_name` of `from`, to `to_name` of `to` without
// replacing, proves it there, syncs `to` then `from`. Io "commit Workspace
// removal" (`from_path`), "verify renamed Workspace removal target",
// "sync committed Workspace removal tombstone" (`tmp`), "sync Workspace
// removal source directory" (the parent of `from_path`, else the control
// path); SourceChanged.
Result<void> commit_removal_as(std::string_view control_path, const unix_fs::DirFd& from, const unix_fs::DirFd& to,
                               std::string_view from_name, std::string_view from_path, std::string_view to_name,
                               RemovalTarget target);

// Moves a staged target, `staged_name` of `tmp`, back to its container
// name: identity as the request says, proved under its staged name;
// InvalidWorkspace "cannot restore Workspace removal staging over an
// occupied canonical target"; Io "restore Workspace after removal
// preflight" (the container path); proved under the container name; Io
// "sync restored Workspace directory" (`workspaces`), "sync Workspace
// removal staging directory" (`tmp`).
Result<void> restore_workspace_operation_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                                 const unix_fs::DirFd& tmp, std::string_view container_name,
                                                 std::string_view staged_name, std::string_view staged_path,
                                                 const RemovalTarget& target, const WorkspaceRemovalRequest& request);

}  // namespace quorl::workspace
