/*
 * Builds one page of retention rows in two stages. Facts that are the same for the whole listing
 * are read once while the repository lock is held, and a collector picks the page from Workspace
 * IDs alone. The IDs it kept are then mapped through Listing::row, which loads one Workspace,
 * gathers its facts, passes five of them to decide_workspace_retention and returns facts and
 * verdict together. The costly work is thus bound to the page, not to the number of Workspaces,
 * and the first failing step ends the listing.
 */
#include "workspace/retention/retention.hpp"

#include <map>
#include <utility>

#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/views/canonical_main.hpp"
#include "repository/repository.hpp"
#include "working_copy/status.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore_residue.hpp"
#include "workspace/recovery/views.hpp"
#include "workspace/status/diff_show.hpp"

namespace quorl::workspace {

namespace {

// What every row of one listing shares, read once under the lock.
struct Listing {
  // The reference members point at the caller's arguments and locals, so a Listing must not
  // outlive the call that fills it.
  const repository::Repository& repo;
  const ledger::HistoryLock& lock;
  const ledger::LockedHistorySnapshot& history;
  const unix_fs::DirFd& tmp;
  const unix_fs::DirFd& workspaces;
  const ledger::CanonicalMainSnapshot& main;
  bool handoff_safe = false;
  // The pointers come from the caller's vector of restore operations, which must stay alive and
  // unchanged while rows are made.
  std::map<WorkspaceId, std::vector<const LoadedRestoreOperation*>> restores;
  std::map<WorkspaceId, std::vector<WorkspaceOperationEvent>> events;
  bool inspect_source = false;
  bool measure_size = false;

  // Having no operations is an ordinary case, so a missing key gives one shared empty vector
  // instead of an error. The lookup uses find because operator[] would insert and cannot be used
  // on a const map. The result is a reference, valid as long as the map is.
  template <class T>
  static const std::vector<T>& group(const std::map<WorkspaceId, std::vector<T>>& groups, const WorkspaceId& w) {
    static const std::vector<T> kNone;
    const auto found = groups.find(w);
    return found == groups.end() ? kNone : found->second;
  }

  // The order of the steps is part of the contract: when two of them would fail, the caller sees
  // the earlier one, as the header lists them.
  Result<WorkspaceRetentionView> row(const WorkspaceId& workspace) const {
    const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
    QUORL_CHECK(require_supported_workspace_record(repo, loaded));
    const ledger::RunView run = QUORL_TRY(history.show_run(loaded.run_id));
    const WorkspaceRecoveryView recovery = QUORL_TRY(workspace_recovery_status_with_history_locked(
        repo, lock, tmp, workspace, group(restores, workspace), history, group(events, workspace)));
    const id::ObjectId baseline = QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, history));
    // The effective baseline can be another Checkpoint than the two named in the record, so the
    // record's check above does not cover it.
    QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, baseline));
    // Without a canonical ref no Run can be the current Candidate, and the flag is false on every
    // row.
    const bool current_candidate = main.canonical_ref && main.canonical_ref->candidate_run_id == loaded.run_id;

    // Stays NotInspected unless asked for, which lets the decision tell a source nobody looked at
    // from a clean one.
    WorkspaceRetentionSourceState source = WorkspaceRetentionSourceState::NotInspected;
    if (inspect_source) {
      const CurrentCapturePolicy policy = QUORL_TRY(current_capture_policy_with_history(repo, loaded, history));
      const bool clean =
          QUORL_TRY(workspace_is_clean(repo, loaded.root, loaded.path, baseline, policy.policy, true));
      source = clean ? WorkspaceRetentionSourceState::Clean : WorkspaceRetentionSourceState::Dirty;
    }
    // An empty size means not measured, which differs from a measured zero. Size and Candidate
    // status are only shown; neither is an input to the decision.
    std::optional<WorkspaceRetentionSize> size;
    if (measure_size) size = QUORL_TRY(measure_workspace_size(loaded));
    const std::optional<ledger::CandidateStatus> candidate = QUORL_TRY(history.candidate_status(loaded.run_id));

    // Any recovery state other than none counts as pending here, while the row below keeps the
    // exact state, kind and operation.
    WorkspaceRetentionDecision decision =
        decide_workspace_retention(workspace, {.run_status = run.status,
                                               .recovery_pending = recovery.state != WorkspaceRecoveryState::none,
                                               .handoff_safe = handoff_safe,
                                               .current_candidate = current_candidate,
                                               .source = source});
    return WorkspaceRetentionView{.workspace_id = workspace,
                                  .run_id = loaded.run_id,
                                  .run_status = run.status,
                                  .candidate_status = candidate,
                                  .recovery_state = recovery.state,
                                  .recovery_kind = recovery.kind,
                                  .recovery_operation_id = recovery.operation_id,
                                  .baseline_checkpoint_id = baseline,
                                  .source_state = source,
                                  .current_candidate = current_candidate,
                                  .working_copy_handoff_safe = handoff_safe,
                                  .size = size,
                                  .disposition = decision.disposition,
                                  .reasons = std::move(decision.reasons),
                                  .cleanup_argv = std::move(decision.cleanup_argv)};
  }
};

}  // namespace

Result<pagination::ListPage<WorkspaceRetentionView>> list_workspace_retention_page(
    const repository::Repository& repo, bool inspect_source, bool measure_size,
    const pagination::ListPageRequest& request) {
  // Both checks run before the lock is requested, so a bad limit or an old format fails without
  // waiting for another holder.
  QUORL_CHECK(pagination::check_limit(request));
  QUORL_CHECK(ledger::require_format(repo, ledger::kKeyedMutationFormat));
  const checkpoint::CommandInspectionScope inspections;
  // Declared before the snapshot and the handles, the lock is released after them. The returned
  // page is complete by then, so the last row is still made under the lock.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  const ledger::CanonicalMainSnapshot main =
      QUORL_TRY(ledger::canonical_main_snapshot_from_history(history.snapshot));
  const bool handoff_safe =
      QUORL_TRY(working_copy::working_copy_is_exact_current_main_from_snapshot_locked(repo, lock, main));

  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::vector<LoadedRestoreOperation> restores =
      QUORL_TRY(scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr));
  const std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);

  const std::optional<unix_fs::DirFd> workspaces =
      QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir));
  // Tested only after history, the working copy and the temporary directory were read, so their
  // failures are reported even when there are no Workspaces.
  if (!workspaces) {
    // Nothing was ever created: an empty page, nothing observed.
    auto empty = QUORL_TRY(pagination::ListPageCollector<WorkspaceRetentionView>::create(request));
    return std::move(empty).finish();
  }
  auto collector = QUORL_TRY(pagination::ListPageCollector<WorkspaceId>::create(request));
  // The full ID list is obtained before the first observe, so a bad directory name fails the call
  // even if it sorts after the page. A false from observe ends the loop early.
  for (const WorkspaceId& id : QUORL_TRY(live_workspace_ids(repo.control_path, *workspaces)))
    if (!QUORL_TRY(collector.observe(id))) break;

  const Listing listing{.repo = repo,
                        .lock = lock,
                        .history = history,
                        .tmp = tmp,
                        .workspaces = *workspaces,
                        .main = main,
                        .handoff_safe = handoff_safe,
                        .restores = restore_operations_by_workspace(restores),
                        .events = workspace_operations_by_workspace(events),
                        .inspect_source = inspect_source,
                        .measure_size = measure_size};
  // Rows are made here, after the page is settled, so a Workspace outside it is never loaded.
  return std::move(collector).finish().try_map([&](WorkspaceId id) { return listing.row(id); });
}

}  // namespace quorl::workspace
