/*
 * Opens the `tmp` and `workspaces` directories through an already open control directory handle
 * and proves each before handing it out. The three openers of `workspaces` share one path:
 * open_workspaces_entry turns absence into an empty optional, the opener decides what absence
 * means (an error, an empty answer or a creation), and checked_workspaces judges first the mode,
 * then the identity. `tmp` goes through the identity check alone. No state is kept between calls,
 * and control_path serves the error texts, not the opening.
 */
#include "workspace/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::workspace {

using error::Error;

namespace {


// What openat2 found in place of `workspaces`: absent, or its handle.
Result<std::optional<unix_fs::DirFd>> open_workspaces_entry(std::string_view control_path,
                                                            const unix_fs::DirFd& control,
                                                            const std::optional<WorkspaceId>& workspace) {
  auto dir = control.open_dir_no_xdev(kWorkspacesName);
  if (dir) return std::optional<unix_fs::DirFd>(std::move(*dir));
  // Absence is ENOENT alone. Any other failure goes on to an error below, so
  // open_or_create_workspaces does not try to create over an entry that exists but cannot be
  // opened.
  if (dir.error().is(ENOENT)) return std::nullopt;
  const std::string path = unix_fs::join_path(control_path, kWorkspacesName);
  if (unix_fs::is_resource_exhaustion(dir.error()))
    return fail(Error::io("open Workspace directory", path, std::move(dir).error()));
  return fail(Error::invalid_workspace(
      workspace, format("cannot open {} without following links or crossing mounts: {}", encoding::utf8_lossy(path),
                        dir.error().to_string())));
}

// Takes the handle by value and gives it back only if both checks pass. The mode is read from the
// handle, so it describes the directory that was opened; a replacement under the same name shows
// up in the second check, as SourceChanged.
Result<unix_fs::DirFd> checked_workspaces(std::string_view control_path, const unix_fs::DirFd& control,
                                          unix_fs::DirFd dir, const std::optional<WorkspaceId>& workspace) {
  const std::string path = unix_fs::join_path(control_path, kWorkspacesName);
  QUORL_CHECK(require_private_directory(dir, workspace, path));
  QUORL_CHECK(require_named_directory_identity(control, kWorkspacesName, dir, workspace, path));
  return dir;
}

}  // namespace

Result<unix_fs::DirFd> open_temporary(std::string_view control_path, const unix_fs::DirFd& control) {
  const std::string path = unix_fs::join_path(control_path, kTemporaryName);
  auto tmp = control.open_dir_no_xdev(kTemporaryName);
  if (!tmp && unix_fs::is_resource_exhaustion(tmp.error()))
    return fail(Error::io("open repository temporary directory", path, std::move(tmp).error()));
  if (!tmp)
    return fail(Error::invalid_workspace(
        std::nullopt, format("cannot open repository temporary directory {} without following links or crossing mounts: {}",
                             encoding::utf8_lossy(path), tmp.error().to_string())));
  QUORL_CHECK(require_named_directory_identity(control, kTemporaryName, *tmp, std::nullopt, path));
  return std::move(*tmp);
}

Result<unix_fs::DirFd> open_workspaces(std::string_view control_path, const unix_fs::DirFd& control,
                                       const WorkspaceId& workspace) {
  std::optional<unix_fs::DirFd> dir = QUORL_TRY(open_workspaces_entry(control_path, control, workspace));
  // Without the directory no container can exist, so the ID asked for is reported as not found
  // instead of the state as invalid.
  if (!dir) return fail(Error::workspace_not_found(workspace));
  return checked_workspaces(control_path, control, std::move(*dir), workspace);
}

Result<std::optional<unix_fs::DirFd>> open_existing_workspaces(std::string_view control_path,
                                                               const unix_fs::DirFd& control) {
  std::optional<unix_fs::DirFd> dir = QUORL_TRY(open_workspaces_entry(control_path, control, std::nullopt));
  if (!dir) return std::nullopt;
  return QUORL_TRY(checked_workspaces(control_path, control, std::move(*dir), std::nullopt));
}

Result<unix_fs::DirFd> open_or_create_workspaces(std::string_view control_path, const unix_fs::DirFd& control) {
  std::optional<unix_fs::DirFd> dir = QUORL_TRY(open_workspaces_entry(control_path, control, std::nullopt));
  if (!dir) {
    const std::string path = unix_fs::join_path(control_path, kWorkspacesName);
    auto made = control.create_dir(kWorkspacesName, kPrivateDirectoryMode);
    if (!made) return fail(Error::io("create Workspace directory", path, std::move(made).error()));
    // The new directory is synced first and the control directory second: syncing a directory does
    // not by itself make the entry in its parent durable, so both are needed before the name can
    // be relied on after a crash.
    if (auto synced = made->sync(); !synced)
      return fail(Error::io("sync new Workspace directory", path, std::move(synced).error()));
    if (auto synced = control.sync(); !synced)
      return fail(Error::io("sync repository control after Workspace directory creation", path,
                            std::move(synced).error()));
    dir = std::move(*made);
  }
  // A directory just made passes the same checks as one found, so its mode is confirmed rather
  // than assumed from the create call.
  return checked_workspaces(control_path, control, std::move(*dir), std::nullopt);
}

Result<void> require_private_directory(const unix_fs::DirFd& dir, const std::optional<WorkspaceId>& workspace,
                                       std::string_view path) {
  auto status = dir.stat();
  if (!status)
    return fail(Error::invalid_workspace(
        workspace, format("cannot inspect directory {}: {}", encoding::utf8_lossy(path), status.error().to_string())));
  // The mask drops the file type and the special bits: 040700 gives 0700 and passes, 042700
  // (set-group-ID) also gives 0700 and passes, 040750 gives 0750 and is refused.
  if (!S_ISDIR(status->st_mode) || (status->st_mode & 0777) != kPrivateDirectoryMode)
    return fail(Error::invalid_workspace(workspace, format("{} must be a mode 0700 directory", encoding::utf8_lossy(path))));
  return ok();
}

Result<void> require_named_directory_identity(const unix_fs::DirFd& parent, std::string_view name,
                                              const unix_fs::DirFd& dir, const std::optional<WorkspaceId>& workspace,
                                              std::string_view path) {
  auto same = parent.entry_matches_dir(name, dir);
  if (!same && unix_fs::is_resource_exhaustion(same.error()))
    return fail(Error::io("verify managed directory", std::string(path), std::move(same).error()));
  if (!same)
    return fail(Error::invalid_workspace(
        workspace, format("cannot verify managed directory {}: {}", encoding::utf8_lossy(path), same.error().to_string())));
  if (!*same) return fail(Error::source_changed(std::string(path)));
  return ok();
}

Result<bool> entry_exists(const unix_fs::DirFd& dir, std::string_view name, std::string_view control_path,
                          const WorkspaceId& workspace) {
  auto status = dir.lstat(name);
  // A link is not followed, so a dangling symbolic link still counts as existing and its name as
  // taken.
  if (status) return true;
  if (status.error().is(ENOENT)) return false;
  return fail(Error::io("inspect Workspace lifecycle entry", workspace_container_path(control_path, workspace),
                        std::move(status).error()));
}

}  // namespace quorl::workspace
