// `workspace recover`: finishes exactly one pending operation of one
// Workspace, named by its recovery operation ID.
//
// A restore journal bound to the Workspace is carried forward (or its
// residue removed) by the restore's own recovery; a record that lags its
// latest capture is rewritten; an operation that history records and that
// left nothing pending is reported as already recovered, so repeating a
// successful request answers the same Event again without changing
// anything. The named operation must be the pending one: asking for
// another while one is pending is refused with the pending one's ID.
//
// Restore staging residue that no journal binds is purged on the way.
// Takes the repository control lock exclusively for the whole call; one
// thread.
#pragma once

#include "base/result.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/recovery_view.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// In order: RepositoryUpgradeRequired below format 11; the lock's, the
// history load's, the staging purge's and the residue scan's failures; InvalidWorkspace (the
// Workspace) "more than one Workspace restore journal is bound to this
// Workspace"; for a restore, its view's failures, the expected-operation
// refusal and the restore recovery's outcome or refusal; for a lagging
// record, the load's and the view's failures, the expected-operation
// refusal and the reconciliation's outcome or refusal; then, from the
// recorded Events, the outcome `already_recovered` for exactly one Event of
// the Workspace with the ID, InvalidHistory naming the first "Workspace
// operation identity {} resolves to multiple Events", or InvalidArgument
// "Workspace {} has no recovery operation {}".
Result<WorkspaceRecoveryOutcome> recover_workspace(const repository::Repository& repo, const WorkspaceId& workspace,
                                                   const WorkspaceRecoveryOperationId& operation);

}  // namespace quorl::workspace
