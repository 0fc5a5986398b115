/*
 * Answers whether a removal may take one target at one stage, reading the Workspace, history and
 * the working copy but moving nothing. The caller first loads the history guard and then passes it
 * to each validation, so the checks of one call judge by the same snapshot. Unless the request
 * abandons, a validation settles the handoff first, and it ends there for a forced request or a
 * target past Live. What remains is the clean check, which needs a readable directory still found
 * under its name and compares it with the baseline.
 */
#include "workspace/remove/guard.hpp"

#include <sys/stat.h>

#include "error/error.hpp"
#include "repository/repository.hpp"
#include "working_copy/status.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/status/diff_show.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Serves both the search for the record's Run and the clean check, so both loads are given the
// history the guard already holds.
Result<LoadedWorkspace> load_target(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                    const WorkspaceId& workspace, std::string_view display_path,
                                    const unix_fs::DirFd& target_dir, const ledger::LockedHistorySnapshot& history) {
  return load_workspace_from_container_inner(repo, lock, workspace, std::string(display_path), target_dir, &history);
}

// The Run the target's record names; none when the record cannot be read,
// which does not decide (history may), unless the reading ran out of
// descriptors or memory.
Result<std::optional<history::RunId>> record_run_of(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock,
                                                    const WorkspaceRemovalRequest& request,
                                                    const std::optional<unix_fs::DirFd>& target_dir,
                                                    std::string_view display_path,
                                                    const ledger::LockedHistorySnapshot& history) {
  // A target that is no open directory has no record to read; that counts as no answer, not as a
  // failure.
  if (!target_dir) return std::optional<history::RunId>();
  auto loaded = load_target(repo, lock, request.workspace_id, display_path, *target_dir, history);
  if (loaded) return std::optional<history::RunId>(loaded->run_id);
  if (unix_fs::is_resource_exhaustion(loaded.error())) return fail(std::move(loaded).error());
  return std::optional<history::RunId>();
}

// The handoff rule: nothing, or why the Workspace must stay.
Result<void> require_handoff_kept(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                  const WorkspaceRemovalRequest& request,
                                  const std::optional<unix_fs::DirFd>& target_dir, std::string_view display_path,
                                  RemovalTargetStage stage, const WorkspaceRemovalHistoryGuard& guard) {
  if (!guard.main.canonical_ref) return {};  // no Candidate to protect
  const ledger::CanonicalRefView& main = *guard.main.canonical_ref;

  const std::optional<history::RunId> record_run =
      QUORL_TRY(record_run_of(repo, lock, request, target_dir, display_path, guard.history));
  // Stays empty when the snapshot has no entry for the Workspace, which leaves the decision to the
  // record.
  std::optional<history::RunId> history_run;
  if (const auto found = guard.history.snapshot.workspaces.find(request.workspace_id);
      found != guard.history.snapshot.workspaces.end())
    history_run = found->second.run_id;

  // The refusal is put together first and returned last, since an exact working copy lifts
  // whichever one was chosen, the undecided cases included.
  std::optional<Error> refusal;
  if (stage == RemovalTargetStage::Committed) {
    // The whole tree passed before the move; what the purge left may not
    // say whose it was, and only a Run still told keeps it.
    const std::optional<history::RunId>& run = history_run ? history_run : record_run;
    // History goes before the record here. With history at Run A, the record at Run B and B the
    // Candidate, the Run is A and the removal goes on.
    if (!run || *run != main.candidate_run_id) return {};
    refusal = Error::canonical_workspace_not_applied(request.workspace_id, *run, main.update_event_id,
                                                     main.target_checkpoint_id);
  } else if (history_run && record_run && *history_run != *record_run) {
    // Differing answers refuse without a look at the Candidate, because neither can be taken as
    // the Workspace's Run.
    refusal = Error::invalid_workspace(
        request.workspace_id,
        "Workspace history binds Run " + history_run->to_string() + ", but the operational record binds Run " +
            record_run->to_string() + "; use explicit abandonment");
  } else if (!history_run && !record_run) {
    refusal = Error::invalid_workspace(
        request.workspace_id,
        "cannot prove an unreadable Workspace is not the canonical Candidate; use explicit abandonment");
  } else {
    // At least one of the two is set here and, when both are, they are equal, so the choice
    // between them does not change the Run.
    const history::RunId& run = history_run ? *history_run : *record_run;
    if (run != main.candidate_run_id) return {};
    refusal = Error::canonical_workspace_not_applied(request.workspace_id, run, main.update_event_id,
                                                     main.target_checkpoint_id);
  }
  // Only now is the repository root worth reading: a working copy exactly
  // at `main` has taken over what this Workspace could still hand off.
  if (QUORL_TRY(working_copy::working_copy_is_exact_current_main_from_snapshot_locked(repo, lock, guard.main)))
    return {};
  return fail(std::move(*refusal));
}

}  // namespace

