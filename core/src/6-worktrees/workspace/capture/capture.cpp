/*
 * Captures a Workspace's root as a new Checkpoint, records that in history and then moves the
 * Workspace record to it. `capture_workspace_idempotent` takes the history lock and looks up the
 * idempotency key: an unknown key leads to `capture_new`, a known one to the recorded result.
 * Because the Event is recorded before the record is rewritten, an interruption between the two
 * leaves a lagging record, which `reconcile_replayed_capture_record` can bring up to date on a
 * retry. New captures and retries build their request digest with the same function, so the two
 * can be compared.
 */
#include "workspace/capture/capture.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "base/encoding.hpp"
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "checkpoint/source/capture.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/integration_checkpoint.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/mutations/workspace_events.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// The unfinished restores in `tmp`, whichever Workspace they belong to.
Result<std::vector<LoadedRestoreOperation>> restore_residue(const repository::Repository& repo,
                                                            const unix_fs::DirFd& tmp) {
  return scan_restore_operations_with_candidates(repo.control_path, tmp, nullptr);
}

// Carries the counts stored in history over to the type a fresh capture reports, so a replay shows
// the figures of the first call and not of any work done now.
checkpoint::CaptureStats capture_stats(const history::CaptureRecordStats& recorded) {
  return {.regular_files = recorded.regular_files,
          .directories = recorded.directories,
          .symlinks = recorded.symlinks,
          .file_bytes = recorded.file_bytes,
          .objects_written = recorded.objects_written,
          .objects_reused = recorded.objects_reused};
}

// The recorded result of an earlier call, as the outcome of this one.
WorkspaceCaptureResult recorded_result(const ledger::WorkspaceCaptureReplay& replay) {
  // The root tree comes from the replay's inspection and the rest from the capture view. The
  // Workspace's directory is not read, so edits made since the first call do not change the
  // answer.
  const ledger::CheckpointCaptureView& capture = replay.capture;
  return {.outcome = {.stats = capture_stats(capture.stats),
                      .parent = capture.parent_checkpoint_id,
                      .checkpoint_id = capture.checkpoint_id,
                      .root_tree_id = replay.inspection.root_tree_id},
          .capture_event_id = capture.capture_event_id,
          .replayed = true};
}

// The parent of a new capture, proved admissible for `loaded`.
Result<id::ObjectId> capture_parent(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                    const ledger::LockedHistorySnapshot& history,
                                    const std::optional<id::ObjectId>& requested) {
  const std::optional<ledger::IntegrationWorkspaceCheckpoint> integration =
      QUORL_TRY(ledger::integration_workspace_checkpoint_from_history(repo, history, loaded.run_id));
  // A requested parent wins, then the effective baseline for an Integration Run, then the base.
  // Outside an Integration Run, earlier captures do not move the default: with base A and an
  // earlier capture B, a call without a parent captures on A again.
  id::ObjectId parent = loaded.base_checkpoint_id;
  if (requested)
    parent = *requested;
  else if (integration)
    parent = QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, history));
  // Support is tested before descent, so an unsupported record or parent is reported as such and
  // not as a parent from the wrong line.
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, parent));
  // The default base passes this by being equal to itself; the check matters for a requested
  // parent or an effective baseline.
  if (!QUORL_TRY(ledger::checkpoint_descends_from(repo, parent, loaded.base_checkpoint_id)))
    return fail(
        Error::invalid_workspace_parent(loaded.workspace_id, loaded.run_id, loaded.base_checkpoint_id, parent));
  // Descent from the base is not enough in an Integration Run. With base A and a result R built on
  // top of it, a request for A passes the check above and fails here, since a capture on A would
  // leave R out of its ancestry.
  if (integration && !QUORL_TRY(ledger::checkpoint_descends_from(repo, parent, integration->checkpoint_id)))
    return fail(Error::integration_workspace_mismatch(
        loaded.run_id, loaded.workspace_id,
        format("capture parent {} does not descend from Integration result {}", parent, integration->checkpoint_id)));
  return parent;
}

