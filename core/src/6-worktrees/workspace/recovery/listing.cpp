/*
 * Reports the unfinished operations of Workspaces: for one Workspace, for one operation ID, as a
 * full list or as a page. The list and the page gather candidate Workspaces from restore residue,
 * unfinished removals and live directories, group restores and Events by Workspace, and ask
 * Grouped::view about each candidate. The two lookups skip the grouping and work on the scanned
 * data directly. Each query reads history and directories under one hold of the control lock, its
 * own or its caller's.
 */
#include "workspace/recovery/listing.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/canonical_main.hpp"
#include "repository/repository.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/recovery/capture_record.hpp"
#include "workspace/recovery/views.hpp"
#include "workspace/remove/remove.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// The format is refused before the lock is taken. Callers keep the returned lock in a local, so it
// stays held until their answer is built.
Result<ledger::HistoryLock> open_for_recovery(const repository::Repository& repo) {
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  return ledger::lock_repository_control_with(repo, true);
}

// The null candidate set means no bound applies; the bounded listing passes its set here instead.
Result<std::vector<LoadedRestoreOperation>> scan_all(const repository::Repository& repo, const unix_fs::DirFd& tmp) {
  return scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr);
}

using Removals = std::map<WorkspaceId, UnfinishedWorkspaceRemoval>;

// The restores' Workspaces, the unfinished removals' and every live one,
// ascending.
Result<std::set<WorkspaceId>> unbounded_candidates(const repository::Repository& repo,
                                                   std::span<const LoadedRestoreOperation> restores,
                                                   const Removals& removals) {
  // The set merges duplicates: restores of A, a removal of B and live A and C give A, B, C.
  std::set<WorkspaceId> candidates;
  for (const LoadedRestoreOperation& restore : restores) candidates.insert(restore.journal.journal.workspace_id);
  for (const auto& [workspace, removal] : removals) candidates.insert(workspace);
  // Without a `workspaces` directory there are no live Workspaces to add, which is not an error.
  if (const std::optional<unix_fs::DirFd> workspaces =
          QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir)))
    for (const WorkspaceId& id : QUORL_TRY(live_workspace_ids(repo.control_path, *workspaces))) candidates.insert(id);
  return candidates;
}

// What every listing computes once: the restores and the Events, grouped by
// Workspace, and the unfinished removals.
struct Grouped {
  // Pointers into the caller's vector of restores. That vector must outlive this object and must
  // not be assigned or grown after the grouping.
  std::map<WorkspaceId, std::vector<const LoadedRestoreOperation*>> restores;
  std::map<WorkspaceId, std::vector<WorkspaceOperationEvent>> events;
  Removals removals;

  // Judges one candidate. A removal answers only when the Workspace has no restore residue;
  // otherwise the full status is computed, and a Workspace absent from a map is given an empty
  // list. workspace_recovery_status keeps the same precedence.
  Result<WorkspaceRecoveryView> view(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                     const unix_fs::DirFd& tmp, const ledger::LockedHistorySnapshot& history,
                                     const WorkspaceId& workspace) const {
    // Named empty vectors keep both branches of the conditionals below lvalues of one type, so the
    // stored vector is passed without a copy and no temporary is involved.
    static const std::vector<const LoadedRestoreOperation*> kNoRestores;
    static const std::vector<WorkspaceOperationEvent> kNoEvents;
    const auto r = restores.find(workspace);
    if (const auto removal = removals.find(workspace); r == restores.end() && removal != removals.end())
      return removal_recovery_view(removal->second);
    const auto e = events.find(workspace);
    return workspace_recovery_status_with_history_locked(repo, lock, tmp, workspace,
                                                         r == restores.end() ? kNoRestores : r->second, history,
                                                         e == events.end() ? kNoEvents : e->second);
  }
};

// `workspace` in the bounded set; QueryLimitExceeded once the set holds
// more than its maximum.
Result<void> add_candidate(WorkspaceCandidates& candidates, const WorkspaceId& workspace) {
  // Inserting before counting makes a repeated Workspace free. With a maximum of 2, adding A, B, A
  // passes; adding C makes the size 3 and fails, reporting 3 against 2.
  candidates.set.insert(workspace);
  if (candidates.set.size() > candidates.maximum)
    return fail(Error::query_limit_exceeded(candidates.bound_name, candidates.set.size(), candidates.maximum));
  return ok();
}

// An absent operation ID sorts before any present one.
bool view_order(const WorkspaceRecoveryView& a, const WorkspaceRecoveryView& b) {
  if (a.workspace_id != b.workspace_id) return a.workspace_id < b.workspace_id;
  // Reached when at least one ID is absent. Two absent IDs compare as equal, which keeps this a
  // strict ordering and spares the last line an empty dereference.
  if (!a.operation_id || !b.operation_id) return !a.operation_id && b.operation_id;
  return *a.operation_id < *b.operation_id;
}

}  // namespace

