/*
 * Puts Workspaces whose removal was left pending in `tmp` back under their container names. The
 * sweep collects IDs from the directory listing, then restores them one by one, and each restore
 * first asks whether the ID has a single lifecycle entry. The state lives in the directory names
 * alone, so a sweep that was cut short can be run again: entries already moved back are no longer
 * listed.
 */
#include "workspace/container/legacy_residue.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {

using error::Error;

Result<bool> workspace_removal_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                       const unix_fs::DirFd& tmp, const WorkspaceId& workspace) {
  const bool container = QUORL_TRY(entry_exists(workspaces, workspace.to_string(), control_path, workspace));
  const bool pending = QUORL_TRY(entry_exists(tmp, pending_name(workspace), control_path, workspace));
  const bool deleting = QUORL_TRY(entry_exists(tmp, deleting_name(workspace), control_path, workspace));
  // Each flag counts as 0 or 1: a container beside a pending entry gives 2 and is refused, since
  // nothing here can tell which one is right. A sum of 0 is no error; an unknown ID, like one with
  // only a deleting entry, answers false.
  if (int{container} + int{pending} + int{deleting} > 1)
    return fail(Error::invalid_workspace(workspace, "multiple lifecycle entries exist for one Workspace ID"));
  return pending;
}

Result<bool> restore_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                             const unix_fs::DirFd& tmp, const WorkspaceId& workspace) {
  if (!QUORL_TRY(workspace_removal_pending(control_path, workspaces, tmp, workspace))) return false;
  const std::string pending = pending_name(workspace);
  const std::string container = workspace.to_string();
  const std::string container_path = workspace_container_path(control_path, workspace);

  // Held across the rename, so that the entry found under the container name can be compared with
  // the one opened here.
  auto opened = tmp.open_dir(pending);
  if (!opened)
    return fail(Error::invalid_workspace(
        workspace, format("pending removal entry is not a no-follow directory: {}", opened.error().to_string())));
  // The check above saw no container, but one could have appeared since; refusing to replace keeps
  // it intact.
  if (auto moved = tmp.rename_noreplace(pending, workspaces, container); !moved)
    return fail(Error::io("restore pending Workspace removal", workspace_pending_path(control_path, workspace),
                          std::move(moved).error()));

  auto named = workspaces.lstat(container);
  if (!named) return fail(Error::io("verify restored Workspace", container_path, std::move(named).error()));
  auto held = opened->stat();
  if (!held) return fail(Error::io("verify restored Workspace", container_path, std::move(held).error()));
  if (!S_ISDIR(named->st_mode) || !S_ISDIR(held->st_mode) || named->st_dev != held->st_dev ||
      named->st_ino != held->st_ino)
    return fail(Error::source_changed(container_path));

  // The destination is synced before the source, so the new name is made durable before the
  // removal of the old one is.
  if (auto synced = workspaces.sync(); !synced)
    return fail(Error::io("sync restored Workspace", unix_fs::join_path(control_path, kWorkspacesName),
                          std::move(synced).error()));
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync temporary directory after Workspace restoration",
                          unix_fs::join_path(control_path, kTemporaryName), std::move(synced).error()));
  return true;
}

Result<void> restore_all_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                 const unix_fs::DirFd& tmp) {
  auto names = tmp.list_names_bounded(SIZE_MAX);  // no bound: the whole listing
  // Running out of descriptors or memory says nothing about `tmp`.
  if (!names && unix_fs::is_resource_exhaustion(names.error()))
    return fail(Error::io("enumerate temporary Workspace state in", unix_fs::join_path(control_path, kTemporaryName),
                          std::move(names).error()));
  if (!names)
    return fail(Error::invalid_workspace(
        std::nullopt, format("cannot enumerate temporary Workspace state: {}", names.error().to_string())));
  // All IDs are gathered before the first rename, and the set gives each ID one restore, in ID
  // order.
  std::set<WorkspaceId> pending;
  for (const std::string& name : *names) {
    if (!name.starts_with(kLegacyPendingPrefix)) continue;
    const std::string_view suffix = std::string_view(name).substr(kLegacyPendingPrefix.size());
    // Names with the prefix but without a readable ID after it are passed over, not reported: they
    // cannot be tied to a Workspace.
    if (!encoding::utf8_valid(suffix)) continue;
    auto bytes = decode_hex_16(suffix);
    if (!bytes) continue;
    pending.insert(WorkspaceId{*bytes});
  }
  // The first failure ends the sweep; Workspaces restored before it stay restored.
  for (const WorkspaceId& workspace : pending) QUORL_CHECK(restore_pending(control_path, workspaces, tmp, workspace));
  return {};
}

}  // namespace quorl::workspace
