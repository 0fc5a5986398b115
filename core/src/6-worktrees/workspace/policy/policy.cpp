/*
 * Shows a Workspace's capture policy and changes it through keyed, recorded updates. An update
 * first looks in history for an earlier mutation under the same key and answers from that record
 * if there is one. Otherwise `update_new` loads the live Workspace, `build_updated_capture_policy`
 * works out the new policy from the current one and a scan of the files, and the result is stored
 * as an object before an Event naming it is recorded. The repository lock and one history snapshot
 * cover the whole update, so the policy that was checked is the one that gets replaced.
 */
#include "workspace/policy/policy.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "base/repo_path.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "history/policy_update.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/directories.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/scan/scan.hpp"
#include "workspace/status/status.hpp"

namespace quorl::workspace {

using capture_policy::CapturePolicy;
using capture_policy::ExcludedScope;
using capture_policy::ScopeKind;
using error::Error;

namespace {

// Loads the Workspace with `history` and refuses a record or effective
// baseline that holds a top-level `.git`.
Result<LoadedWorkspace> load_supported(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                       const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                       const ledger::LockedHistorySnapshot& history) {
  LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  // The effective baseline is looked up through history and checked as well as the record, because
  // it need not be a Checkpoint the record names.
  const id::ObjectId baseline = QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, history));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, baseline));
  return loaded;
}

// Passes on whether the scope is a prefix, since a prefix and an exact path are validated under
// different rules.
Result<void> require_live_scope(const ExcludedScope& scope) {
  return capture_policy::validate_live_source_path(scope.path, scope.kind == ScopeKind::Prefix);
}

// The entries of `scan` (sorted by path bytes) at `path` and, for a
// directory, below it, in scan order.
struct Visit {
  // Both iterators point into the scan they were made from, so that vector must outlive the Visit
  // and stay unchanged. Equal iterators mean there is nothing below the directory.
  std::vector<WorkspaceMetadataEntry>::const_iterator first;
  std::vector<WorkspaceMetadataEntry>::const_iterator last;
};

const WorkspaceMetadataEntry* entry_at(const std::vector<WorkspaceMetadataEntry>& scan, std::string_view path) {
  // Binary search finds the first entry not less than `path`; that may be a later name or the end,
  // hence the test that follows. An unsorted scan would make existing paths look missing.
  const auto found = std::lower_bound(scan.begin(), scan.end(), path,
                                      [](const WorkspaceMetadataEntry& e, std::string_view p) { return e.path < p; });
  if (found == scan.end() || found->path != path) return nullptr;
  return &*found;
}

// Every path below `dir` starts with "dir/", and byte order keeps such
// paths together.
Visit descendants(const std::vector<WorkspaceMetadataEntry>& scan, const std::string& dir) {
  // The slash keeps out siblings such as `ab` when `dir` is `a`. It also finds the right start:
  // `a-b` and `a.txt` sort between `a` and `a/x`, as `-` and `.` come before `/`, so the
  // descendants need not follow the directory's own entry directly.
  const std::string prefix = dir + "/";
  const auto first = std::lower_bound(scan.begin(), scan.end(), prefix,
                                      [](const WorkspaceMetadataEntry& e, const std::string& p) { return e.path < p; });
  auto last = first;
  while (last != scan.end() && last->path.starts_with(prefix)) ++last;
  return {first, last};
}

// Adds the parents along with the path, so tracking `a/b/c` also tracks `a` and `a/b`. The set
// absorbs the repeats that come from siblings sharing parents.
void track_with_ancestors(std::set<std::string>& tracked, const std::string& path) {
  for (const std::string_view ancestor : repo_path::ancestors(path)) tracked.emplace(ancestor);
  tracked.insert(path);
}

}  // namespace

Result<WorkspacePolicyView> show_workspace_policy(const repository::Repository& repo, const WorkspaceId& workspace) {
  const checkpoint::CommandInspectionScope inspections;
  // Holds the lock and the open `workspaces` directory together; it must live until the policy has
  // been read.
  const WorkspaceStatusLock held = QUORL_TRY(workspace_status_lock(repo, workspace));
  const ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  const LoadedWorkspace loaded = QUORL_TRY(load_supported(repo, held.lock, held.workspaces, workspace, history));
  CurrentCapturePolicy current = QUORL_TRY(current_capture_policy_with_history(repo, loaded, history));
  // Taken before `current` is moved into the answer.
  const capture_policy::CapturePolicyId id = current.policy.id();
  return WorkspacePolicyView{loaded.workspace_id, loaded.run_id, id, std::move(current)};
}

