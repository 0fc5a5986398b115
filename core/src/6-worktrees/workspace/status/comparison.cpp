#include "workspace/status/comparison.hpp"

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <variant>

#include "base/formats.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/derived_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/whole_path.hpp"
#include "workspace/baseline/baseline.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

Result<void> require_workspace_read_format(const repository::Repository& repo) {
  if (repo.format < formats::kHistory)
    return fail(error::Error::repository_upgrade_required(repo.format, formats::kHistory));
  return ok();
}

Result<HeldWorkspaceDirectories> hold_workspace_directories(const repository::Repository& repo,
                                                            const WorkspaceId& workspace, bool exclusive) {
  ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, exclusive));
  unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(repo.control_path, repo.control_dir, workspace));
  unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  return HeldWorkspaceDirectories{std::move(lock), std::move(workspaces), std::move(tmp)};
}

namespace {

std::atomic<bool> walked_metadata_off{false};
std::atomic<bool> serial_walk{false};

WorkspaceEntryKind entry_kind_of(object::EntryKind kind) {
  switch (kind) {
    case object::EntryKind::File: return WorkspaceEntryKind::File;
    case object::EntryKind::Directory: return WorkspaceEntryKind::Directory;
    case object::EntryKind::Symlink: return WorkspaceEntryKind::Symlink;
  }
  return WorkspaceEntryKind::Unsupported;
}

// The metadata scan's answer, from a projection whose walk left no name
// out (comparison.hpp): every entry with its kind, in the same path order.
// None where the scan might answer otherwise: more entries or path bytes
// than it allows (it fails then), or a mount point that may lie below the
// root, looked for once the walk is done (the scan refuses to cross one);
// a failure to look is such a doubt too.
std::optional<std::vector<WorkspaceMetadataEntry>> metadata_of_walk(const LoadedWorkspace& loaded,
                                                                    const checkpoint::WorkspaceProjection& projection) {
  if (projection.entries.size() > kMaxWorkspaceScanEntries) return std::nullopt;
  std::vector<WorkspaceMetadataEntry> entries;
  entries.reserve(projection.entries.size());
  std::uint64_t path_bytes = 0;
  for (const checkpoint::CollectedEntry& entry : projection.entries) {
    path_bytes += entry.first.size();
    if (path_bytes > kMaxWorkspaceScanPathBytes) return std::nullopt;
    entries.push_back({entry.first, entry_kind_of(entry.second.kind())});
  }
  const unix_fs::IoResult<bool> mounted = unix_fs::mount_point_may_lie_below(loaded.root);
  if (!mounted || *mounted) return std::nullopt;
  return entries;
}

}  // namespace

void set_walked_metadata_ignored(bool ignored) { walked_metadata_off.store(ignored, std::memory_order_relaxed); }

bool walked_metadata_ignored() { return walked_metadata_off.load(std::memory_order_relaxed); }

void set_workspace_walk_serial(bool serial) { serial_walk.store(serial, std::memory_order_relaxed); }

bool workspace_walk_serial() { return serial_walk.load(std::memory_order_relaxed); }