// Stores the root of `loaded` on `parent` under `policy`, taking what the
// root's stat cache knows and gathering what it will know.
Result<checkpoint::CaptureOutcome> capture_root(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                                const id::ObjectId& parent,
                                                const capture_policy::CapturePolicy& policy,
                                                checkpoint::stat_cache::Gathering& gathering) {
  // The cache is looked up by policy identity as well as by Workspace. Finding none is no failure:
  // the capture then runs without known files.
  const std::optional<checkpoint::stat_cache::Known> known = load_known_files(repo, loaded, policy.id());
  checkpoint::CaptureOptions options{};
  // The options hold bare pointers, here and below, so `known`, `gathering`, `policy` and
  // `parent_graph` must all stay alive until the capture call returns.
  options.known_files = known ? &*known : nullptr;
  options.gathered_files = &gathering;
  options.capture_policy = &policy;
  options.reject_reserved_root_entry = true;
  options.refuse_mount_crossing = true;
  options.verified_blobs = checkpoint::CommandInspectionScope::current();
  // The parent is inspected through the command's memo, which the load has
  // already shown it to. Other steps fill that memo too, so the objects
  // found stored that need no flush are told by the parent's own graph.
  std::function<bool(const id::ObjectId&)> parent_graph;
  // `parent_graph` is declared outside this block because the options keep its address for the
  // call below. When the durable graph is ignored, the option keeps its default and the parent's
  // graph is not fetched.
  if (!checkpoint::durable_graph_ignored()) {
    parent_graph = QUORL_TRY(checkpoint::stored_graph_of(repo, parent));
    options.durable_graph = &parent_graph;
  }
  return checkpoint::capture_checkpoint_from_directory(repo, loaded.root, loaded.path, parent, options,
                                                       checkpoint::CommandInspectionScope::current());
}

// Runs one capture from the first checks to the rewritten record, with the caller's lock held
// throughout. `history` is taken by value because recording the Event consumes it, so each step
// that reads the snapshot has to come before that move.
Result<WorkspaceCaptureResult> capture_new(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                           ledger::LockedHistorySnapshot history, const WorkspaceId& workspace,
                                           const std::optional<id::ObjectId>& requested_parent,
                                           std::string idempotency_key, ledger::IndexInstaller& installer) {
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, workspace));
  // Both of these steps come before the load, so a failure in either ends the call before the root
  // is read or an Event is recorded.
  QUORL_CHECK(require_workspace_recovery_clear(repo.control_path, tmp, workspace));
  QUORL_CHECK(restore_pending(repo.control_path, workspaces, tmp, workspace));
  const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, workspaces, workspace, history));
  // The parent is settled before the policy or the root is stored, so a refused parent costs no
  // capture work.
  const id::ObjectId parent = QUORL_TRY(capture_parent(repo, loaded, history, requested_parent));

  const CurrentCapturePolicy current = QUORL_TRY(current_capture_policy_with_history(repo, loaded, history));
  // The Event names the policy by identity, so it is stored first, derived
  // or not.
  QUORL_CHECK(repo.objects.put(object::Object(current.policy)));
  const capture_policy::CapturePolicyId policy_id = current.policy.id();
  // The digest covers the Run, the Workspace, the resolved parent and the policy. It takes the
  // parent actually used, not the optional argument, and `workspace_capture_retry_digest` has to
  // arrive at the same four values for a retry to match.
  const digest::Digest request_digest =
      operation::workspace_capture_request_digest(loaded.run_id, workspace, parent, policy_id);

  checkpoint::stat_cache::Gathering gathering;
  checkpoint::CaptureOutcome outcome = QUORL_TRY(capture_root(repo, loaded, parent, current.policy, gathering));
  // Reading the root takes time, so the loaded Workspace is checked against the directory once
  // more before an Event claims the result for it.
  QUORL_CHECK(verify_loaded_identity(repo.control_path, workspaces, loaded));
  // From here on the capture stands in history. If a later step fails, the call returns an error
  // although the Event exists; a retry with the same key finds that Event and tries to repair the
  // record. `outcome` is passed without a move because the steps below still need its Checkpoint.
  const ledger::WorkspaceEventRecorded recorded = QUORL_TRY(ledger::record_workspace_capture_with_history_locked(
      repo, lock, std::move(history), loaded.run_id, workspace, outcome, parent, policy_id,
      std::move(idempotency_key), request_digest, installer));
  // Only the last Checkpoint is new; the Run and the base carry over from the loaded record.
  const WorkspaceRecord record{.run = loaded.run_id,
                               .base_checkpoint = loaded.base_checkpoint_id,
                               .last_checkpoint = outcome.checkpoint_id,
                               .workspace_id = workspace};
  QUORL_CHECK(replace_record(repo, repo.control_dir, workspaces, loaded.container, record));
  // Last, once the record names the new Checkpoint: a cache written before
  // would describe a Checkpoint the record does not name yet.
  write_known_files(repo, workspace, loaded.root, std::move(gathering), outcome.checkpoint_id, policy_id);
  return WorkspaceCaptureResult{std::move(outcome), recorded.event_id, recorded.replayed};
}

}  // namespace