// Works out the new policy and stores nothing. The order decides the result: tracking adds,
// untracking removes, then the new exclusions remove whatever they cover. A failure at any step
// leaves the current policy in force.
Result<CapturePolicy> build_updated_capture_policy(const LoadedWorkspace& loaded, const CapturePolicy& current,
                                                   const WorkspacePolicyUpdateRequest& request) {
  // Paths are validated before the scan, so a malformed request is refused without walking the
  // Workspace.
  for (const std::string& path : request.track) QUORL_CHECK(capture_policy::validate_live_source_path(path, false));
  for (const auto* scopes : {&request.untrack, &request.exclude, &request.include})
    for (const ExcludedScope& scope : *scopes) QUORL_CHECK(require_live_scope(scope));

  const std::vector<WorkspaceMetadataEntry> scan =
      QUORL_TRY(scan_workspace_metadata_with_path_budget(loaded.root, loaded.path, true));

  // Starts from what is tracked now, including paths that no longer exist on disk; only the paths
  // named in `track` are looked up in the scan.
  std::set<std::string> tracked(current.tracked_paths().begin(), current.tracked_paths().end());
  for (const std::string& path : request.track) {
    const WorkspaceMetadataEntry* entry = entry_at(scan, path);
    if (entry == nullptr)
      return fail(Error::invalid_path(unix_fs::join_path(loaded.path, path),
                                      "tracked path does not exist in the Workspace"));
    if (entry->kind == WorkspaceEntryKind::Unsupported)
      return fail(Error::unsupported_file_type(unix_fs::join_path(loaded.path, path)));
    track_with_ancestors(tracked, entry->path);
    // A file or other leaf has nothing below it, so the descendant search is for directories
    // alone.
    if (entry->kind != WorkspaceEntryKind::Directory) continue;
    const Visit below = descendants(scan, path);
    for (auto it = below.first; it != below.last; ++it) {
      // One unsupported entry below a named directory refuses the whole request, so the caller is
      // not left believing that everything below it is tracked.
      if (it->kind == WorkspaceEntryKind::Unsupported)
        return fail(Error::unsupported_file_type(unix_fs::join_path(loaded.path, it->path)));
      track_with_ancestors(tracked, it->path);
    }
  }

  // Untrack scopes are not looked up in the scan, so a path whose file has been deleted can still
  // be untracked.
  if (!request.untrack.empty()) {
    // The scopes as a set: naming one twice untracks it once, as the
    // canonical request (and so the recorded Event) says.
    std::vector<ExcludedScope> untrack = request.untrack;
    // Sorting brings equal scopes together, which `std::unique` needs because it drops just
    // neighbouring repeats.
    std::sort(untrack.begin(), untrack.end());
    untrack.erase(std::unique(untrack.begin(), untrack.end()), untrack.end());
    // A throwaway policy whose exclusions are the untrack scopes, made to borrow the matching of
    // `covering_exclusion`. These scopes do not enter the new policy's exclusions.
    const CapturePolicy untracking = QUORL_TRY(CapturePolicy::make({}, std::move(untrack)));
    std::erase_if(tracked, [&](const std::string& path) { return untracking.covering_exclusion(path) != nullptr; });
  }

  std::set<ExcludedScope> exclusions(current.exclusions().begin(), current.exclusions().end());
  // An include removes an equal scope and nothing wider: with the prefix `build` excluded,
  // including `build/x` leaves that prefix in place. As excludes are inserted afterwards, a scope
  // in both lists ends up excluded.
  for (const ExcludedScope& scope : request.include) exclusions.erase(scope);
  for (const ExcludedScope& scope : request.exclude) exclusions.insert(scope);
  const CapturePolicy excluding =
      QUORL_TRY(CapturePolicy::make({}, std::vector<ExcludedScope>(exclusions.begin(), exclusions.end())));
  // A path the caller named is an error if an exclusion covers it. Paths picked up below a named
  // directory are quietly dropped in the next step instead: tracking `src` with `src/gen` excluded
  // works, while tracking `src/gen` itself is refused.
  for (const std::string& path : request.track) {
    if (const ExcludedScope* scope = excluding.covering_exclusion(path))
      return fail(Error::path_excluded(loaded.workspace_id, path, scope->path, scope->kind == ScopeKind::Prefix));
  }
  // Applies to the old tracked paths too, so a new exclusion also ends the tracking of what it
  // covers.
  std::erase_if(tracked, [&](const std::string& path) { return excluding.covering_exclusion(path) != nullptr; });

  return CapturePolicy::make(std::vector<std::string>(tracked.begin(), tracked.end()),
                             std::vector<ExcludedScope>(excluding.exclusions()));
}

