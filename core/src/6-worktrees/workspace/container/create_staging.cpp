/*
 * Builds a Workspace container under a temporary name, moves it into place, checks one that an
 * earlier attempt left behind, and purges a staging entry that cannot be used. The functions share
 * no state in memory: each finds the entry again by its name in `tmp` or `workspaces`, so a later
 * process can carry on from what is on disk. Publishing does not look at the contents it moves, so
 * a build or a validation with `staged` set has to succeed first. Work goes through open
 * descriptors, and names are compared with them afterwards.
 */
#include "workspace/container/create_staging.hpp"

#include <sys/stat.h>

#include <optional>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/source/preview.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/tree/derived_policy.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Device and inode identify one directory as long as it exists, and the open descriptor behind
// `held` keeps its inode from being reused during the comparison. The callers fill `named` from
// lstat, so a link put under the name fails the type test even when it points at the right
// directory.
bool same_directory(const struct stat& named, const struct stat& held) {
  return S_ISDIR(named.st_mode) && S_ISDIR(held.st_mode) && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

// The name depends on nothing but the operation ID, which is how a retry finds the entry of the
// attempt before it. The view carries an explicit size, so a zero byte in the digest does not end
// it early: it is written as "00" like the others.
std::string workspace_create_staging_name(const local_operation::LocalOperationId& operation) {
  const digest::Digest& bytes = operation.bytes();
  return std::string(kCreateStagingPrefix) +
         encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Returns at the first failure without undoing earlier steps. After the staging directory is made,
// files are created through its descriptor, so renaming the entry midway cannot redirect the
// writes; the paths built here serve the messages.
Result<void> create_workspace_operation_staging(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                                std::string_view staging_name, const WorkspaceCreateRequest& request,
                                                checkpoint::stat_cache::Gathering* gathered) {
  const std::string staging_path = workspace_temporary_entry_path(repo.control_path, staging_name);
  const std::string record_path = unix_fs::join_path(staging_path, kRecordName);
  const std::string root_path = unix_fs::join_path(staging_path, kRootName);

  auto staging = tmp.create_dir(staging_name, kPrivateDirectoryMode);
  if (!staging) return fail(Error::io("create Workspace operation staging", staging_path, std::move(staging).error()));
  {
    auto record = staging->create_file(kRecordName, kRecordMode);
    if (!record) return fail(Error::io("create Workspace record", record_path, std::move(record).error()));
    // The write and the sync fail separately because a full write may still sit in the kernel's
    // cache; a disk error can surface as late as the sync.
    if (auto written = record->write_all(request.record().encode()); !written)
      return fail(Error::io("write Workspace record", record_path, std::move(written).error()));
    if (auto synced = record->sync(); !synced)
      return fail(Error::io("sync Workspace record", record_path, std::move(synced).error()));
    // lstat looks at the name, stat at the file still held open. If another process replaced
    // `record`, the name might give inode 12 while the held file is inode 10, and the build stops.
    // This has to run before the scope ends, since the descriptor is what pins the inode.
    auto named = staging->lstat(kRecordName);
    if (!named) return fail(Error::io("verify Workspace record", record_path, std::move(named).error()));
    auto held = record->stat();
    if (!held) return fail(Error::io("verify Workspace record", record_path, std::move(held).error()));
    if (!S_ISREG(named->st_mode) || named->st_dev != held->st_dev || named->st_ino != held->st_ino)
      return fail(Error::source_changed(record_path));
  }  // the record file is closed here

  auto root = staging->create_dir(kRootName, kPrivateDirectoryMode);
  if (!root) return fail(Error::io("create Workspace root", root_path, std::move(root).error()));
  // The root holds the last Checkpoint, not the base: the two IDs are separate fields of the
  // request, and the staged validation compares the root with the last one too.
  QUORL_CHECK(checkpoint::materialize_checkpoint_into_directory(repo, request.last_checkpoint, *root, root_path,
                                                                 gathered));
  // Synced after materialisation, so that the root's entries and its final mode are both covered.
  if (auto synced = root->sync(); !synced)
    return fail(Error::io("sync Workspace root", root_path, std::move(synced).error()));
  // A file's own sync does not make the name that leads to it durable. This one covers the names
  // `record` and `root`; the sync of `tmp` below covers the staging name itself.
  if (auto synced = staging->sync(); !synced)
    return fail(Error::io("sync Workspace staging", staging_path, std::move(synced).error()));

  auto matches = tmp.entry_matches_dir(staging_name, *staging);
  if (!matches) return fail(Error::io("verify Workspace staging", staging_path, std::move(matches).error()));
  if (!*matches) return fail(Error::source_changed(staging_path));
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync Workspace operation staging directory",
                          unix_fs::join_path(repo.control_path, kTemporaryName), std::move(synced).error()));
  return {};
}

