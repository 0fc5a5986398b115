/*
 * Carries one creation from an idempotency key to a published Workspace and its recorded answer.
 * `create_workspace_idempotent` takes the lock, then either reuses the request stored under the
 * key or derives one through `prepare_workspace_create_request`, and hands it to the receipt
 * services. A pending receipt goes on to `complete_workspace_creation`, which decides what is left
 * to do from what it finds in `workspaces` and `tmp`. Fresh and replayed calls both end in
 * `workspace_create_operation_outcome`. The request is the shared thread: its derived ID, Run and
 * two Checkpoints are checked again at each later step.
 */
#include "workspace/create/create.hpp"

#include <utility>
#include <vector>

#include "base/formats.hpp"
#include "base/overloaded.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/integration_checkpoint.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/query.hpp"
#include "repository/repository.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/create_staging.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {

using error::Error;
using local_operation::LocalOperationId;

namespace {

// The Run, which must be active, and the Checkpoint its Workspaces start
// from: an Integration's recorded Workspace Checkpoint, else the base.
struct ActiveRun {
  // The Run's own base, kept apart from `start` because the two differ once an Integration has
  // recorded a Workspace Checkpoint.
  id::ObjectId base;
  id::ObjectId start;
};

// Reads both Checkpoints from the one locked snapshot, so they belong to the same state of
// history. It is called when a request is first derived and again before an unpublished one is
// built, which is how a change in between is noticed.
Result<ActiveRun> active_run(const repository::Repository& repo, const ledger::LockedHistorySnapshot& history,
                             const history::RunId& run) {
  const ledger::RunView view = QUORL_TRY(history.show_run(run));
  // Any status but Active is refused here, and `complete_workspace_creation` relies on this exact
  // error variant to recognise a creation that can no longer finish.
  if (view.status != ledger::RunStatus::Active)
    return fail(Error::run_already_terminal(run, std::string(ledger::as_str(view.status))));
  const auto integration = QUORL_TRY(ledger::integration_workspace_checkpoint_from_history(repo, history, run));
  return ActiveRun{.base = view.base_checkpoint_id,
                   .start = integration ? integration->checkpoint_id : view.base_checkpoint_id};
}

// Decodes a receipt's bytes, either its request or its result as `payload` says. Undecodable bytes
// are reported as a fault of the repository's stored state, not of the caller's arguments.
Result<WorkspaceCreateRequest> stored_request(const repository::Repository& repo, std::string_view bytes,
                                              WorkspaceCreatePayload payload) {
  auto decoded = decode_workspace_create_request(bytes, payload);
  if (!decoded) return fail(invalid_workspace_local_operation(repo.control_path, decoded.error()));
  return std::move(*decoded);
}

// The two ends of the publishing rename: containers are built under `tmp` and end up under
// `workspaces`. The handles are owned here and close with the struct, so it must outlive each use
// of them.
struct CreateDirectories {
  unix_fs::DirFd workspaces;
  unix_fs::DirFd tmp;
};

Result<CreateDirectories> open_create_directories(const repository::Repository& repo) {
  unix_fs::DirFd workspaces = QUORL_TRY(open_or_create_workspaces(repo.control_path, repo.control_dir));
  unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  return CreateDirectories{std::move(workspaces), std::move(tmp)};
}

// The staged container, validated; one that fails validation is a build
// this operation never finished (its name is reserved to the operation and
// was never published), so it is purged and built afresh. A failure that
// says nothing about the container (the file layer's, a changed name, the
// store's) is returned and the staging kept. True when it was built
// afresh, its files added to `gathered`.
Result<bool> validate_or_rebuild_staging(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                         const ledger::LockedHistorySnapshot& history, const unix_fs::DirFd& tmp,
                                         std::string_view staging_name, const WorkspaceCreateRequest& request,
                                         checkpoint::stat_cache::Gathering& gathered) {
  // The final `true` marks the stricter check for staging; the published container is validated
  // with `false`, since its contents may have changed after publication.
  auto valid = validate_created_workspace(repo, lock, tmp, staging_name, history, request, true);
  // Nothing was written by this call, so `gathered` stays empty and the caller must not build a
  // stat cache from it.
  if (valid) return false;
  if (valid.error().variant() != error::Variant::InvalidWorkspace) return fail(std::move(valid).error());
  // The purge has to come first because the rebuild uses the same staging name. If the process
  // stops between the two, the next attempt finds no staging and simply builds it.
  QUORL_CHECK(purge_workspace_create_staging(repo.control_path, tmp, staging_name, request.workspace_id));
  QUORL_CHECK(create_workspace_operation_staging(repo, tmp, staging_name, request, &gathered));
  return true;
}

// The stat cache of the root this call wrote, now published: what the
// materialisation wrote, under the policy the Workspace's walks will go by.
// Nobody else writes the root while it is built, unpublished, under the
// lock, so the status each file had once written stands for the bytes
// written. Housekeeping: nothing fails here.
void keep_written_files(const repository::Repository& repo, const ledger::HistoryLock& lock,
                        const ledger::LockedHistorySnapshot& history, const unix_fs::DirFd& workspaces,
                        const WorkspaceCreateRequest& request, checkpoint::stat_cache::Gathering gathered) {
  // Loaded again from `workspaces` because the container has moved since it was written, and the
  // cache needs its published root. Errors here and below just end the function, leaving the
  // Workspace without this cache.
  auto loaded = load_workspace_with_history(repo, lock, workspaces, request.workspace_id, history);
  if (!loaded) return;
  auto policy = current_capture_policy_with_history(repo, *loaded, history);
  if (!policy) return;
  // The cache is recorded together with the Checkpoint the files came from and the ID of the
  // policy in force, which is why both had to be found first.
  write_known_files(repo, request.workspace_id, loaded->root, std::move(gathered), request.last_checkpoint,
                    policy->policy.id());
}

}  // namespace

