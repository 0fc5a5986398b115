/*
 * Removes one named file or directory tree, provided the name still designates what the caller
 * opened earlier. open_removal_target records a status and, for a directory, a handle;
 * verify_removal_target can repeat the proof after a rename; purge_named_target_as and
 * purge_restore_target hand the target to remove_named_target and then sync the parent. Failures
 * of the tree walk arrive as step, path and fault, and purge_error words them with the naming
 * function it is given. Nothing is put back on failure, so an error can leave a tree partly
 * emptied.
 */
#include "workspace/purge/purge.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/remove_tree.hpp"
#include "unix_fs/status.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// The whole st_mode is compared, type and permission bits alike, so a chmod since the target was
// opened counts as a change.
bool same_entry(const struct stat& a, const struct stat& b) {
  return unix_fs::same_identity(a, b) && a.st_mode == b.st_mode;
}

Error entry_limit(const WorkspaceId& workspace) {
  return Error::invalid_workspace(workspace, format("Workspace removal exceeds {} entries", kPurgeEntryLimit));
}

// What each step of the walk is called in its failures.
std::string_view walk_action(unix_fs::TreeStep step) {
  using enum unix_fs::TreeStep;
  // There is no default, so a compiler that checks enum switches can point at a step added later.
  // The empty text after the switch is reached only by a value outside the listed ones.
  switch (step) {
    case Inspect: return "inspect Workspace removal entry";
    case RemoveEmpty: return "remove empty Workspace subdirectory";
    case Open: return "open Workspace subdirectory for removal";
    case InspectOpen: return "inspect open Workspace removal directory";
    case Verify: return "verify Workspace removal directory";
    case Reinspect: return "reinspect Workspace removal entry";
    case Remove: return "remove Workspace entry";
    case List: return "enumerate Workspace removal directory";
    case Sync: return "sync Workspace removal directory";
    case Reverify: return "reverify emptied Workspace directory";
    case RemoveDir: return "remove Workspace subdirectory";
    case Random: return "generate Workspace randomness for";
    case Lift: return "lift deep Workspace removal directory";
    case VerifyLifted: return "verify lifted Workspace removal directory";
  }
  return {};
}

// What each step of opening a removal target is called in its failures;
// the walk's names for the steps it never takes.
std::string_view target_action(unix_fs::TreeStep step) {
  using enum unix_fs::TreeStep;
  switch (step) {
    case Inspect: return "inspect Workspace removal target";
    case Open: return "open Workspace removal target";
    case InspectOpen: return "inspect open Workspace removal target";
    case Verify: return "verify Workspace removal target";
    case RemoveEmpty:
    case Reinspect:
    case Remove:
    case List:
    case Sync:
    case Reverify:
    case RemoveDir:
    case Random:
    case Lift:
    case VerifyLifted:
      return walk_action(step);
  }
  return {};
}

// Takes the failure by value so that its path can be moved out. The step matters only for Failed:
// a change is reported by path alone, and an exhausted budget by the Workspace.
Error purge_error(unix_fs::TreeFailure failure, std::string_view (*action)(unix_fs::TreeStep),
                  const WorkspaceId& workspace) {
  switch (failure.fault) {
    case unix_fs::TreeFault::Failed: return Error::io(action(failure.step), std::move(failure.path), failure.error);
    case unix_fs::TreeFault::Changed: return Error::source_changed(std::move(failure.path));
    case unix_fs::TreeFault::OverBudget: return entry_limit(workspace);
  }
  return Error::source_changed(std::move(failure.path));
}

}  // namespace

Result<RemovalTarget> open_removal_target(const unix_fs::DirFd& parent, std::string_view name,
                                          std::string_view display_path) {
  auto target = unix_fs::open_tree_target(parent, name, display_path, true);
  // Opening a target takes no budget: its failures name no Workspace.
  if (!target) return fail(purge_error(std::move(target).error(), target_action, WorkspaceId{}));
  // A set dir is what later marks the target as a directory, and status is the snapshot that later
  // checks compare against.
  return RemovalTarget{.dir = std::move(target->dir), .status = target->status};
}

