// Deleting a directory tree that has already been moved aside under a name
// no other operation uses (a Workspace container on its way out, a staged
// container that was never published), within fixed bounds and without
// ever deleting what is not the entry that was inspected. The walk is
// unix_fs's proved tree removal (unix_fs/remove_tree) with the bounds
// below; this module gives it the Workspace's words and its named targets.
//
// Invariants:
//   - every name is resolved against an open directory handle, never a
//     path; no symbolic link is followed (a link is removed as a link) and
//     no mount point is entered, so nothing on another file system goes;
//   - each entry is inspected again right before it is removed: a
//     directory must be the very directory that was opened (device and
//     inode), anything else must keep its device, inode and mode word; a
//     change is SourceChanged at the entry's path and the entry stays;
//   - every emptied directory is synced, then proved from its parent, then
//     removed, so a crash leaves a tree that a later purge lists afresh and
//     finishes; on a local journalling file system
//     (DirFd::sync_filesystem_is_reliable) the one sync of the purged
//     directory, once it is empty, commits every removal below it, and the
//     emptied directories are only proved and removed;
//   - the walk keeps an explicit stack of frames, one open handle each, and
//     charges every name it lists to an entry budget (1,000,000 per purge);
//     a directory is listed in batches of at most 512 names, so that
//     however wide the tree, the frames down to the deepest level hold
//     less than the budget and every attempt removes something. The call
//     that runs out of budget removes what it listed and then fails; the
//     next one goes on with what is left;
//   - no frame lies more than 1,024 levels below the purge root: a
//     non-empty directory found below that level is lifted, by a rename
//     that never replaces and is proved by identity, to a fresh reserved
//     name directly under the purge root, and purged from there. The rename
//     stays on one file system (no mount was crossed to reach it), so a
//     tree of any depth goes within the same bounds. Inside a Workspace
//     container (the container flag) the container's own `root` is not a
//     level, so the source tree keeps its full depth.
//
// A failure stops the purge where it stands; what was removed stays
// removed, and a lifted directory stays under the purge root, where the
// next purge finds it. One thread; callers hold the repository control
// lock. Display paths serve only in messages.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

inline constexpr std::uint64_t kPurgeDepthLimit = 1024;
inline constexpr std::uint64_t kPurgeEntryLimit = 1'000'000;
// The most names one listing of a directory takes.
inline constexpr std::uint64_t kPurgeListBatch = 512;
// The prefix of the name a directory lifted from below the depth limit
// takes under the purge root; 32 random hexadecimal digits follow.
inline constexpr std::string_view kPurgeLiftedPrefix = ".purge-lifted-";

// An entry inspected for removal: its no-follow status as first read, and
// for a directory the handle opened on it and proved to be it.
struct RemovalTarget {
  std::optional<unix_fs::DirFd> dir;
  struct stat status;
};

// Inspects `name` in `parent` (shown as `display_path`). Io "inspect
// Workspace removal target"; for a directory "open Workspace removal
// target", "inspect open Workspace removal target", "verify Workspace
// removal target"; SourceChanged at `display_path` when the name and the
// handle are not one directory.
Result<RemovalTarget> open_removal_target(const unix_fs::DirFd& parent, std::string_view name,
                                          std::string_view display_path);

// What names one target across renames: device, inode and entry kind.
struct RemovalTargetIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  object::EntryKind kind = object::EntryKind::Directory;

  friend bool operator==(const RemovalTargetIdentity&, const RemovalTargetIdentity&) = default;
};

// The identity of `target`; UnsupportedFileType at `display_path` for
// anything but a regular file, a directory or a symbolic link.
Result<RemovalTargetIdentity> removal_target_identity(const RemovalTarget& target, std::string_view display_path);

// `name` in `parent` still holds `target`: for a directory, the name and the
// held handle are one directory; otherwise device, inode, mode, size and
// modification time are as first inspected. Io "verify renamed Workspace
// removal target"; SourceChanged at `display_path`.
Result<void> verify_removal_target(const unix_fs::DirFd& parent, std::string_view name, const RemovalTarget& target,
                                   std::string_view display_path);

// Removes everything below `dir` and syncs it; `dir` stays, empty. Each
// listed name is taken off `budget`. InvalidWorkspace with `workspace`
// "Workspace removal exceeds 1000000 entries" once the budget is spent and
// names remain (what was listed before is removed first); Io "enumerate
// Workspace removal directory", "lift deep Workspace removal directory",
// "verify lifted Workspace removal directory", "inspect
// Workspace removal entry", "remove empty Workspace subdirectory", "open
// Workspace subdirectory for removal", "inspect open Workspace removal
// directory", "verify Workspace removal directory", "reinspect Workspace
// removal entry", "remove Workspace entry", "sync Workspace removal
// directory", "reverify emptied Workspace directory", "remove Workspace
// subdirectory"; SourceChanged at the entry that changed.
Result<void> purge_directory(const unix_fs::DirFd& dir, std::string_view display_path, const WorkspaceId& workspace,
                             bool container, std::uint64_t& budget);

// Removes `name` of `parent`, which must still be `target`: a directory
// emptied with a fresh budget and the container flag, then proved and
// removed; anything else proved by device, inode and mode and unlinked.
// Then `parent` is synced. After purge_directory's failures: Io "reinspect
// emptied Workspace", "verify emptied Workspace identity", "remove empty
// Workspace directory", "reinspect Workspace removal target", "remove
// Workspace entry" (`display_path`), "sync Workspace directory after
// removal" (the parent of `display_path`, else `fallback_parent_path`);
// SourceChanged at `display_path`.
Result<void> purge_named_target_as(std::string_view fallback_parent_path, const unix_fs::DirFd& parent,
                                   std::string_view name, std::string_view display_path, RemovalTarget target,
                                   const WorkspaceId& workspace);

// The same for the tombstone of a restored path, `name` in `tmp`: the walk
// without the container flag; a non-directory target must also keep its
// size and modification time. Io "reinspect restored directory tombstone",
// "verify restored directory tombstone", "remove restored directory
// tombstone", "reinspect restored entry tombstone", "remove restored entry
// tombstone", "sync Workspace restore cleanup" (`display_path`);
// SourceChanged at `display_path`; purge_directory's failures.
Result<void> purge_restore_target(const unix_fs::DirFd& parent, std::string_view name, RemovalTarget target,
                                  std::string_view display_path, const WorkspaceId& workspace);

}  // namespace quorl::workspace
