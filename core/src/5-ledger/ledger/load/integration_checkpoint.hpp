// The Checkpoint from which the Workspaces of an Integration Run start, and
// from which their records and captures must descend: the result of the
// Integration's conflict resolution when one is recorded, else the result of
// its clean application. An Integration that has not been applied, or whose
// application left conflicts unresolved, has no such Checkpoint yet and is
// refused, so that no Workspace work proceeds on it.
//
// Read from a history the caller loaded under the lock it holds; nothing
// here takes a lock or writes.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct IntegrationWorkspaceCheckpoint {
  id::ObjectId checkpoint_id;
  id::ObjectId event_id;  // the Event that established it

  friend bool operator==(const IntegrationWorkspaceCheckpoint&, const IntegrationWorkspaceCheckpoint&) = default;
};

// None for a Run that is not an Integration Run. Otherwise, in order: a
// recorded conflict resolution gives its result Checkpoint and Event; no
// application yet is IntegrationStateConflict (the Run, its start Event
// expected, no actual Event); a clean application gives its result
// Checkpoint and Event; an application with a Conflict Set reads the Set
// (ledger::load_conflict_set's failures unchanged) and is
// IntegrationUnresolved with its number of conflicts.
Result<std::optional<IntegrationWorkspaceCheckpoint>> integration_workspace_checkpoint_from_history(
    const repository::Repository& repo, const LockedHistorySnapshot& history, const history::RunId& run);

// The same over the history loaded under the caller's `lock`: the load's
// failures first.
Result<std::optional<IntegrationWorkspaceCheckpoint>> integration_workspace_checkpoint_locked(
    const repository::Repository& repo, const HistoryLock& lock, const history::RunId& run);

}  // namespace quorl::ledger