Result<WorkspaceRecoveryView> workspace_recovery_status(const repository::Repository& repo,
                                                        const WorkspaceId& workspace) {
  const ledger::HistoryLock lock = QUORL_TRY(open_for_recovery(repo));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::vector<LoadedRestoreOperation> restores = QUORL_TRY(scan_all(repo, tmp));
  // The restores cover the whole repository, so one of another Workspace must not hide a removal
  // of this one.
  const bool restoring = std::ranges::any_of(restores, [&](const LoadedRestoreOperation& restore) {
    return restore.journal.journal.workspace_id == workspace;
  });
  if (!restoring) {
    const Removals removals = QUORL_TRY(unfinished_workspace_removals(repo, tmp));
    if (const auto removal = removals.find(workspace); removal != removals.end())
      return removal_recovery_view(removal->second);
  }
  // Takes all the restores, not only those of this Workspace.
  return workspace_recovery_status_locked(repo, lock, tmp, workspace, restores);
}

// Searches what is still pending first, restore residue and then lagging capture records, and
// falls back to the Events in history. A failure while judging any Workspace on the way ends the
// lookup, even if a later one would have matched. The canonical main snapshot is discarded; only
// its failure matters here.
Result<WorkspaceRecoveryView> show_workspace_recovery(const repository::Repository& repo,
                                                      const WorkspaceRecoveryOperationId& operation) {
  const ledger::HistoryLock lock = QUORL_TRY(open_for_recovery(repo));
  (void)QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::vector<LoadedRestoreOperation> restores = QUORL_TRY(scan_all(repo, tmp));

  // Several restores of one Workspace collapse to one entry, so its status is computed once.
  std::set<WorkspaceId> with_residue;
  for (const LoadedRestoreOperation& restore : restores) with_residue.insert(restore.journal.journal.workspace_id);
  for (const WorkspaceId& workspace : with_residue) {
    WorkspaceRecoveryView view = QUORL_TRY(workspace_recovery_status_locked(repo, lock, tmp, workspace, restores));
    // The status may describe another operation of the Workspace, or none; an absent ID never
    // equals the one asked for.
    if (view.operation_id == operation) return view;
  }
  if (const std::optional<unix_fs::DirFd> workspaces =
          QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir))) {
    for (const WorkspaceId& workspace : QUORL_TRY(live_workspace_ids(repo.control_path, *workspaces))) {
      const LoadedWorkspace loaded = QUORL_TRY(load_workspace(repo, lock, *workspaces, workspace));
      // Asks only about the capture record, since Workspaces with restore residue were judged
      // above.
      WorkspaceRecoveryView view = QUORL_TRY(capture_record_recovery_view(repo, lock, loaded));
      if (view.operation_id == operation) return view;
    }
  }

  // No pending view carried this ID, so what remains is an operation known only by its Event.
  const std::vector<WorkspaceOperationEvent> events = QUORL_TRY(workspace_operation_events(repo));
  std::vector<const WorkspaceOperationEvent*> found;
  for (const WorkspaceOperationEvent& event : events)
    if (event.operation_id == operation) found.push_back(&event);
  // Two Events with one identity leave no single answer, so the lookup fails at the first of them
  // instead of choosing.
  if (found.size() > 1)
    return fail(ledger::invalid_history(
        found.front()->event_id,
        format("Workspace operation identity {} resolves to multiple Events", operation.to_string())));
  if (found.empty())
    return fail(Error::invalid_argument(format("Workspace operation {} does not exist", operation.to_string())));
  const WorkspaceOperationEvent& event = *found.front();
  // State `none` together with a filled-in operation tells the caller that the operation exists
  // and has nothing left to recover.
  return WorkspaceRecoveryView{.workspace_id = event.workspace_id,
                               .run_id = event.run_id,
                               .state = WorkspaceRecoveryState::none,
                               .kind = event.kind,
                               .operation_id = operation,
                               .actor_id = event.actor_id,
                               .authoritative_event_id = event.event_id,
                               .checkpoint_id = event.checkpoint_id,
                               .idempotency_key = event.idempotency_key,
                               .request_digest = event.request_digest,
                               .legacy_journal = false,
                               .blocked_reason = std::nullopt,
                               .path = event.path};
}