// Empties `dir` but leaves it in place; remove_named_target then removes it by name. The budget is
// passed on by address, so the walk works on the caller's own counter.
Result<void> purge_directory(const unix_fs::DirFd& dir, std::string_view display_path, const WorkspaceId& workspace,
                             bool container, std::uint64_t& budget) {
  // On a local journalling file system the sync of `dir` when it is empty
  // commits every removal below it: a tree of many directories does not
  // pay one sync each.
  const unix_fs::TreeRemoval how{.prove = true,
                                 .depth_limit = kPurgeDepthLimit,
                                 .lift_prefix = kPurgeLiftedPrefix,
                                 .unlevelled = container ? kRootName : std::string_view(),
                                 .sync_emptied = !dir.sync_filesystem_is_reliable(),
                                 .list_batch = kPurgeListBatch,
                                 .budget = &budget};
  if (auto emptied = unix_fs::empty_tree(dir, display_path, how); !emptied)
    return fail(purge_error(std::move(emptied).error(), walk_action, workspace));
  return {};
}

namespace {

// What tells the two removals of a named target apart.
struct NamedTargetTexts {
  bool container;
  bool whole_status;  // a non-directory keeps size and modification time too
  const char* reinspect_emptied;
  const char* verify_emptied;
  const char* remove_emptied;
  const char* reinspect_entry;
  const char* remove_entry;
  const char* sync_parent;
};

// whole_status is off here: a file that has grown from 10 to 12 bytes since it was opened still
// passes same_entry and is removed. Under the restore texts below the same file is refused as
// SourceChanged.
constexpr NamedTargetTexts kWorkspaceRemovalTexts{
    .container = true,
    .whole_status = false,
    .reinspect_emptied = "reinspect emptied Workspace",
    .verify_emptied = "verify emptied Workspace identity",
    .remove_emptied = "remove empty Workspace directory",
    .reinspect_entry = "reinspect Workspace removal target",
    .remove_entry = "remove Workspace entry",
    .sync_parent = "sync Workspace directory after removal",
};

constexpr NamedTargetTexts kRestoreTombstoneTexts{
    .container = false,
    .whole_status = true,
    .reinspect_emptied = "reinspect restored directory tombstone",
    .verify_emptied = "verify restored directory tombstone",
    .remove_emptied = "remove restored directory tombstone",
    .reinspect_entry = "reinspect restored entry tombstone",
    .remove_entry = "remove restored entry tombstone",
    .sync_parent = "sync Workspace restore cleanup",
};

// Nanoseconds are compared too, so a rewrite of equal size within one second can still show. The
// change time is left out: a rename can update it, and verify_removal_target compares after a
// rename.
bool same_file_status(const struct stat& a, const struct stat& b) {
  return same_entry(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Removes `name` of `parent`, which must still be `target`; the parent is
// synced afterwards. A failed sync is reported by the caller.
Result<void> remove_named_target(const unix_fs::DirFd& parent, std::string_view name, const std::string& path,
                                 RemovalTarget target, const WorkspaceId& workspace, const NamedTargetTexts& texts) {
  if (target.dir) {
    std::uint64_t budget = kPurgeEntryLimit;
    QUORL_CHECK(purge_directory(*target.dir, path, workspace, texts.container, budget));
    // Emptying a directory alters its times and possibly its size, so only the identity of the
    // held handle is compared with the snapshot.
    auto held = target.dir->stat();
    if (!held) return fail(Error::io(texts.reinspect_emptied, path, std::move(held).error()));
    if (!unix_fs::same_identity(*held, target.status)) return fail(Error::source_changed(path));
    if (auto removed = unix_fs::remove_emptied_dir(parent, name, *target.dir, path, {}); !removed) {
      unix_fs::TreeFailure failure = std::move(removed).error();
      if (failure.fault != unix_fs::TreeFault::Failed) return fail(Error::source_changed(path));
      // Only a failed Reverify is worded as a failure to verify; the other steps get the removal
      // text.
      const char* action = failure.step == unix_fs::TreeStep::Reverify ? texts.verify_emptied : texts.remove_emptied;
      return fail(Error::io(action, path, std::move(failure.error)));
    }
    // A removed directory keeps its inode while a handle is open on it, so the handle is let go
    // before the caller syncs the parent.
    target.dir.reset();
    return {};
  }
  // The name is read again before the unlink, without following a link, so a symbolic link is
  // itself judged and removed and its destination is left alone.
  auto named = parent.lstat(name);
  if (!named) return fail(Error::io(texts.reinspect_entry, path, std::move(named).error()));
  const bool same = texts.whole_status ? same_file_status(*named, target.status) : same_entry(*named, target.status);
  if (!same) return fail(Error::source_changed(path));
  if (auto removed = parent.unlink_file(name); !removed)
    return fail(Error::io(texts.remove_entry, path, std::move(removed).error()));
  return {};
}

}  // namespace

Result<RemovalTargetIdentity> removal_target_identity(const RemovalTarget& target, std::string_view display_path) {
  object::EntryKind kind;
  // Sockets, FIFOs and devices match none of the three kinds and are refused as
  // UnsupportedFileType, so they get no identity.
  if (S_ISREG(target.status.st_mode))
    kind = object::EntryKind::File;
  else if (S_ISDIR(target.status.st_mode))
    kind = object::EntryKind::Directory;
  else if (S_ISLNK(target.status.st_mode))
    kind = object::EntryKind::Symlink;
  else
    return fail(Error::unsupported_file_type(std::string(display_path)));
  return RemovalTargetIdentity{.device = static_cast<std::uint64_t>(target.status.st_dev),
                               .inode = static_cast<std::uint64_t>(target.status.st_ino),
                               .kind = kind};
}

Result<void> verify_removal_target(const unix_fs::DirFd& parent, std::string_view name, const RemovalTarget& target,
                                   std::string_view display_path) {
  const std::string path(display_path);
  auto named = parent.lstat(name);
  if (!named) return fail(Error::io("verify renamed Workspace removal target", path, std::move(named).error()));
  // A directory is compared with a fresh status of its open handle, on type and identity alone, so
  // changed contents or permissions do not matter. Anything else has no handle and is held to the
  // recorded status.
  if (target.dir) {
    auto held = target.dir->stat();
    if (!held) return fail(Error::io("verify renamed Workspace removal target", path, std::move(held).error()));
    if (!S_ISDIR(named->st_mode) || !S_ISDIR(held->st_mode) || !unix_fs::same_identity(*named, *held))
      return fail(Error::source_changed(path));
    return {};
  }
  if (!same_file_status(*named, target.status)) return fail(Error::source_changed(path));
  return {};
}

Result<void> purge_named_target_as(std::string_view fallback_parent_path, const unix_fs::DirFd& parent,
                                   std::string_view name, std::string_view display_path, RemovalTarget target,
                                   const WorkspaceId& workspace) {
  const std::string path(display_path);
  QUORL_CHECK(remove_named_target(parent, name, path, std::move(target), workspace, kWorkspaceRemovalTexts));
  // The entry is already gone when this sync runs; it makes the removal durable, and its failure
  // does not mean that the entry is still there.
  if (auto synced = parent.sync(); !synced) {
    // The error names the directory that holds the entry: "a/b/c" gives "a/b", "/x" gives "/", and
    // "x" has no slash and gives the fallback.
    const std::size_t slash = path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? std::string(fallback_parent_path)
                                    : slash == 0                ? std::string("/")
                                                                : path.substr(0, slash);
    return fail(Error::io(kWorkspaceRemovalTexts.sync_parent, parent_path, std::move(synced).error()));
  }
  return {};
}

Result<void> purge_restore_target(const unix_fs::DirFd& parent, std::string_view name, RemovalTarget target,
                                  std::string_view display_path, const WorkspaceId& workspace) {
  const std::string path(display_path);
  QUORL_CHECK(remove_named_target(parent, name, path, std::move(target), workspace, kRestoreTombstoneTexts));
  // A failed sync is reported here at the tombstone's own path, not at its parent, so no fallback
  // path is needed.
  if (auto synced = parent.sync(); !synced)
    return fail(Error::io(kRestoreTombstoneTexts.sync_parent, path, std::move(synced).error()));
  return {};
}

}  // namespace quorl::workspace