Result<std::optional<WorkspaceRemovalHistoryGuard>> load_workspace_removal_history_guard(
    const repository::Repository& repo, bool abandon) {
  if (abandon) return std::optional<WorkspaceRemovalHistoryGuard>();
  ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  // Derived before the snapshot is moved into the result below; the other order would read a
  // moved-from history.
  ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_from_history(history.snapshot));
  return std::optional<WorkspaceRemovalHistoryGuard>(
      WorkspaceRemovalHistoryGuard{.history = std::move(history), .main = std::move(main)});
}

Result<void> validate_workspace_removal_guard(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                              const unix_fs::DirFd& parent, std::string_view name,
                                              std::string_view display_path, const WorkspaceRemovalRequest& request,
                                              const std::optional<unix_fs::DirFd>& target_dir, RemovalTargetStage stage,
                                              const std::optional<WorkspaceRemovalHistoryGuard>& guard,
                                              bool path_budget) {
  if (request.abandon) return {};
  // A missing guard fails instead of skipping the checks. An abandonment, which comes without one,
  // has already returned.
  if (!guard) return fail(Error::invalid_workspace(request.workspace_id, "Workspace removal history guard is missing"));
  QUORL_CHECK(require_handoff_kept(repo, lock, request, target_dir, display_path, stage, *guard));

  if (stage != RemovalTargetStage::Live || request.force) return {};
  if (!target_dir)
    return fail(Error::invalid_workspace(request.workspace_id, "normal Workspace removal target is not a readable directory"));
  // The handoff check may have met a loading failure and let history decide. Here the same failure
  // ends the removal, since a tree that cannot be loaded cannot be shown clean.
  const LoadedWorkspace loaded =
      QUORL_TRY(load_target(repo, lock, request.workspace_id, display_path, *target_dir, guard->history));
  const std::string path(display_path);
  // The name is looked up afresh, without following a symlink, and the handle is asked separately.
  // If the name now leads to inode 90 while the handle holds inode 70, the tree about to be
  // scanned is not the one a move by name would take.
  auto named = parent.lstat(name);
  if (!named) return fail(Error::io("verify Workspace removal target", path, std::move(named).error()));
  auto held = target_dir->stat();
  if (!held) return fail(Error::io("verify Workspace removal target", path, std::move(held).error()));
  if (!S_ISDIR(named->st_mode) || !S_ISDIR(held->st_mode) || named->st_dev != held->st_dev ||
      named->st_ino != held->st_ino)
    return fail(Error::source_changed(path));
  // Policy and baseline are both worked out from the guard's snapshot, so the comparison cannot
  // mix two states of history.
  const CurrentCapturePolicy policy = QUORL_TRY(current_capture_policy_with_history(repo, loaded, guard->history));
  const id::ObjectId baseline = QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, guard->history));
  // The root's stat cache stands for the files it knows unchanged, as in a
  // status: the projection is compared with the baseline all the same.
  const std::optional<checkpoint::stat_cache::Known> known = load_known_files(repo, loaded, policy.policy.id());
  // Without known files the scan gets a null pointer. The path budget is handed on as the caller
  // chose it: the preparation asks for it, the passes that move the target do not.
  if (!QUORL_TRY(workspace_is_clean(repo, loaded.root, loaded.path, baseline, policy.policy, path_budget,
                                    known ? &*known : nullptr)))
    return fail(Error::workspace_dirty(request.workspace_id, baseline));
  return {};
}

}  // namespace quorl::workspace