Result<WorkspaceComparison> load_workspace_comparison(const repository::Repository& repo,
                                                      const ledger::HistoryLock& lock,
                                                      const unix_fs::DirFd& workspaces,
                                                      const WorkspaceId& workspace,
                                                      const std::optional<id::ObjectId>& requested,
                                                      bool scan_metadata) {
  std::optional<ledger::LockedHistorySnapshot> history = QUORL_TRY(ledger::locked_history_snapshot(repo));
  LoadedWorkspace loaded = QUORL_TRY(open_workspace_with_history(repo, lock, workspaces, workspace, *history));
  // The scan needs only the root: it reads while the rest is loaded and the
  // projection walks, and is joined before `loaded` moves or goes.
  std::optional<Result<std::vector<WorkspaceMetadataEntry>>> scanned;
  const auto scan = [&] { scanned = scan_workspace_metadata_with_path_budget(loaded.root, loaded.path, true); };
  struct Joined {
    std::thread thread;
    ~Joined() { join(); }
    void join() {
      if (thread.joinable()) thread.join();
    }
  } scanning;
  const bool from_walk = scan_metadata && !walked_metadata_ignored();
  // The walk that leaves a name out starts the scan it cannot stand for.
  std::function<void()> on_left_out;
  if (from_walk) on_left_out = [&] { scanning.thread = thread_pool::try_start(scan); };

  // A policy history records is known from the snapshot and one object: the
  // walk under it starts now, beside the checks of the record's
  // Checkpoints. A policy derived from the last Checkpoint is known once
  // the inspection among those checks has read that Checkpoint's Trees:
  // the walk starts then, beside the proof of its Blobs. Either way its
  // answer, failure included, waits for the place the walk has after the
  // checks (comparison.hpp).
  std::optional<Result<CurrentCapturePolicy>> recorded_policy;
  std::optional<capture_policy::CapturePolicy> derived_policy;
  std::optional<std::optional<checkpoint::stat_cache::Known>> known_ahead;
  std::optional<Result<checkpoint::WorkspaceProjection>> walked_ahead;
  thread_pool::Helper walking;
  const auto walk_ahead = [&](const capture_policy::CapturePolicy& policy) {
    known_ahead = load_known_files(repo, loaded, policy.id());
    const checkpoint::stat_cache::Known* known = *known_ahead ? &**known_ahead : nullptr;
    walking = thread_pool::try_start_helper([&, known] {
      walked_ahead = checkpoint::preview_workspace_projection(repo, loaded.root, loaded.path, policy, known, nullptr,
                                                              on_left_out);
    });
  };
  checkpoint::TreeVerificationCache* const memo = checkpoint::CommandInspectionScope::current();
  if (!workspace_walk_serial()) {
    const Result<ledger::WorkspaceCaptureState> state =
        history->latest_workspace_capture_state(repo, loaded.run_id, loaded.workspace_id);
    if (state && state->capture_policy_id) {
      recorded_policy = capture_policy_from_history_state(repo, loaded, *state);
      if (*recorded_policy) walk_ahead((*recorded_policy)->policy);
    } else if (state && memo != nullptr) {
      memo->on_trees_kept = [&](const id::ObjectId& root_tree_id) {
        const auto last = memo->checkpoints.find(loaded.last_checkpoint_id);
        if (derived_policy || last == memo->checkpoints.end() || last->second.root() != root_tree_id) return;
        Result<std::optional<capture_policy::CapturePolicy>> derived =
            checkpoint::capture_policy_of_root_tree(repo, root_tree_id);
        if (!derived || !*derived) return;
        derived_policy = std::move(**derived);
        walk_ahead(*derived_policy);
      };
    }
  }
  struct Disarmed {
    checkpoint::TreeVerificationCache* memo;
    ~Disarmed() { disarm(); }
    void disarm() {
      if (memo != nullptr) memo->on_trees_kept = nullptr;
    }
  } disarmed{memo};

  QUORL_TRY(check_loaded_workspace(repo, loaded, *history));
  disarmed.disarm();
  QUORL_TRY(require_supported_workspace_record(repo, loaded));
  if (scan_metadata && !from_walk) scanning.thread = thread_pool::try_start(scan);
  const id::ObjectId compared =
      requested ? *requested : QUORL_TRY(effective_workspace_baseline_with_history(repo, loaded, *history));
  QUORL_TRY(checkpoint::require_supported_source_checkpoint(repo, compared));
  // The walk reads the policy and the stat cache it was given until it is
  // joined, here, where the walk itself used to begin.
  walking.join();
  CurrentCapturePolicy current = recorded_policy ? QUORL_TRY(std::move(*recorded_policy))
                                                 : QUORL_TRY(current_capture_policy_with_history(repo, loaded, *history));
  // The derived policy and the one the walk ahead took come from the one
  // listing of the same Trees, so they are one policy; a walk under any
  // other would never be taken.
  if (derived_policy && derived_policy->id() != current.policy.id()) {
    walked_ahead.reset();
    known_ahead.reset();
    scanning.join();
  }
  // The projection walks the live root; history is not needed for it.
  history.reset();
  const std::optional<checkpoint::stat_cache::Known> known =
      known_ahead ? std::move(*known_ahead) : load_known_files(repo, loaded, current.policy.id());
  checkpoint::WorkspaceProjection projection =
      walked_ahead ? QUORL_TRY(std::move(*walked_ahead))
                   : QUORL_TRY(checkpoint::preview_workspace_projection(repo, loaded.root, loaded.path, current.policy,
                                                                        known ? &*known : nullptr, nullptr,
                                                                        std::move(on_left_out)));
  const bool scanned_ahead = scanning.thread.joinable();
  scanning.join();
  if (scan_metadata && !scanned_ahead) {
    std::optional<std::vector<WorkspaceMetadataEntry>> walked;
    if (from_walk && !projection.left_out) walked = metadata_of_walk(loaded, projection);
    if (walked)
      scanned = std::move(*walked);
    else
      scan();
  }
  return WorkspaceComparison{std::move(loaded), compared, std::move(current.policy), std::move(projection),
                             std::move(scanned)};
}

bool is_reserved_control_entry_refusal(const error::Error& failure, std::string_view root_path) {
  if (failure.variant() != error::Variant::InvalidPath) return false;
  const error::Value* path = failure.field("path");
  if (path == nullptr) return false;
  const auto* fs_path = std::get_if<error::FsPath>(path);
  return fs_path != nullptr && fs_path->bytes == unix_fs::join_path(root_path, repository::kControlDirName);
}

}  // namespace quorl::workspace