// The caller supplies the lock and a history loaded under it. The number returned beside the views
// counts the candidates judged, not the views: five candidates of which two are pending give two
// views and 5.
Result<std::pair<std::vector<WorkspaceRecoveryView>, std::uint64_t>> list_workspace_recoveries_with_limit_locked(
    const repository::Repository& repo, const ledger::HistoryLock& lock,
    const ledger::LockedHistorySnapshot& history, const std::optional<WorkspaceCandidateBound>& bound) {
  (void)QUORL_TRY(ledger::canonical_main_snapshot_from_history(history.snapshot));
  Grouped grouped;
  grouped.events = workspace_operations_by_workspace(workspace_operation_events_from_history(history));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));

  std::vector<LoadedRestoreOperation> restores;
  std::set<WorkspaceId> candidates;
  // One set collects from all three sources, so the maximum applies to distinct Workspaces, and an
  // excess fails before any view is computed. The restore scan receives the set itself, which is
  // why no loop here adds the restores' Workspaces.
  if (bound) {
    WorkspaceCandidates bounded{.bound_name = bound->name, .set = {}, .maximum = bound->maximum};
    restores = QUORL_TRY(scan_restore_operations_with_candidates(repo.control_path, tmp, &bounded));
    grouped.removals = QUORL_TRY(unfinished_workspace_removals(repo, tmp));
    for (const auto& [workspace, removal] : grouped.removals) QUORL_CHECK(add_candidate(bounded, workspace));
    if (const std::optional<unix_fs::DirFd> workspaces =
            QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir)))
      QUORL_CHECK(extend_live_workspace_candidates(repo.control_path, *workspaces, bounded));
    candidates = std::move(bounded.set);
  } else {
    restores = QUORL_TRY(scan_all(repo, tmp));
    grouped.removals = QUORL_TRY(unfinished_workspace_removals(repo, tmp));
    candidates = QUORL_TRY(unbounded_candidates(repo, restores, grouped.removals));
  }
  // Done only after `restores` has its final value, because the groups point into it.
  grouped.restores = restore_operations_by_workspace(restores);

  std::vector<WorkspaceRecoveryView> views;
  for (const WorkspaceId& workspace : candidates) {
    WorkspaceRecoveryView view = QUORL_TRY(grouped.view(repo, lock, tmp, history, workspace));
    if (view.state != WorkspaceRecoveryState::none) views.push_back(std::move(view));
  }
  // Orders by Workspace, then by operation, whatever order the views were gathered in.
  std::stable_sort(views.begin(), views.end(), view_order);
  return std::pair(std::move(views), static_cast<std::uint64_t>(candidates.size()));
}

Result<std::vector<WorkspaceRecoveryView>> list_workspace_recoveries(const repository::Repository& repo) {
  const ledger::HistoryLock lock = QUORL_TRY(open_for_recovery(repo));
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  // No bound is given, so this listing cannot fail on the number of candidates; the count is
  // dropped.
  auto listed = QUORL_TRY(list_workspace_recoveries_with_limit_locked(repo, lock, history, std::nullopt));
  return std::move(listed.first);
}

Result<pagination::ListPage<WorkspaceRecoveryView>> list_workspace_recoveries_page(
    const repository::Repository& repo, std::optional<WorkspaceRecoveryState> state,
    const pagination::ListPageRequest& request) {
  // A bad limit is refused before the lock is taken or history is loaded.
  QUORL_CHECK(pagination::check_limit(request));
  const ledger::HistoryLock lock = QUORL_TRY(open_for_recovery(repo));
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  (void)QUORL_TRY(ledger::canonical_main_snapshot_from_history(history.snapshot));
  Grouped grouped;
  grouped.events = workspace_operations_by_workspace(workspace_operation_events_from_history(history));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::vector<LoadedRestoreOperation> restores = QUORL_TRY(scan_all(repo, tmp));
  grouped.removals = QUORL_TRY(unfinished_workspace_removals(repo, tmp));
  const std::set<WorkspaceId> candidates = QUORL_TRY(unbounded_candidates(repo, restores, grouped.removals));
  grouped.restores = restore_operations_by_workspace(restores);

  auto collector = QUORL_TRY(pagination::ListPageCollector<WorkspaceRecoveryView>::create(request));
  // The set yields Workspaces in ascending order, which is the page order; no sort follows. Views
  // are computed one at a time, so Workspaces after the point where the collector stops are not
  // judged.
  for (const WorkspaceId& workspace : candidates) {
    WorkspaceRecoveryView view = QUORL_TRY(grouped.view(repo, lock, tmp, history, workspace));
    // Filtered before the collector sees them, so skipped views take no place on the page. Asking
    // for state `none` gives an empty page.
    if (view.state == WorkspaceRecoveryState::none || (state && view.state != *state)) continue;
    // False from the collector means it needs no more views.
    if (!QUORL_TRY(collector.observe(std::move(view)))) break;
  }
  return std::move(collector).finish();
}

Result<void> extend_live_workspace_candidates(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                              WorkspaceCandidates& candidates) {
  // Stops at the first ID that takes the set over its maximum. Workspaces already in the set from
  // restores or removals do not count again.
  for (const WorkspaceId& id : QUORL_TRY(live_workspace_ids(control_path, workspaces)))
    QUORL_CHECK(add_candidate(candidates, id));
  return ok();
}

}  // namespace quorl::workspace
