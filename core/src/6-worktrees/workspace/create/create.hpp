// Workspace creation: one retained Workspace for an active Run, made under
// a local-operation receipt of the family "workspace.create" so that a
// retry with the same idempotency key returns the same Workspace, finishes
// an interrupted creation, or is refused when the key was used for
// something else.
//
// The Workspace ID is derived from the key's local operation ID, so every
// attempt under one key aims at one container name. The receipt holds the
// 113-byte create request (create_request.hpp) before anything is written;
// the container is then built whole under the operation's staging name in
// `tmp`, published by one rename that never replaces, and the receipt is
// completed with the same 113 bytes as its result.
//
// What a later call with the same key finds, wherever an attempt stopped:
//   no receipt                      a first attempt again (legacy residue
//                                   settled and `workspaces` made stay done)
//   pending, nothing on disk        re-checks the Run, builds, publishes
//   pending, staging partly built   the staging fails validation; being
//                                   this operation's own and never
//                                   published, it is purged and rebuilt
//   pending, staging complete       validated, published, completed
//   pending, published              validated against the request (not
//                                   its contents), completed
//   completed                       the recorded result, read from the
//                                   receipt alone
// Every resumption answers replayed true. A pending creation whose Run has
// ended can never finish: its unpublished staging is purged and every retry
// answers RunAlreadyTerminal, the receipt left pending (the receipt has no
// failed result to record). While it is pending, a creation for the same Run
// under another key is refused with OperationRecoveryRequired naming it.
//
// The whole creation runs under the exclusive repository control lock, which
// it takes itself; the receipt services take the namespace lock inside it,
// never the other way round. Creation writes nothing to history.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/create_request.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// What a creation answers: the Workspace's fields as recorded, the path of
// its root (for display), the receipt's operation ID and request digest,
// and whether this call found the operation already started.
struct WorkspaceCreateOutcome {
  WorkspaceId workspace_id;
  history::RunId run_id;
  std::string root_path;
  id::ObjectId base_checkpoint_id;
  id::ObjectId last_checkpoint_id;
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  bool replayed = false;

  friend bool operator==(const WorkspaceCreateOutcome&, const WorkspaceCreateOutcome&) = default;
};

// The command's entry. In order: RepositoryUpgradeRequired below format 11;
// the key's InvalidArgument; the lock's failures; then the receipt under the
// key: another family, or the same family for another Run, is
// RepositoryIdempotencyKeyConflict naming the key; a stored request that
// does not decode is InvalidRepository (invalid_workspace_local_operation);
// a stored request is used unchanged. Without a receipt the history's
// failures and those of prepare_workspace_create_request; then the receipt
// services' failures; a pending receipt is carried on by
// complete_workspace_creation, a completed one answered by
// workspace_create_operation_outcome (replayed true) without looking at
// history or the disk.
Result<WorkspaceCreateOutcome> create_workspace_idempotent(const repository::Repository& repo,
                                                           const history::RunId& run, std::string_view idempotency_key);

// The checks of a first attempt and the request they derive, first failure
// returned: require_no_other_pending_workspace_create; the Run's RunNotFound
// and RunAlreadyTerminal ("completed", "failed"); the start Checkpoint (the
// Integration's recorded Workspace Checkpoint, else the Run's base) and its
// failures; its inspection for expansion; UnsupportedSourceCheckpoint for the
// base, then the start Checkpoint; the policy tracking every path of the
// start Checkpoint; `workspaces` and `tmp` opened (`workspaces` made when
// missing); legacy pending removals rolled back; require_no_workspace_for_run;
// require_workspace_create_target_unused.
Result<WorkspaceCreateRequest> prepare_workspace_create_request(const repository::Repository& repo,
                                                                const ledger::HistoryLock& lock,
                                                                const ledger::LockedHistorySnapshot& history,
                                                                const history::RunId& run,
                                                                const local_operation::LocalOperationId& operation);

// No pending creation receipt other than `operation`'s is for `run`:
// OperationRecoveryRequired naming the smallest such operation ID
// ("local-operation:v1:b3:" and 64 hex digits). A pending request that does
// not decode is InvalidRepository (invalid_workspace_local_operation); the
// receipt store's failures unchanged.
Result<void> require_no_other_pending_workspace_create(const repository::Repository& repo,
                                                       const history::RunId& run,
                                                       const local_operation::LocalOperationId& operation);

// One live Workspace per Run: each Workspace of `workspaces` but `skip`,
// in ID order, is loaded with `history` (any failure returned, so one
// unreadable Workspace blocks every creation); WorkspaceAlreadyExists for
// the first whose record names `run`.
Result<void> require_no_workspace_for_run(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                          const unix_fs::DirFd& workspaces,
                                          const ledger::LockedHistorySnapshot& history, const history::RunId& run,
                                          const std::optional<WorkspaceId>& skip);

// The names a first attempt will take are free. InvalidWorkspace for
// `workspace`: "derived Workspace create target is already occupied" (its
// container exists); "derived Workspace create target has pre-existing
// lifecycle residue" (its legacy pending or deleting name, this operation's
// staging name, or its removal pending or deleting name under this
// operation exists in `tmp`, probed in that order); "derived Workspace
// create ID is already bound by authoritative history" (history holds a
// record of it). The probes' Io.
Result<void> require_workspace_create_target_unused(
    std::string_view control_path, const unix_fs::DirFd& workspaces, const unix_fs::DirFd& tmp,
    const std::map<WorkspaceId, ledger::WorkspaceHistoryRecord>& history_records, const WorkspaceId& workspace,
    const local_operation::LocalOperationId& operation);

// Builds, publishes and records the Workspace of a pending receipt; see the
// table above. `resumed` is the answer's replayed flag.
Result<WorkspaceCreateOutcome> complete_workspace_creation(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const ledger::LockedHistorySnapshot& history,
                                                           const WorkspaceCreateRequest& request,
                                                           const local_operation::LocalOperationPending& pending,
                                                           bool resumed);

// The answer of a completed receipt: its result decoded ("result" in the
// decoder's texts) must be `request`, else InvalidRepository
// (invalid_workspace_local_operation) with the decoder's text or "Workspace
// create receipt does not match its canonical request".
Result<WorkspaceCreateOutcome> workspace_create_operation_outcome(
    const repository::Repository& repo, const WorkspaceCreateRequest& request,
    const local_operation::LocalOperationCompleted& completed, bool replayed);

}  // namespace quorl::workspace
