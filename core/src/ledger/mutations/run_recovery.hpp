// The guard that keeps a Run from ending while a Workspace restore of it is
// unfinished.
//
// A Workspace path restore journals its whole intent in the control
// directory's `tmp` before it changes the Workspace, and records its
// "workspace_path_restored" Event when it is done. A Run whose restore is
// journaled but not recorded must not complete or fail: the restore's
// recovery would then record an Event for a Run that has already ended.
// The guard reads `tmp` under the history lock its caller holds and
// changes nothing.
#pragma once

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/lock/history_lock.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Success when no restore journal in `tmp` stands for an unrecorded restore
// of `run`. Fails with the errors of opening and scanning `tmp`
// (InvalidWorkspace, SourceChanged); with InvalidWorkspace "Workspace
// restore journal `{name}` cannot be read by this build" for any journal,
// since this build writes none and so cannot tell which Run it belongs to.
Result<void> require_run_workspace_recovery_clear_locked(const repository::Repository& repo, const HistoryLock& lock,
                                                         const history::RunId& run);

}  // namespace quorl::ledger
