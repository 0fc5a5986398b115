// Deleting a directory tree that has already been moved aside under a name
// no other operation uses (a Workspace container on its way out, a staged
// container that was never published), within fixed bounds and without
// ever deleting what is not the entry that was inspected.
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
//     finishes;
//   - the walk keeps an explicit stack of frames, one open handle each; it
//     refuses a directory more than 1,024 levels below the purge root and a
//     purge that would list more than 1,000,000 entries, before listing
//     further. Inside a Workspace container (the container flag) the
//     container's own `root` is not a level, so the source tree keeps its
//     full depth.
//
// A failure stops the purge where it stands; what was removed stays
// removed. One thread; callers hold the repository control lock. Display
// paths serve only in messages.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {

inline constexpr std::uint64_t kPurgeDepthLimit = 1024;
inline constexpr std::uint64_t kPurgeEntryLimit = 1'000'000;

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

// Removes everything below `dir` and syncs it; `dir` stays, empty. Each
// listed name is taken off `budget`. InvalidWorkspace with `workspace`
// "Workspace removal depth exceeds 1024", "Workspace removal exceeds
// 1000000 entries"; Io "enumerate Workspace removal directory", "inspect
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

}  // namespace quorl::workspace
