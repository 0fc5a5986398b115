/*
 * Answers where the Workspaces of a Run start by looking at its integration record in a replayed
 * history. The locked variant loads that history and hands it to the other function, which
 * decides. A value, an empty answer and an error mean different things: established, not an
 * Integration, and not ready or unreadable.
 */
#include "ledger/load/integration_checkpoint.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "error/error.hpp"
#include "ledger/replay/loaders.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<std::optional<IntegrationWorkspaceCheckpoint>> integration_workspace_checkpoint_from_history(
    const repository::Repository& repo, const LockedHistorySnapshot& history, const history::RunId& run) {
  using Answer = std::optional<IntegrationWorkspaceCheckpoint>;
  auto found = history.snapshot.integrations.find(run);
  if (found == history.snapshot.integrations.end()) return Answer();
  const IntegrationRecord& record = found->second;
  // Tested before the application: a resolved Integration whose application holds a Conflict Set
  // would otherwise be refused as unresolved.
  if (record.resolution)
    return Answer(IntegrationWorkspaceCheckpoint{record.resolution->result_checkpoint_id, record.resolution->event_id});
  if (!record.application) return fail(Error::integration_state_conflict(run, record.start_event_id, std::nullopt));
  const IntegrationApplicationRecord& application = *record.application;
  if (application.result_checkpoint_id)
    return Answer(IntegrationWorkspaceCheckpoint{*application.result_checkpoint_id, application.event_id});
  // The replay keeps exactly one of the two outcomes of an application.
  const integration::ConflictSetId set_id = *application.conflict_set_id;
  // The Set is loaded only to count its conflicts for the error; if the load fails, that failure
  // is returned instead.
  const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, set_id, application.event_id));
  const std::uint64_t conflicts = set.conflicts().size();
  // The count is clamped, not cut: 4294967296 conflicts are reported as 4294967295, where a plain
  // cast would give 0.
  return fail(Error::integration_unresolved(
      run, set_id,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(conflicts, std::numeric_limits<std::uint32_t>::max()))));
}

Result<std::optional<IntegrationWorkspaceCheckpoint>> integration_workspace_checkpoint_locked(
    const repository::Repository& repo, const HistoryLock& /*held by the caller*/, const history::RunId& run) {
  const LockedHistorySnapshot history = QUORL_TRY(locked_history_snapshot(repo));
  return integration_workspace_checkpoint_from_history(repo, history, run);
}

}  // namespace quorl::ledger