Result<void> require_no_other_pending_workspace_create(const repository::Repository& repo,
                                                       const history::RunId& run, const LocalOperationId& operation) {
  // Stays empty unless another operation's pending request names this Run; no value means creation
  // may go on.
  std::optional<LocalOperationId> blocking;
  QUORL_CHECK(local_operation::visit_pending_local_operations(
      local_commands::control_directory(repo), {std::string(kWorkspaceCreateFamily)},
      [&](const local_operation::LocalOperationView& view) -> Result<void> {
        // This operation's own receipt is passed over before it is decoded, so a retry is not
        // blocked by itself.
        if (view.operation_id == operation) return ok();
        // Each other receipt must be decoded to learn its Run. One that cannot be decoded ends the
        // visit with an error, even if it belongs to a different Run.
        const WorkspaceCreateRequest pending =
            QUORL_TRY(stored_request(repo, view.canonical_request, WorkspaceCreatePayload::Request));
        // Keeping the smallest ID makes the answer independent of the visiting order: if matching
        // IDs arrive as 7, 3, 5, then 7 is kept, 3 replaces it and 5 is ignored.
        if (pending.run == run && (!blocking || view.operation_id < *blocking)) blocking = view.operation_id;
        return ok();
      }));
  if (blocking) return fail(Error::operation_recovery_required(blocking->to_string()));
  return ok();
}

Result<void> require_no_workspace_for_run(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                          const unix_fs::DirFd& workspaces,
                                          const ledger::LockedHistorySnapshot& history, const history::RunId& run,
                                          const std::optional<WorkspaceId>& skip) {
  for (const WorkspaceId& id : QUORL_TRY(live_workspace_ids(repo.control_path, workspaces))) {
    // The skipped ID is passed over before loading, so its container is not opened by this check.
    if (skip && id == *skip) continue;
    const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, id, history));
    if (loaded.run_id == run) return fail(Error::workspace_already_exists(run, id));
  }
  return ok();
}