Result<void> publish_workspace_operation_staging(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                                 const unix_fs::DirFd& tmp, std::string_view staging_name,
                                                 const WorkspaceCreateRequest& request) {
  const std::string staging_path = workspace_temporary_entry_path(control_path, staging_name);
  const std::string container = request.workspace_id.to_string();
  const std::string container_path = workspace_container_path(control_path, request.workspace_id);

  // Opened before the move, because this descriptor is the only proof afterwards of which
  // directory was meant.
  auto staging = tmp.open_dir_no_xdev(staging_name);
  if (!staging) return fail(Error::io("open Workspace operation staging", staging_path, std::move(staging).error()));
  // When the container name is taken, the rename fails and both entries stay where they were.
  if (auto moved = tmp.rename_noreplace(staging_name, workspaces, container); !moved)
    return fail(Error::io("publish Workspace", container_path, std::move(moved).error()));
  // The rename goes by name, so the entry could have been swapped between the open and the move. A
  // mismatch is therefore found only once the move has happened, and the moved entry stays under
  // the container name.
  auto named = workspaces.lstat(container);
  if (!named) return fail(Error::io("verify published Workspace", container_path, std::move(named).error()));
  auto held = staging->stat();
  if (!held) return fail(Error::io("verify published Workspace", container_path, std::move(held).error()));
  if (!same_directory(*named, *held)) return fail(Error::source_changed(container_path));

  // The rename changed two directories, and each needs its own sync. A failure here is reported
  // although the container already has its final name, so the next attempt finds it in
  // `workspaces`.
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync Workspace operation staging directory",
                          unix_fs::join_path(control_path, kTemporaryName), std::move(synced).error()));
  if (auto synced = workspaces.sync(); !synced)
    return fail(Error::io("sync published Workspace directory", unix_fs::join_path(control_path, kWorkspacesName),
                          std::move(synced).error()));
  return {};
}

Result<void> validate_created_workspace(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                        const unix_fs::DirFd& parent, std::string_view entry_name,
                                        const ledger::LockedHistorySnapshot& history, const WorkspaceCreateRequest& request,
                                        bool staged) {
  const std::string display_path = staged ? workspace_temporary_entry_path(repo.control_path, entry_name)
                                          : workspace_container_path(repo.control_path, request.workspace_id);
  auto opened = parent.open_dir_no_xdev(entry_name);
  // Running out of descriptors or memory says nothing about the target.
  if (!opened && unix_fs::is_resource_exhaustion(opened.error()))
    return fail(Error::io("open Workspace create target", display_path, std::move(opened).error()));
  // Other open failures are taken as a statement about the entry itself, such as a missing name or
  // something that is not a directory, and so become InvalidWorkspace.
  if (!opened)
    return fail(Error::invalid_workspace(
        request.workspace_id,
        format("cannot open Workspace create target without crossing mounts: {}", opened.error().to_string())));
  auto named = parent.lstat(entry_name);
  if (!named) return fail(Error::io("verify Workspace create target", display_path, std::move(named).error()));
  auto held = opened->stat();
  if (!held) return fail(Error::io("verify Workspace create target", display_path, std::move(held).error()));
  if (!same_directory(*named, *held)) return fail(Error::source_changed(display_path));

  // The descriptor moves into the loader, so `opened` must not be used below; the identity check
  // above has to come first, and later steps go through `loaded`.
  const LoadedWorkspace loaded = QUORL_TRY(load_workspace_from_container_inner(
      repo, lock, request.workspace_id, display_path, std::move(*opened), &history));
  if (loaded.run_id != request.run || loaded.base_checkpoint_id != request.base_checkpoint ||
      loaded.last_checkpoint_id != request.last_checkpoint)
    return fail(Error::invalid_workspace(request.workspace_id,
                                         "Workspace create target does not match its retained request"));
  if (staged) {
    // The policy is obtained for the Checkpoint being compared, not read as the repository's
    // current one.
    const capture_policy::CapturePolicy policy =
        QUORL_TRY(checkpoint::capture_policy_for_checkpoint(repo, request.last_checkpoint));
    const bool matches = QUORL_TRY(checkpoint::workspace_source_matches_checkpoint(
        repo, loaded.root, unix_fs::join_path(display_path, kRootName), request.last_checkpoint, policy));
    // Materialisation makes the root 0755 as its last change: a staged root
    // of another mode was cut off before it, whatever it holds, and must
    // not be published as it is.
    const std::string root_path = unix_fs::join_path(display_path, kRootName);
    auto root_status = loaded.root.stat();
    if (!root_status) return fail(Error::io("verify Workspace create target", root_path, std::move(root_status).error()));
    // The mask drops the file type and keeps the permission, set-ID and sticky bits. A root cut
    // off early has st_mode 040700, which masks to 0700 and fails against 0755 even when `matches`
    // is true.
    if (!matches || (root_status->st_mode & 07777) != checkpoint::kDirectoryMode)
      return fail(Error::invalid_workspace(request.workspace_id,
                                           "Workspace create staging source does not match its retained Checkpoint"));
  }
  // Loading and comparing take time, so the name is checked once more at the end against what was
  // loaded.
  return verify_loaded_identity_at_name(repo.control_path, parent, loaded, entry_name);
}

Result<bool> purge_workspace_create_staging(std::string_view control_path, const unix_fs::DirFd& tmp,
                                            std::string_view staging_name, const WorkspaceId& workspace) {
  // Probing first turns an absent entry into a plain false, so the purge can be repeated after it
  // has succeeded.
  if (!QUORL_TRY(entry_exists(tmp, staging_name, control_path, workspace))) return false;
  const std::string staging_path = workspace_temporary_entry_path(control_path, staging_name);
  RemovalTarget target = QUORL_TRY(open_removal_target(tmp, staging_name, staging_path));
  QUORL_CHECK(purge_named_target_as(unix_fs::join_path(control_path, kTemporaryName), tmp, staging_name,
                                    staging_path, std::move(target), workspace));
  return true;
}

}  // namespace quorl::workspace