ledger::WorkspaceRetryDigest workspace_capture_retry_digest(const WorkspaceId& workspace,
                                                            const std::optional<id::ObjectId>& requested_parent) {
  // Both values are captured by copy, so the returned function does not depend on the caller's
  // arguments staying alive.
  return [workspace, requested_parent](const history::RunId& run,
                                       const ledger::WorkspaceMutationReplay& replay) -> Result<digest::Digest> {
    const auto* capture = std::get_if<ledger::WorkspaceCaptureReplay>(&replay);
    if (capture == nullptr)
      return fail(ledger::invalid_history(std::nullopt, "Workspace capture replay resolved to another mutation type"));
    // An omitted parent is filled in from the recorded capture, because the default may have moved
    // since. If the first call named no parent and used A, a retry without one digests A and
    // matches, while a retry naming B digests B and differs. The policy is also the recorded one,
    // so a later policy update does not break a retry.
    return operation::workspace_capture_request_digest(
        run, workspace, requested_parent.value_or(capture->capture.parent_checkpoint_id),
        capture->capture.capture_policy_id);
  };
}

Result<WorkspaceCaptureResult> capture_workspace_idempotent(const repository::Repository& repo,
                                                            const WorkspaceId& workspace,
                                                            const std::optional<id::ObjectId>& parent,
                                                            std::string idempotency_key,
                                                            ledger::IndexInstaller& installer) {
  // The format is checked before the lock is requested, so a repository that cannot hold keyed
  // mutations is refused without waiting.
  QUORL_CHECK(ledger::require_format(repo, ledger::kKeyedMutationFormat));
  // A capture hands no Blob's bytes to anyone: the Checkpoints its load
  // inspects know their file Blobs by status, on the frames the root's
  // stat cache keeps, as a status does.
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::ByStatus);
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  // Declared after the lock and therefore destroyed before it, so the scope ends while the lock is
  // still held.
  const checkpoint::stat_cache::CommandCachesScope caches;
  std::optional<checkpoint::LentBlobFrames> frames;
  // The first test covers a failed open, the second a missing directory. Neither stops the call,
  // since the frames are only an aid and `capture_new` opens the directory itself and reports its
  // failure. The frames are set up before history is loaded so that they are in place for that
  // load.
  if (auto workspaces = open_existing_workspaces(repo.control_path, repo.control_dir); workspaces && *workspaces)
    frames.emplace(known_blob_frames(repo, **workspaces, workspace));
  ledger::LockedHistorySnapshot history = QUORL_TRY(ledger::locked_history_snapshot(repo));

  const std::optional<ledger::WorkspaceMutationRetry> retry =
      QUORL_TRY(history.pre_live_workspace_mutation_replay(repo, workspace,
                                                           history::EventType::WorkspaceCheckpointCaptured,
                                                           idempotency_key, workspace_capture_retry_digest(workspace, parent)));
  // The key decides before the Workspace itself is loaded. A known key therefore does not need a
  // live Workspace: the repair below gives up without one, and its result is dropped.
  if (!retry) return capture_new(repo, lock, std::move(history), workspace, parent, std::move(idempotency_key), installer);

  const auto* capture = std::get_if<ledger::WorkspaceCaptureReplay>(&retry->replay);
  if (capture == nullptr)
    return fail(
        ledger::invalid_history(std::nullopt, "Workspace capture idempotency lookup returned a different mutation type"));
  // The record is repaired on the way when the first call was cut off before
  // it; whatever the repair finds, the answer is what history recorded.
  (void)reconcile_replayed_capture_record(repo, lock, history, workspace, capture->capture.capture_event_id,
                                          capture->capture.checkpoint_id);
  return recorded_result(*capture);
}