Result<void> require_workspace_create_target_unused(
    std::string_view control_path, const unix_fs::DirFd& workspaces, const unix_fs::DirFd& tmp,
    const std::map<WorkspaceId, ledger::WorkspaceHistoryRecord>& history_records, const WorkspaceId& workspace,
    const LocalOperationId& operation) {
  // The container is probed first, so an occupied name is reported as such even when residue
  // exists in `tmp` as well.
  if (QUORL_TRY(entry_exists(workspaces, workspace.to_string(), control_path, workspace)))
    return fail(Error::invalid_workspace(workspace, "derived Workspace create target is already occupied"));
  // The first two names depend on the Workspace alone, the other three also on the operation. A
  // leftover under one of them could later be taken for this operation's own work.
  const std::string residue[] = {pending_name(workspace), deleting_name(workspace),
                                 workspace_create_staging_name(operation),
                                 workspace_removal_pending_name(workspace, operation.bytes()),
                                 workspace_removal_deleting_name(workspace, operation.bytes())};
  for (const std::string& name : residue) {
    if (QUORL_TRY(entry_exists(tmp, name, control_path, workspace)))
      return fail(Error::invalid_workspace(workspace, "derived Workspace create target has pre-existing lifecycle residue"));
  }
  // Every record of history binds its Workspace to a Run.
  if (history_records.contains(workspace))
    return fail(Error::invalid_workspace(workspace, "derived Workspace create ID is already bound by authoritative history"));
  return ok();
}

Result<WorkspaceCreateRequest> prepare_workspace_create_request(const repository::Repository& repo,
                                                                const ledger::HistoryLock& lock,
                                                                const ledger::LockedHistorySnapshot& history,
                                                                const history::RunId& run,
                                                                const LocalOperationId& operation) {
  // Runs before the Run's Checkpoints are read, so a caller who must first finish an earlier
  // creation learns that at once, with the operation ID to recover.
  QUORL_CHECK(require_no_other_pending_workspace_create(repo, run, operation));
  const ActiveRun checkpoints = QUORL_TRY(active_run(repo, history, run));
  QUORL_CHECK(checkpoint::inspect_checkpoint_for_expansion(repo, checkpoints.start));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, checkpoints.base));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, checkpoints.start));
  // Every path of the start Checkpoint must be trackable, so that a start
  // the Workspace could never capture is refused before anything is written.
  {
    std::vector<checkpoint::CheckpointEntry> entries = QUORL_TRY(checkpoint::checkpoint_entries(repo, checkpoints.start));
    std::vector<std::string> tracked;
    tracked.reserve(entries.size());
    // Moves the paths out of `entries`, which is not read again after this loop.
    for (auto& [path, entry] : entries) tracked.push_back(std::move(path));
    // The policy itself is thrown away; the call is made for its failure. The exclusion list is
    // empty, so each path is judged as a tracked path with nothing excluded.
    QUORL_CHECK(capture_policy::CapturePolicy::make(std::move(tracked), {}));
  }
  // The checks above only read. From here on the control directory may change, as `workspaces` can
  // be created and old removals rolled back.
  const CreateDirectories dirs = QUORL_TRY(open_create_directories(repo));
  // Must come before the next check: a rolled-back removal puts a Workspace back among the live
  // ones, and it then has to count against the limit of one per Run.
  QUORL_CHECK(restore_all_pending(repo.control_path, dirs.workspaces, dirs.tmp));
  // Nothing is skipped, since on a first attempt the new container must not exist yet.
  QUORL_CHECK(require_no_workspace_for_run(repo, lock, dirs.workspaces, history, run, std::nullopt));
  // Derived from the operation and not drawn at random, so a retry that stopped before the receipt
  // was written arrives at the same ID.
  const WorkspaceId workspace = workspace_id_for_create_operation(operation.bytes());
  QUORL_CHECK(require_workspace_create_target_unused(repo.control_path, dirs.workspaces, dirs.tmp,
                                                     history.snapshot.workspaces, workspace, operation));
  // A new Workspace has captured nothing, so its last Checkpoint is the start Checkpoint. Without
  // an Integration Checkpoint, both fields hold the Run's base.
  return WorkspaceCreateRequest{
      .run = run, .workspace_id = workspace, .base_checkpoint = checkpoints.base, .last_checkpoint = checkpoints.start};
}