namespace {

// The path for a key with no recorded mutation. `history` and `canonical` are taken by value
// because both are handed over to the recording step at the end.
Result<WorkspacePolicyUpdateOutcome> update_new(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                                ledger::LockedHistorySnapshot history, const WorkspaceId& workspace,
                                                const WorkspacePolicyUpdateRequest& request,
                                                history::CapturePolicyUpdateRequestV1 canonical,
                                                ledger::IndexInstaller& installer) {
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, workspace));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  // Recovery state is checked before the pending removal is rolled back, so nothing is moved for a
  // Workspace that the guard refuses.
  QUORL_CHECK(require_workspace_recovery_clear(repo.control_path, tmp, workspace));
  // Comes before loading, since a Workspace caught in a pending removal must be back under
  // `workspaces` to be found there.
  QUORL_CHECK(restore_pending(repo.control_path, workspaces, tmp, workspace));
  const LoadedWorkspace loaded = QUORL_TRY(load_supported(repo, lock, workspaces, workspace, history));
  // The digest covers the Run, which is known only once the Workspace is loaded. It must also be
  // computed before `canonical` is moved away below.
  const digest::Digest request_digest =
      operation::capture_policy_update_request_digest(loaded.run_id, workspace, canonical);

  const ledger::RunView run = QUORL_TRY(history.show_run(loaded.run_id));
  if (run.status != ledger::RunStatus::Active)
    return fail(Error::run_already_terminal(loaded.run_id, std::string(ledger::as_str(run.status))));

  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, workspace));
  // What history records, which may be no policy at all. `current_id` below is the policy in force
  // either way, so the two are kept apart.
  const std::optional<capture_policy::CapturePolicyId> previous = state.capture_policy_id;
  const CurrentCapturePolicy current = QUORL_TRY(capture_policy_from_history_state(repo, loaded, state));
  const capture_policy::CapturePolicyId current_id = current.policy.id();
  // Lets a caller refuse to overwrite a policy it has not seen. The comparison is with the policy
  // in force, so it also works when history has recorded none; without an expected ID the check is
  // skipped.
  if (request.expected_policy && *request.expected_policy != current_id)
    return fail(Error::capture_policy_conflict(workspace, request.expected_policy->id(), current_id.id()));

  const CapturePolicy updated = QUORL_TRY(build_updated_capture_policy(loaded, current.policy, request));
  const capture_policy::CapturePolicyId updated_id = updated.id();
  // Stored before the Event that names it. Stopping in between leaves an object no Event refers
  // to, whereas the reverse order could leave an Event naming a missing policy.
  QUORL_CHECK(repo.objects.put(object::Object(updated)));
  // An update that yields the same policy is recorded too, as nothing above compares `updated_id`
  // with `current_id`. `history` and `canonical` are given up here and must not be read
  // afterwards.
  const ledger::WorkspaceEventRecorded recorded = QUORL_TRY(ledger::record_capture_policy_set_with_history_locked(
      repo, lock, std::move(history), loaded.run_id, workspace, previous, updated_id, std::move(canonical),
      request.idempotency_key, request_digest, installer));
  return WorkspacePolicyUpdateOutcome{workspace, loaded.run_id, previous, updated_id, recorded.event_id,
                                      recorded.replayed};
}

}  // namespace

Result<WorkspacePolicyUpdateOutcome> update_workspace_policy(const repository::Repository& repo,
                                                             const WorkspaceId& workspace,
                                                             const WorkspacePolicyUpdateRequest& request,
                                                             ledger::IndexInstaller& installer) {
  QUORL_CHECK(ledger::require_format(repo, ledger::kKeyedMutationFormat));
  // Built before the lock is taken, so a request that cannot be put in canonical form fails
  // without waiting for other commands.
  history::CapturePolicyUpdateRequestV1 canonical = QUORL_TRY(history::CapturePolicyUpdateRequestV1::make(
      request.expected_policy, request.track, request.untrack, request.exclude, request.include));
  const checkpoint::CommandInspectionScope inspections;
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));

  // The Run is supplied by the lookup, because the live Workspace has not been opened yet. The
  // lambda refers to `canonical`, which must therefore stay intact until the lookup has returned.
  const ledger::WorkspaceRetryDigest digest = [&workspace, &canonical](const history::RunId& run,
                                                                       const ledger::WorkspaceMutationReplay&) {
    return Result<digest::Digest>(operation::capture_policy_update_request_digest(run, workspace, canonical));
  };
  // Done before any Workspace directory is opened, so a repeated request can be answered from
  // history without depending on the container's present state.
  const std::optional<ledger::WorkspaceMutationRetry> retry = QUORL_TRY(history.pre_live_workspace_mutation_replay(
      repo, workspace, history::EventType::CapturePolicySet, request.idempotency_key, digest));
  if (!retry) return update_new(repo, lock, std::move(history), workspace, request, std::move(canonical), installer);

  // The replay is a variant over mutation types. The lookup asked for policy updates, so another
  // type means history is inconsistent, and it is reported that way.
  const auto* set = std::get_if<ledger::CapturePolicySetReplay>(&retry->replay);
  if (set == nullptr)
    return fail(ledger::invalid_history(std::nullopt,
                                        "Capture Policy idempotency lookup returned a different mutation type"));
  // Both policy IDs come from the recorded Event, so a replay gives the original answer even if
  // the policy has been changed again since.
  return WorkspacePolicyUpdateOutcome{workspace,         retry->run_id, set->previous_capture_policy_id,
                                      set->capture_policy_id, set->event_id, true};
}

}  // namespace quorl::workspace