// Moves a lagging Workspace record to the Checkpoint of a replayed capture. True means the record
// was rewritten; false means there was nothing to repair or that the repair is not this call's to
// make. An error means a step failed or the record is not one that may be overwritten. The caller
// must hold the lock and pass a snapshot loaded under it.
Result<bool> reconcile_replayed_capture_record(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                               const ledger::LockedHistorySnapshot& history,
                                               const WorkspaceId& workspace, const id::ObjectId& capture_event_id,
                                               const id::ObjectId& captured) {
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  // A restore waiting in `tmp` is recovered first.
  if (!QUORL_TRY(restore_residue(repo, tmp)).empty()) return false;
  const std::optional<unix_fs::DirFd> workspaces =
      QUORL_TRY(open_existing_workspaces(repo.control_path, repo.control_dir));
  if (!workspaces) return false;
  const std::vector<WorkspaceId> live = QUORL_TRY(live_workspace_ids(repo.control_path, *workspaces));
  // The binary search relies on the ids being sorted. Out of order, a live Workspace could be
  // taken for a missing one and its record left behind without an error.
  if (!std::binary_search(live.begin(), live.end(), workspace)) return false;

  const LoadedWorkspace loaded = QUORL_TRY(load_workspace_with_history(repo, lock, *workspaces, workspace, history));
  QUORL_CHECK(require_supported_workspace_record(repo, loaded));
  // The usual case for a retry: the first call got as far as the record, so there is nothing to
  // rewrite.
  if (loaded.last_checkpoint_id == captured) return false;
  // Suppose two captures made B and then C while the record still names A. Replaying the first
  // must not move the record to B: the latest state names C, so the call ends with false.
  const ledger::WorkspaceCaptureState state =
      QUORL_TRY(history.latest_workspace_capture_state(repo, loaded.run_id, workspace));
  // A later capture superseded this one: its Checkpoint is the record's to name.
  if (!state.latest_capture || state.latest_capture->capture_event_id != capture_event_id ||
      state.latest_capture->checkpoint_id != captured)
    return false;
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, captured));
  const std::vector<WorkspaceOperationEvent> events = workspace_operation_events_from_history(history);
  // Being behind is not enough to be overwritten. The Checkpoint the record names now must itself
  // be accounted for; otherwise the record is reported and left as it is, since replacing it would
  // hide the mismatch.
  if (!QUORL_TRY(workspace_record_baseline_is_recognized_with_history(repo, loaded, history, events)))
    return fail(Error::invalid_workspace(workspace, "Workspace record is not a recognized prior authoritative baseline"));

  // These paths serve the error messages only; the comparison and the rewrite go through the open
  // directories.
  const std::string container_path =
      unix_fs::join_path(unix_fs::join_path(repo.control_path, kWorkspacesName), workspace.to_string());
  const std::string record_path = unix_fs::join_path(container_path, kRecordName);
  // Checks that the name still leads to the record file that was loaded. A failed comparison is an
  // I/O error, while a clear "no" means the file was replaced after loading, and writing now would
  // overwrite contents this call has not judged.
  auto same = loaded.container.entry_matches_file(kRecordName, loaded.record_file);
  if (!same) return fail(Error::io("verify stale Workspace record before replay cleanup", record_path, same.error()));
  if (!*same) return fail(Error::source_changed(record_path));
  const WorkspaceRecord record{.run = loaded.run_id,
                               .base_checkpoint = loaded.base_checkpoint_id,
                               .last_checkpoint = captured,
                               .workspace_id = workspace};
  // Unlike `capture_new`, this path writes no known files afterwards: it has not read the root, so
  // it has gathered nothing to store.
  QUORL_CHECK(replace_record(repo, repo.control_dir, *workspaces, loaded.container, record));
  return true;
}

}  // namespace quorl::workspace
