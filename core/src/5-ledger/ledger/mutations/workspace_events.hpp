// The ledger's side of the Workspace writes: each records exactly one Event
// for a change a Workspace command already made on disk.
//
// A Workspace command holds the exclusive history lock across its whole
// operation, asks the retry check first (ledger/load/workspace_retry.hpp),
// does its live work, then calls one recorder here with the guard and, for
// the recorders named `_with_history_`, the history it loaded under that
// same lock, so the checks below see exactly the state the append extends.
//
// The recorders take no Actor: a Workspace write acts for the Actor that
// started the Workspace's Run, in whose key space the idempotency key lives.
// The request digest is the caller's (operation/operation.hpp); the replay
// recomputes it from the recorded fields. In order:
//   1. RepositoryUpgradeRequired below format 7;
//   2. the Run-scoped envelope: RunNotFound, the key rule's InvalidArgument;
//   3. the keyed lookup: the same type and digest under the key answers the
//      recorded Event with `replayed` true and ends the call (so a request
//      recorded since the caller's own check is still not recorded twice);
//      another type or digest is IdempotencyKeyConflict;
//   4. the policy check of the write;
//   5. one Event inside the OperationCommitted wrapper, the snapshot's
//      frontier as parents, appended under the guard: its replay decides
//      whether history admits it (the Run's Actor registered, the Run not
//      ended but for a capture descending from its end, the Workspace's
//      previous Event an ancestor, ...), and nothing is stored otherwise.
//      The replay admits wrapped Events only from format 11, so from 7 to
//      10 the append refuses every recorder's Event.
// A recorder that fails leaves history unchanged; the live changes already
// made are the caller's to roll back or to leave for recovery.
#pragma once

#include <optional>
#include <string>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/types.hpp"
#include "history/payload_records.hpp"
#include "history/policy_update.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// What a recorder answers: the Event, and whether an earlier call recorded it.
struct WorkspaceEventRecorded {
  id::ObjectId event_id;
  bool replayed = false;

  friend bool operator==(const WorkspaceEventRecorded&, const WorkspaceEventRecorded&) = default;
};

// Records "workspace_checkpoint_captured": `workspace` of `run` captured
// into `outcome`'s Checkpoint on `parent` under `policy`, with `outcome`'s
// counts. The policy check: CapturePolicyConflict (the Workspace, `policy`
// expected, the recorded one actual) when history records a current policy
// for the Workspace other than `policy`.
Result<WorkspaceEventRecorded> record_workspace_capture_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace, const checkpoint::CaptureOutcome& outcome,
    const id::ObjectId& parent, const capture_policy::CapturePolicyId& policy, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer = verified_index_installer());

// Records "capture_policy_set": the Workspace's Capture Policy changes from
// `expected` to `policy` by `request`; `expected` becomes the payload's
// previous policy. The policy check compares `expected` with the current
// policy history records for the Workspace (none without a record): equal
// passes; one present and the other absent is InvalidArgument "Workspace {}
// Capture Policy update expected {}, current policy is {}" (each as "None"
// or "Some(CapturePolicyId(...))"); two different IDs are
// CapturePolicyConflict (the Workspace, expected, actual).
Result<WorkspaceEventRecorded> record_capture_policy_set_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace,
    const std::optional<capture_policy::CapturePolicyId>& expected, const capture_policy::CapturePolicyId& policy,
    history::CapturePolicyUpdateRequestV1 request, std::string idempotency_key, const digest::Digest& request_digest,
    IndexInstaller& installer = verified_index_installer());

// Records "workspace_path_restored": `path` of `workspace` restored from
// `source` under `policy`, as `entry` (none: the path was removed), on
// `history`, which the caller loaded under `lock` and must not have let
// change since; no policy check is made: the append's replay binds the
// restore to the Workspace's current policy.
Result<WorkspaceEventRecorded> record_workspace_restore_with_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, LockedHistorySnapshot history,
    const history::RunId& run, const workspace::WorkspaceId& workspace, const id::ObjectId& source,
    const capture_policy::CapturePolicyId& policy, std::string path,
    const std::optional<history::RestoredPathEntry>& entry, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer = verified_index_installer());

// The same with history loaded here under the caller's lock (the load's
// failures after the format gate).
Result<WorkspaceEventRecorded> record_workspace_restore_locked(
    const repository::Repository& repo, const HistoryLock& lock, const history::RunId& run,
    const workspace::WorkspaceId& workspace, const id::ObjectId& source, const capture_policy::CapturePolicyId& policy,
    std::string path, const std::optional<history::RestoredPathEntry>& entry, std::string idempotency_key,
    const digest::Digest& request_digest, IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
