// Workspace capture: the live tree under a retained Workspace's `root` made
// into a new Checkpoint, and that fact made authoritative.
//
// One capture passes three durable points, in this order:
//   1. objects stored: the Capture Policy in force, the Blobs and Trees of
//      the root, and one new Checkpoint whose only parent is the parent;
//   2. one "workspace_checkpoint_captured" Event published;
//   3. the Workspace record rewritten, its last Checkpoint the new one.
// Objects are content-addressed, so an interruption before 2 leaves only
// unreferenced objects, and a retry captures again and finds them stored.
// An interruption between 2 and 3 leaves history ahead of the record; the
// effective baseline prefers history, so that record is harmless, and the
// retry with the same key repairs it on its way (reconcile below).
//
// The key lives in the key space of the Actor of the Workspace's Run. A
// retry is recognised before anything on disk is touched: it digests the
// parent it names, or the recorded parent when it names none, and always the
// Capture Policy the first call recorded, so a retry without a parent
// matches whatever parent was used, one naming another parent conflicts,
// and a policy changed since does not make the retry conflict.
//
// The parent, when the caller names none: the effective baseline for the
// Workspace of an Integration Run that has a result, else the record's base
// Checkpoint (never its last one: a caller chaining captures names the
// previous one). The parent must equal or descend from the base, and from
// the Integration result when there is one.
//
// The root is read live and not locked against other processes: the
// capture refuses files that change while they are read, never follows a
// link, never crosses a mount, leaves a root `.git` out and refuses a root
// `.quorl`; the container, root and record are proved to be the ones loaded
// before the Event is recorded. Everything runs on the command's thread
// under the exclusive repository control lock, taken here.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

struct WorkspaceCaptureResult {
  // The new Checkpoint, its root Tree, the parent used and the counts.
  checkpoint::CaptureOutcome outcome;
  id::ObjectId capture_event_id;
  // True when this is what an earlier call recorded.
  bool replayed = false;

  friend bool operator==(const WorkspaceCaptureResult&, const WorkspaceCaptureResult&) = default;
};

// Captures `workspace` on `parent` (chosen as above when absent) under
// `idempotency_key`. In order: RepositoryUpgradeRequired below format 11;
// the lock's and the load's failures; the retry check's (ledger::
// LockedHistorySnapshot::pre_live_workspace_mutation_replay: the key rule,
// IdempotencyKeyConflict, InvalidHistory); a retry answers the recorded
// result with `replayed` true ("Workspace capture idempotency lookup
// returned a different mutation type" as InvalidHistory for a recorded
// mutation of another kind). A new capture: the failures of opening `tmp`
// and `workspaces`, of the restore recovery guard and of rolling back a
// legacy pending removal; of loading the Workspace; of the Integration
// lookup and the effective baseline; UnsupportedSourceCheckpoint for a
// record or parent with a root `.git`; InvalidWorkspaceParent for a parent
// that does not descend from the base; IntegrationWorkspaceMismatch
// "capture parent {} does not descend from Integration result {}"; the
// Capture Policy's and the store's; the capture's (SourceChanged among
// them); SourceChanged when the container, root or record was replaced;
// the recorder's (ledger::record_workspace_capture_with_history_locked);
// the record rewrite's, which leave the Event recorded for a retry to
// finish.
Result<WorkspaceCaptureResult> capture_workspace_idempotent(
    const repository::Repository& repo, const WorkspaceId& workspace, const std::optional<id::ObjectId>& parent,
    std::string idempotency_key, ledger::IndexInstaller& installer = ledger::verified_index_installer());

// The retry digest of a capture of `workspace` that names `requested_parent`
// (or none): InvalidHistory "Workspace capture replay resolved to another
// mutation type" for a recorded result that is not a capture; otherwise the
// capture request digest of the Run, the Workspace, the requested or else
// the recorded parent, and the recorded Capture Policy.
ledger::WorkspaceRetryDigest workspace_capture_retry_digest(const WorkspaceId& workspace,
                                                            const std::optional<id::ObjectId>& requested_parent);

// After a retry of the capture `capture_event_id` into `captured`: rewrites
// the record of `workspace` to name `captured` when the first call was cut
// off before it did. False, and nothing done, when restore residue waits in
// `tmp`, the Workspace is gone, the record already names `captured`, or a
// later capture superseded this one. Otherwise, in order: the Workspace
// load's failures; UnsupportedSourceCheckpoint for a record or `captured`
// with a root `.git`; InvalidWorkspace "Workspace record is not a
// recognized prior authoritative baseline"; Io "verify stale Workspace
// record before replay cleanup" or SourceChanged at the record's path when
// its name no longer denotes the file loaded; the rewrite's failures.
Result<bool> reconcile_replayed_capture_record(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                               const ledger::LockedHistorySnapshot& history,
                                               const WorkspaceId& workspace, const id::ObjectId& capture_event_id,
                                               const id::ObjectId& captured);

}  // namespace quorl::workspace
