// The two directories of the control directory that Workspace work uses,
// and the layout of a Workspace container:
//
//   tmp/                         staging of every multi-step Workspace
//                                operation; no mode is required of it
//   workspaces/                  mode exactly 0700; one container per
//                                retained Workspace, named by the ID's text
//       workspace:v1:<32 hex>/   mode 0700, holding exactly:
//           record               regular file, 0600, the 154-byte record
//           root                 the Workspace's source tree
//
// Both directories are opened with openat2 beneath the control directory,
// never through a symbolic link and never across a mount, and then proved
// by name to be the entry that was opened (device and inode). The
// permission bits of `workspaces` must be exactly 0700; set-user-ID,
// set-group-ID and sticky bits are not judged. A mismatch of identity is
// SourceChanged at the display path; every other refusal is
// InvalidWorkspace, carrying the Workspace ID when the caller asked about
// one. A step that ran out of descriptors or memory is the I/O failure it
// is, never a fault of the Workspace state.
//
// Callers hold the repository control lock; the identity re-checks catch
// what programs that take no lock replaced. Display paths are the control
// path joined with entry names and serve only in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

inline constexpr std::string_view kTemporaryName = "tmp";
inline constexpr std::string_view kWorkspacesName = "workspaces";
inline constexpr std::string_view kRecordName = "record";
inline constexpr std::string_view kRootName = "root";

// The mode of `workspaces` and of every container, and that of `record`.
inline constexpr std::uint32_t kPrivateDirectoryMode = 0700;
inline constexpr std::uint32_t kRecordMode = 0600;

// Opens `tmp` and proves its identity by name. InvalidWorkspace "cannot
// open repository temporary directory {path} without following links or
// crossing mounts: {cause}" (Io "open repository temporary directory" when
// descriptors or memory ran out), then the failures of
// require_named_directory_identity.
Result<unix_fs::DirFd> open_temporary(std::string_view control_path, const unix_fs::DirFd& control);

// `workspaces`, for a command about `workspace`: WorkspaceNotFound when the
// directory does not exist; InvalidWorkspace (with the ID) "cannot open
// {path} without following links or crossing mounts: {cause}"; then its
// mode and identity, refused with the ID.
Result<unix_fs::DirFd> open_workspaces(std::string_view control_path, const unix_fs::DirFd& control,
                                       const WorkspaceId& workspace);
// `workspaces` for a listing: nothing when it does not exist, otherwise as
// open_workspaces without a Workspace ID.
Result<std::optional<unix_fs::DirFd>> open_existing_workspaces(std::string_view control_path,
                                                               const unix_fs::DirFd& control);
// `workspaces` for creation and removal: made when missing (mode 0700, Io
// "create Workspace directory"), synced (Io "sync new Workspace directory")
// and then the control directory synced (Io "sync repository control after
// Workspace directory creation"), all naming the `workspaces` path; then
// checked as open_existing_workspaces checks it. A directory made here
// stays when a later check fails.
Result<unix_fs::DirFd> open_or_create_workspaces(std::string_view control_path, const unix_fs::DirFd& control);

// InvalidWorkspace "cannot inspect directory {path}: {cause}" when the
// handle's status cannot be read; "{path} must be a mode 0700 directory"
// unless it is a directory whose nine permission bits are exactly 0700.
Result<void> require_private_directory(const unix_fs::DirFd& dir, const std::optional<WorkspaceId>& workspace,
                                       std::string_view path);

// The entry `name` of `parent`, not followed if it is a link, is the
// directory `dir` is open on. InvalidWorkspace "cannot verify managed
// directory {path}: {cause}" when either status cannot be read (Io "verify
// managed directory" when descriptors or memory ran out); SourceChanged at
// `path` when it is anything else.
Result<void> require_named_directory_identity(const unix_fs::DirFd& parent, std::string_view name,
                                              const unix_fs::DirFd& dir, const std::optional<WorkspaceId>& workspace,
                                              std::string_view path);

// Whether anything, of any type, is named `name` in `dir`: a container, a
// staging or a residue name of `workspace`. Io "inspect Workspace lifecycle
// entry" at the Workspace's container path for any failure but absence,
// whichever name was probed.
Result<bool> entry_exists(const unix_fs::DirFd& dir, std::string_view name, std::string_view control_path,
                          const WorkspaceId& workspace);

}  // namespace quorl::workspace
