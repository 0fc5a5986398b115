/*
 * Works out which Checkpoint a Workspace is compared against and whether the Checkpoint named by
 * its record is accounted for, using the loaded record and a snapshot of history. The two plain
 * functions load the snapshot and pass it to their `_with_history` counterparts, which hold the
 * decisions. The baseline path picks a Checkpoint first and then tests descent, while the
 * recognition path stops at the first of three matches. A failed lookup travels up as an error and
 * is not turned into a baseline or a `false`.
 */
#include "workspace/baseline/baseline.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/descent.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// IntegrationWorkspaceMismatch unless `checkpoint` equals or descends from
// the Integration result; the descent's own failures unchanged.
Result<void> require_on_integration_result(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                           std::string_view label, const id::ObjectId& checkpoint,
                                           const id::ObjectId& result) {
  // The argument order matters: the supposed descendant comes first, the ancestor second. Swapped,
  // a Workspace that had moved on past the result would be refused.
  const bool descends = QUORL_TRY(ledger::checkpoint_descends_from(repo, checkpoint, result));
  if (!descends)
    return fail(Error::integration_workspace_mismatch(
        loaded.run_id, loaded.workspace_id,
        format("{} {} does not descend from Integration result {}", label, checkpoint, result)));
  return ok();
}

}  // namespace

Result<id::ObjectId> effective_workspace_baseline_with_history(const repository::Repository& repo,
                                                               const LoadedWorkspace& loaded,
                                                               const ledger::LockedHistorySnapshot& history) {
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, loaded.workspace_id));
  // If the record names A and the latest recorded capture made B, the baseline is B; with no
  // capture it is A.
  const id::ObjectId baseline =
      state.latest_capture ? state.latest_capture->checkpoint_id : loaded.last_checkpoint_id;
  const std::optional<ledger::IntegrationWorkspaceCheckpoint> integration =
      QUORL_TRY(ledger::integration_workspace_checkpoint_from_history(repo, history, loaded.run_id));
  // Outside an Integration Run there is no result to descend from, so the choice above stands
  // without a descent check.
  if (!integration) return baseline;
  QUORL_CHECK(require_on_integration_result(repo, loaded, "Workspace record", loaded.last_checkpoint_id,
                                            integration->checkpoint_id));
  // This can differ from the check above only when a capture supplied the baseline; otherwise both
  // look at the same Checkpoint.
  QUORL_CHECK(require_on_integration_result(repo, loaded, "effective Workspace baseline", baseline,
                                            integration->checkpoint_id));
  return baseline;
}

Result<id::ObjectId> effective_workspace_baseline(const repository::Repository& repo, const ledger::HistoryLock&,
                                                  const LoadedWorkspace& loaded) {
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  return effective_workspace_baseline_with_history(repo, loaded, history);
}

Result<bool> workspace_record_baseline_is_recognized_with_history(const repository::Repository& repo,
                                                                  const LoadedWorkspace& loaded,
                                                                  const ledger::LockedHistorySnapshot& history,
                                                                  std::span<const WorkspaceOperationEvent> events) {
  // A record that still names its base needs no evidence, so a failing Integration lookup cannot
  // affect the answer.
  if (loaded.last_checkpoint_id == loaded.base_checkpoint_id) return true;
  const std::optional<ledger::IntegrationWorkspaceCheckpoint> integration =
      QUORL_TRY(ledger::integration_workspace_checkpoint_from_history(repo, history, loaded.run_id));
  if (integration && integration->checkpoint_id == loaded.last_checkpoint_id) return true;
  // All four conditions must hold for one and the same Event. An empty list gives false, which is
  // an answer and not a failure; the caller decides whether it is fatal.
  return std::ranges::any_of(events, [&](const WorkspaceOperationEvent& event) {
    return event.kind == WorkspaceRecoveryKind::capture_record && event.workspace_id == loaded.workspace_id &&
           event.run_id == loaded.run_id && event.checkpoint_id == loaded.last_checkpoint_id;
  });
}

Result<bool> workspace_record_baseline_is_recognized(const repository::Repository& repo, const ledger::HistoryLock&,
                                                     const LoadedWorkspace& loaded) {
  // A record still on its base needs no history at all.
  if (loaded.last_checkpoint_id == loaded.base_checkpoint_id) return true;
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  // The loaded history holds every capture and restore Event the Event
  // namespace does, so its list is the namespace's list.
  const std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);
  // The callee repeats the base comparison, already known to be false here, and goes on to the
  // Integration Checkpoint and the Events.
  return workspace_record_baseline_is_recognized_with_history(repo, loaded, history, events);
}

}  // namespace quorl::workspace
