/*
 * Answers questions about one Run or one Workspace from a history already replayed into
 * `snapshot`. The member functions look the subject up there and turn a missing or contradictory
 * entry into a typed error. The `_locked` functions load the whole history on each call and pass
 * it to a member function or a view builder. A caller with several questions therefore does better
 * to load one LockedHistorySnapshot and ask it them all, which also keeps the answers consistent
 * with each other.
 */
#include "ledger/load/locked_snapshot.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<RunView> LockedHistorySnapshot::show_run(const history::RunId& run) const {
  std::optional<RunView> view = run_view(snapshot, run);
  if (!view) return fail(Error::run_not_found(run));
  return std::move(*view);
}

Result<std::optional<CandidateStatus>> LockedHistorySnapshot::candidate_status(const history::RunId& run) const {
  // An unknown Run fails here, so the empty optional below means only that the Run exists and has
  // no Candidate.
  const RunView view = QUORL_TRY(show_run(run));
  if (!view.candidate) return std::optional<CandidateStatus>();
  if (!view.terminal_event_id)
    return fail(invalid_history(std::nullopt, format("candidate Run {} has no terminal Event", run)));
  auto change = snapshot.changes.find(view.change_id);
  if (change == snapshot.changes.end())
    return fail(invalid_history(std::nullopt, format("Run {} refers to missing Change {}", run, view.change_id)));
  return std::optional<CandidateStatus>(QUORL_TRY(candidate_status_of(change->second, run)));
}

Result<WorkspaceCaptureState> LockedHistorySnapshot::latest_workspace_capture_state(
    const repository::Repository& repo, const history::RunId& run, const workspace::WorkspaceId& workspace) const {
  // Comes before any lookup, so an older repository gets the upgrade error even when the Run does
  // not exist either.
  if (repo.format < kWorkspaceHistoryFormat)
    return fail(Error::repository_upgrade_required(repo.format, kWorkspaceHistoryFormat));
  if (!snapshot.runs.contains(run)) return fail(Error::run_not_found(run));
  auto found = snapshot.workspaces.find(workspace);
  if (found == snapshot.workspaces.end()) return WorkspaceCaptureState{};
  const WorkspaceHistoryRecord& record = found->second;
  // With a Workspace recorded under Run A, asking with an existing Run B fails here, while asking
  // with a Run absent from history has already failed as RunNotFound.
  if (record.run_id != run)
    return fail(Error::invalid_argument(
        format("Workspace {} history belongs to Run {}, not {}", workspace.to_string(), record.run_id, run)));
  return WorkspaceCaptureState{record.latest_capture, record.capture_policy_id};
}

Result<LockedHistorySnapshot> locked_history_snapshot(const repository::Repository& repo) {
  return LockedHistorySnapshot{QUORL_TRY(load_history_locked(repo))};
}

Result<CanonicalMainSnapshot> canonical_main_snapshot_locked(const repository::Repository& repo) {
  const LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  return canonical_main_snapshot_from_history(snapshot);
}

Result<RunView> show_run_locked(const repository::Repository& repo, const history::RunId& run) {
  const LockedHistorySnapshot history = QUORL_TRY(locked_history_snapshot(repo));
  return history.show_run(run);
}

Result<WorkspaceCaptureState> latest_workspace_capture_state_locked(const repository::Repository& repo,
                                                                    const history::RunId& run,
                                                                    const workspace::WorkspaceId& workspace) {
  const LockedHistorySnapshot history = QUORL_TRY(locked_history_snapshot(repo));
  return history.latest_workspace_capture_state(repo, run, workspace);
}

}  // namespace quorl::ledger
