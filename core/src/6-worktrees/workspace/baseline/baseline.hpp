// The Checkpoint a retained Workspace is compared against, and whether its
// record's last Checkpoint is one history vouches for.
//
// A capture publishes its Event before it rewrites the Workspace record, so
// after an interruption the record may lag behind history. The effective
// baseline therefore prefers history: the Checkpoint of the Workspace's
// latest recorded capture, or the record's last Checkpoint while history
// records no capture. For a Workspace of an Integration Run, the record's
// last Checkpoint and then the baseline must each equal or descend from the
// Checkpoint the Integration recorded; the record is always judged first, so
// a lagging record that fell behind the Integration result is reported as
// such even when the baseline would pass.
//
// The recognized check tells whether the record's last Checkpoint is one
// history vouches for, which recovery needs before it rewrites a record: the
// Run's base, the Integration's recorded Checkpoint, or the Checkpoint of a
// capture of this very Workspace by this very Run. Restores never count, nor
// does a capture of the same Checkpoint by another Workspace or Run.
//
// Each check has two forms that take the same decisions in the same order:
// the plain one loads history itself under the lock its caller holds, the
// `_with_history` one reads a snapshot its caller already loaded, so that a
// caller combining several of them sees one history. Nothing here writes.
#pragma once

#include <span>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/load/integration_checkpoint.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/operations/operation_events.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// The effective baseline of `loaded` in `history`. In order: the capture
// state's failures (ledger::LockedHistorySnapshot::
// latest_workspace_capture_state) unchanged; the Integration Checkpoint's
// failures (ledger::integration_workspace_checkpoint_from_history)
// unchanged; then, for an Integration Run, the descent failures
// (ledger::checkpoint_descends_from) unchanged and
// IntegrationWorkspaceMismatch "{label} {Checkpoint} does not descend from
// Integration result {R}" labelled "Workspace record" for the record's last
// Checkpoint, then "effective Workspace baseline" for the baseline.
Result<id::ObjectId> effective_workspace_baseline_with_history(const repository::Repository& repo,
                                                               const LoadedWorkspace& loaded,
                                                               const ledger::LockedHistorySnapshot& history);

// The same, history loaded under `lock` (the load's failures first).
Result<id::ObjectId> effective_workspace_baseline(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                  const LoadedWorkspace& loaded);

// Whether the record's last Checkpoint of `loaded` is recognized: it is the
// base; or it is the Integration Checkpoint of the Run (whose lookup's
// failures are returned unchanged); or `events` hold a capture of this
// Workspace by this Run of exactly that Checkpoint.
Result<bool> workspace_record_baseline_is_recognized_with_history(
    const repository::Repository& repo, const LoadedWorkspace& loaded, const ledger::LockedHistorySnapshot& history,
    std::span<const WorkspaceOperationEvent> events);

// The same with history loaded under `lock` and its capture and restore
// Events; a record on its base is recognized before anything is loaded.
Result<bool> workspace_record_baseline_is_recognized(const repository::Repository& repo,
                                                     const ledger::HistoryLock& lock, const LoadedWorkspace& loaded);

}  // namespace quorl::workspace