Result<WorkspaceCreateOutcome> complete_workspace_creation(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const ledger::LockedHistorySnapshot& history,
                                                           const WorkspaceCreateRequest& request,
                                                           const local_operation::LocalOperationPending& pending,
                                                           bool resumed) {
  // Repeated here because a request read back from a receipt does not pass through
  // `prepare_workspace_create_request` in this call.
  for (const id::ObjectId& checkpoint : {request.base_checkpoint, request.last_checkpoint}) {
    if (QUORL_TRY(checkpoint::checkpoint_contains_reserved_git(repo, checkpoint)))
      return fail(Error::unsupported_source_checkpoint(checkpoint, ".git"));
  }
  const CreateDirectories dirs = QUORL_TRY(open_create_directories(repo));
  const std::string container = request.workspace_id.to_string();
  const std::string staging_name = workspace_create_staging_name(pending.operation_id);
  // Both places are probed before anything is changed, because the pair decides the whole path:
  // neither means build, staged alone means validate or rebuild, published alone means just
  // complete the receipt.
  const bool published = QUORL_TRY(entry_exists(dirs.workspaces, container, repo.control_path, request.workspace_id));
  const bool staged = QUORL_TRY(entry_exists(dirs.tmp, staging_name, repo.control_path, request.workspace_id));
  // Publication is one rename, which takes the staging name away as the container name appears.
  // Both existing at once therefore cannot be a stage of one creation, and neither copy is
  // touched.
  if (published && staged)
    return fail(Error::invalid_workspace(request.workspace_id,
                                         "Workspace create operation has both staging and published targets"));
  if (published) {
    // This branch does not call `active_run`, so a Run that ended after publication does not by
    // itself keep the receipt from being completed.
    QUORL_CHECK(validate_created_workspace(repo, lock, dirs.workspaces, container, history, request, false));
  } else {
    // The result is kept whole instead of using `QUORL_TRY`, because an ended Run needs a cleanup
    // before its error is returned.
    auto checkpoints = active_run(repo, history, request.run);
    if (!checkpoints && checkpoints.error().variant() == error::Variant::RunAlreadyTerminal) {
      // The creation can never finish. What it staged was never published
      // and lives only under its own reserved name: take it away, so an
      // ended Run leaves nothing behind; the receipt stays pending.
      if (staged)
        QUORL_CHECK(purge_workspace_create_staging(repo.control_path, dirs.tmp, staging_name, request.workspace_id));
      return fail(std::move(checkpoints).error());
    }
    if (!checkpoints) return fail(std::move(checkpoints).error());
    // The request is fixed once its receipt exists, but history may move on. If it was stored with
    // start A and the Integration has since recorded B, building would give a Workspace on an
    // outdated start, so the call is refused.
    if (checkpoints->base != request.base_checkpoint || checkpoints->start != request.last_checkpoint)
      return fail(Error::invalid_workspace(request.workspace_id,
                                           "Workspace create target no longer matches its retained Run baseline"));
    // Checked again because time may have passed since the request was derived, and another
    // Workspace of this Run would break the limit of one.
    QUORL_CHECK(require_no_workspace_for_run(repo, lock, dirs.workspaces, history, request.run, request.workspace_id));
    checkpoint::stat_cache::Gathering gathered;
    // True unless existing staging passes validation and is reused; in that case this call has no
    // record of the files' status.
    bool written = true;
    if (staged)
      written = QUORL_TRY(validate_or_rebuild_staging(repo, lock, history, dirs.tmp, staging_name, request, gathered));
    else
      QUORL_CHECK(create_workspace_operation_staging(repo, dirs.tmp, staging_name, request, &gathered));
    // Reached with a complete staging in `tmp`, whether just built or validated. After this step a
    // retry takes the published branch.
    QUORL_CHECK(
        publish_workspace_operation_staging(repo.control_path, dirs.workspaces, dirs.tmp, staging_name, request));
    // Has to follow publication, since it loads the Workspace from `workspaces`. It returns
    // nothing, so a missing cache cannot stop the receipt from being completed.
    if (written) keep_written_files(repo, lock, history, dirs.workspaces, request, std::move(gathered));
  }
  // Comes last so that a completed receipt implies a published container. Stopping just before it
  // leaves a pending receipt, which the next call completes without building again.
  const local_operation::LocalOperationCompleted completed = QUORL_TRY(local_operation::complete_local_operation(
      local_commands::control_directory(repo), pending, encode_workspace_create_record(request)));
  // Even a fresh creation answers from the completed receipt, so first call and replay share one
  // path and differ in the `replayed` flag.
  return workspace_create_operation_outcome(repo, request, completed, resumed);
}

