// The guard that keeps a Run from ending while a Workspace restore of it is
// unrecorded.
//
// A Workspace path restore journals its whole intent in the control
// directory's `tmp` before it changes the Workspace, and records its
// "workspace_path_restored" Event when it is done. A Run whose restore is
// journaled but not recorded must not complete or fail: the restore's
// recovery would then have to record an Event for a Run that has ended,
// which it refuses, and the restore could never be finished. A restore whose
// Event is recorded and whose residue only awaits cleanup does not hold the
// Run. What a restore leaves in `tmp` before its journal exists (a journal
// staging file, a prepared source) is no restore and holds nothing.
//
// The guard reads `tmp` and the history its caller loaded, under the lock
// its caller holds, and changes nothing.
#pragma once

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Success when every restore journal in `tmp` that names `run` has its
// Event in `snapshot`. Fails with the errors of opening and scanning `tmp`
// and of matching a journal to its Event unchanged; with
// OperationRecoveryRequired naming the first unrecorded restore of `run`
// (the journal's operation, or the legacy operation of a keyless journal).
Result<void> require_run_workspace_recovery_clear_locked(const repository::Repository& repo, const HistoryLock& lock,
                                                         const LedgerSnapshot& snapshot, const history::RunId& run);

}  // namespace quorl::ledger
