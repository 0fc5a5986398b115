// The read side of Workspace recovery: one Workspace's view, the view that
// carries one operation ID, and the list of every Workspace with something
// pending, whole or by page.
//
// The Workspaces that can have a pending operation are those with restore
// residue in `tmp`, those an unfinished removal took out of `workspaces`,
// and those in `workspaces`; each yields one view (its restore's, else its
// removal's, else its record's), and a list keeps the views whose state is
// not none, in ascending Workspace ID.
// History is loaded once per call and every Workspace is handed only its own
// restores and Events. A bound on the number of candidate Workspaces turns
// a listing too large into QueryLimitExceeded instead of unbounded work.
//
// The entry points require repository format 11 and take the control lock
// exclusively for their whole run; the bounded listing runs under its
// caller's lock and snapshot. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "pagination/pagination.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/recovery_view.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// The view of `workspace` in any state, none included: the residue scan's
// failures; without a restore of it, an unfinished removal's view (the
// failures of unfinished_workspace_removals); then those of
// workspace_recovery_status_locked (WorkspaceNotFound for a Workspace with
// neither residue nor container).
Result<WorkspaceRecoveryView> workspace_recovery_status(const repository::Repository& repo,
                                                        const WorkspaceId& workspace);

// The view that carries `operation`: searched among the Workspaces with
// residue, then the live ones (the first failing view ends the search),
// then built from the one recorded Event with the ID (state none).
// InvalidHistory naming the first "Workspace operation identity {} resolves
// to multiple Events"; InvalidArgument "Workspace operation {} does not
// exist".
Result<WorkspaceRecoveryView> show_workspace_recovery(const repository::Repository& repo,
                                                      const WorkspaceRecoveryOperationId& operation);

// Every view whose state is not none, by (Workspace ID, operation ID).
Result<std::vector<WorkspaceRecoveryView>> list_workspace_recoveries(const repository::Repository& repo);

// One page of those views, in ascending Workspace ID, filtered by `state`
// when given. InvalidArgument "list page limit must be between 1 and 100"
// before anything else.
Result<pagination::ListPage<WorkspaceRecoveryView>> list_workspace_recoveries_page(
    const repository::Repository& repo, std::optional<WorkspaceRecoveryState> state,
    const pagination::ListPageRequest& request);

// At most `maximum` distinct candidate Workspaces, named `name` when the
// bound is exceeded.
struct WorkspaceCandidateBound {
  std::uint64_t maximum = 0;
  std::string name;
};

// The views whose state is not none, sorted, with the number of candidate
// Workspaces examined, under the caller's lock and snapshot.
// QueryLimitExceeded "query bound `{}` is {}, maximum {}" when the
// candidates exceed `bound`.
Result<std::pair<std::vector<WorkspaceRecoveryView>, std::uint64_t>> list_workspace_recoveries_with_limit_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock,
    const ledger::LockedHistorySnapshot& history, const std::optional<WorkspaceCandidateBound>& bound);

// Adds the IDs of `workspaces` to `candidates`. InvalidWorkspace "cannot
// enumerate Workspace state: {}" and "unrecognized entry `{}` in {}" (as
// live_workspace_ids); QueryLimitExceeded once the set holds more IDs than
// its maximum.
Result<void> extend_live_workspace_candidates(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                              WorkspaceCandidates& candidates);

}  // namespace quorl::workspace