Result<WorkspaceCreateOutcome> workspace_create_operation_outcome(
    const repository::Repository& repo, const WorkspaceCreateRequest& request,
    const local_operation::LocalOperationCompleted& completed, bool replayed) {
  const WorkspaceCreateRequest result =
      QUORL_TRY(stored_request(repo, completed.exact_result, WorkspaceCreatePayload::Result));
  // Compares the whole request, so a result naming another Run, Workspace or Checkpoint is refused
  // before any of it reaches the caller.
  if (result != request)
    return fail(invalid_workspace_local_operation(repo.control_path,
                                                  "Workspace create receipt does not match its canonical request"));
  // The root path is worked out from the current control path and is not part of the request,
  // while the ID, Run and Checkpoints come from the recorded result.
  return WorkspaceCreateOutcome{.workspace_id = result.workspace_id,
                                .run_id = result.run,
                                .root_path = workspace_root_path(repo.control_path, result.workspace_id),
                                .base_checkpoint_id = result.base_checkpoint,
                                .last_checkpoint_id = result.last_checkpoint,
                                .operation_id = completed.operation_id,
                                .request_digest = completed.request_digest,
                                .replayed = replayed};
}

Result<WorkspaceCreateOutcome> create_workspace_idempotent(const repository::Repository& repo,
                                                           const history::RunId& run,
                                                           std::string_view idempotency_key) {
  // Checked before the key is parsed or the lock taken, so an older repository is left untouched.
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const LocalOperationId operation = QUORL_TRY(LocalOperationId::for_key(idempotency_key));
  // Held until the function returns, so the receipt lookup, the checks, the build and the
  // publication see no other holder of this lock in between.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  // The start Checkpoint is read at several steps: each of its Trees and
  // Blobs is verified once.
  const checkpoint::CommandInspectionScope inspections;
  const auto control = local_commands::control_directory(repo);

  // Filled when first needed. A first attempt loads it to derive the request, a pending retry
  // loads it in `carry_on`, and a completed one does not load it at all.
  std::optional<ledger::LockedHistorySnapshot> history;
  std::optional<WorkspaceCreateRequest> retained;
  if (const auto found = QUORL_TRY(local_operation::read_local_operation(control, operation))) {
    // A key names one operation whatever the command: the stored request,
    // unchanged, is this call's, unless it is another command's or another
    // Run's.
    if (found->command_family != kWorkspaceCreateFamily)
      return fail(Error::repository_idempotency_key_conflict(std::string(idempotency_key)));
    retained = QUORL_TRY(stored_request(repo, found->canonical_request, WorkspaceCreatePayload::Request));
    // The Run is compared here because it is the one part of the request the caller supplies; the
    // ID and Checkpoints were derived when the receipt was made.
    if (retained->run != run) return fail(Error::repository_idempotency_key_conflict(std::string(idempotency_key)));
  } else {
    history = QUORL_TRY(ledger::locked_history_snapshot(repo));
    retained = QUORL_TRY(prepare_workspace_create_request(repo, lock, *history, run, operation));
  }
  // Refers into `retained`, which must not be assigned again below this point.
  const WorkspaceCreateRequest& request = *retained;

  // On a first attempt this stores the request, before any container is built. On a retry the
  // stored request is encoded again, so the service is given the same request under the same key.
  auto prepared = QUORL_TRY(local_operation::prepare_local_operation(control, kWorkspaceCreateFamily, idempotency_key,
                                                                     encode_workspace_create_record(request)));
  const auto carry_on = [&](const local_operation::LocalOperationPending& pending,
                            bool resumed) -> Result<WorkspaceCreateOutcome> {
    // A first attempt keeps the snapshot it derived the request from; the lock has been held since
    // then.
    if (!history) history = QUORL_TRY(ledger::locked_history_snapshot(repo));
    return complete_workspace_creation(repo, lock, *history, request, pending, resumed);
  };
  // For example, a call that stops after publishing leaves a pending receipt. The second call gets
  // Resumed, validates and completes; a third gets Completed and answers from the receipt, both
  // with `replayed` true.
  return std::visit(Overloaded{
                        [&](const local_operation::Started& started) { return carry_on(started.pending, false); },
                        [&](const local_operation::Resumed& resumed) { return carry_on(resumed.pending, true); },
                        [&](const local_operation::Completed& completed) {
                          return workspace_create_operation_outcome(repo, request, completed.completed, true);
                        },
                    },
                    prepared);
}

}  // namespace quorl::workspace
