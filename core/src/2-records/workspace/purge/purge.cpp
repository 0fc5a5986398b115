#include "workspace/purge/purge.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode;
}

struct PurgeFrame {
  std::optional<unix_fs::DirFd> owned;  // empty for the caller's root frame
  const unix_fs::DirFd* dir;
  std::string path;
  // The current batch, in ascending byte order, and the next one to handle.
  std::vector<std::string> names{};
  std::size_t cursor = 0;
  // The listing of a directory that held more than one batch.
  std::optional<unix_fs::EntryReader> rest{};
  // A name read past the current batch, the first of the next one.
  std::optional<std::string> carried{};
  // A directory was lifted into this one after its listing began.
  bool relist = false;
  std::optional<std::string> incoming;
  std::uint64_t depth;
  bool container;
};

const unix_fs::DirFd& handle(const PurgeFrame& f) { return f.owned ? *f.owned : *f.dir; }

Error entry_limit(const WorkspaceId& workspace) {
  return Error::invalid_workspace(workspace, format("Workspace removal exceeds {} entries", kPurgeEntryLimit));
}

// The next batch of the frame's names: from the listing under way, or from
// a fresh one. Every name taken is charged. A name read past a full batch
// is carried into the next one; when the budget is spent and a name is
// still there, the purge cannot finish in this call.
Result<void> list_batch(PurgeFrame& f, const WorkspaceId& workspace, std::uint64_t& budget) {
  f.names.clear();
  f.cursor = 0;
  if (!f.rest) {
    auto reader = handle(f).entries();
    if (!reader) return fail(Error::io("enumerate Workspace removal directory", f.path, std::move(reader).error()));
    f.rest.emplace(std::move(*reader));
  }
  const std::uint64_t bound = std::min(budget, kPurgeListBatch);
  while (true) {
    std::string name;
    if (f.carried) {
      name = std::move(*f.carried);
      f.carried.reset();
    } else {
      auto next = f.rest->next();
      if (!next) return fail(Error::io("enumerate Workspace removal directory", f.path, std::move(next).error()));
      if (!*next) {
        f.rest.reset();
        break;
      }
      name = std::move(**next);
    }
    if (f.names.size() == bound) {
      if (bound == 0) return fail(entry_limit(workspace));
      f.carried = std::move(name);
      break;
    }
    f.names.push_back(std::move(name));
  }
  budget -= f.names.size();
  std::sort(f.names.begin(), f.names.end());
  return {};
}

Result<PurgeFrame> frame(std::optional<unix_fs::DirFd> owned, const unix_fs::DirFd* dir, std::string path,
                         std::uint64_t depth, std::optional<std::string> incoming, bool container,
                         const WorkspaceId& workspace, std::uint64_t& budget) {
  PurgeFrame built{.owned = std::move(owned), .dir = dir, .path = std::move(path), .incoming = std::move(incoming),
                   .depth = depth, .container = container};
  QUORL_CHECK(list_batch(built, workspace, budget));
  return built;
}

// Moves the open directory `child`, `name` of `parent` (shown as `path`),
// to a fresh reserved name directly under the purge root, and proves that
// the new name holds it.
Result<void> lift(const unix_fs::DirFd& parent, const std::string& name, const std::string& path,
                  const unix_fs::DirFd& child, PurgeFrame& root) {
  const auto token = QUORL_TRY(random_bytes(root.path));
  const std::string lifted =
      std::string(kPurgeLiftedPrefix) +
      encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
  const std::string lifted_path = unix_fs::join_path(root.path, lifted);
  if (auto moved = parent.rename_noreplace(name, handle(root), lifted); !moved)
    return fail(Error::io("lift deep Workspace removal directory", path, std::move(moved).error()));
  auto named = handle(root).lstat(lifted);
  if (!named)
    return fail(Error::io("verify lifted Workspace removal directory", lifted_path, std::move(named).error()));
  auto held = child.stat();
  if (!held) return fail(Error::io("verify lifted Workspace removal directory", lifted_path, std::move(held).error()));
  if (!same_directory(*named, *held)) return fail(Error::source_changed(lifted_path));
  root.relist = true;
  return {};
}

// One name of the top frame: removed at once, its directory pushed, or a
// directory below the depth limit lifted under the purge root.
Result<void> purge_entry(std::vector<PurgeFrame>& stack, const std::string& name, const WorkspaceId& workspace,
                         std::uint64_t& budget) {
  const PurgeFrame& top = stack.back();
  const unix_fs::DirFd& dir = handle(top);
  const std::string path = unix_fs::join_path(top.path, name);
  auto first = dir.lstat(name);
  if (!first) return fail(Error::io("inspect Workspace removal entry", path, std::move(first).error()));
  if (S_ISDIR(first->st_mode)) {
    auto removed = dir.unlink_dir(name);
    if (removed) return {};
    if (!removed.error().is(ENOTEMPTY))
      return fail(Error::io("remove empty Workspace subdirectory", path, std::move(removed).error()));
    auto child = dir.open_dir_no_xdev(name);
    if (!child) return fail(Error::io("open Workspace subdirectory for removal", path, std::move(child).error()));
    auto held = child->stat();
    if (!held) return fail(Error::io("inspect open Workspace removal directory", path, std::move(held).error()));
    if (held->st_dev != first->st_dev || held->st_ino != first->st_ino) return fail(Error::source_changed(path));
    auto named = dir.lstat(name);
    if (!named) return fail(Error::io("verify Workspace removal directory", path, std::move(named).error()));
    auto again = child->stat();
    if (!again) return fail(Error::io("verify Workspace removal directory", path, std::move(again).error()));
    if (!same_directory(*named, *again)) return fail(Error::source_changed(path));
    // A container's own `root` is not a level of the source tree it holds.
    const std::uint64_t depth = top.container && name == "root" ? top.depth : top.depth + 1;
    if (depth > kPurgeDepthLimit) return lift(dir, name, path, *child, stack.front());
    PurgeFrame pushed = QUORL_TRY(frame(std::move(*child), nullptr, path, depth, name, false, workspace, budget));
    stack.push_back(std::move(pushed));
    return {};
  }
  auto again = dir.lstat(name);
  if (!again) return fail(Error::io("reinspect Workspace removal entry", path, std::move(again).error()));
  if (!same_entry(*first, *again)) return fail(Error::source_changed(path));
  if (auto removed = dir.unlink_file(name); !removed)
    return fail(Error::io("remove Workspace entry", path, std::move(removed).error()));
  return {};
}

}  // namespace

Result<RemovalTarget> open_removal_target(const unix_fs::DirFd& parent, std::string_view name,
                                          std::string_view display_path) {
  const std::string path(display_path);
  auto status = parent.lstat(name);
  if (!status) return fail(Error::io("inspect Workspace removal target", path, std::move(status).error()));
  if (!S_ISDIR(status->st_mode)) return RemovalTarget{.dir = std::nullopt, .status = *status};
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) return fail(Error::io("open Workspace removal target", path, std::move(dir).error()));
  auto held = dir->stat();
  if (!held) return fail(Error::io("inspect open Workspace removal target", path, std::move(held).error()));
  if (held->st_dev != status->st_dev || held->st_ino != status->st_ino) return fail(Error::source_changed(path));
  auto named = parent.lstat(name);
  if (!named) return fail(Error::io("verify Workspace removal target", path, std::move(named).error()));
  auto again = dir->stat();
  if (!again) return fail(Error::io("verify Workspace removal target", path, std::move(again).error()));
  if (!same_directory(*named, *again)) return fail(Error::source_changed(path));
  return RemovalTarget{.dir = std::move(*dir), .status = *status};
}

Result<void> purge_directory(const unix_fs::DirFd& dir, std::string_view display_path, const WorkspaceId& workspace,
                             bool container, std::uint64_t& budget) {
  std::vector<PurgeFrame> stack;
  stack.reserve(1);
  PurgeFrame root =
      QUORL_TRY(frame(std::nullopt, &dir, std::string(display_path), 0, std::nullopt, container, workspace, budget));
  stack.push_back(std::move(root));
  while (true) {
    PurgeFrame& top = stack.back();
    if (top.cursor < top.names.size()) {
      const std::string name = top.names[top.cursor++];
      QUORL_CHECK(purge_entry(stack, name, workspace, budget));
      continue;
    }
    if (top.rest || top.relist) {
      // The listing goes on, or starts afresh for what was lifted here.
      if (!top.rest) top.relist = false;
      QUORL_CHECK(list_batch(top, workspace, budget));
      continue;
    }
    PurgeFrame popped = std::move(stack.back());
    stack.pop_back();
    if (auto synced = handle(popped).sync(); !synced)
      return fail(Error::io("sync Workspace removal directory", popped.path, std::move(synced).error()));
    if (stack.empty()) return {};
    const unix_fs::DirFd& parent = handle(stack.back());
    auto named = parent.lstat(*popped.incoming);
    if (!named) return fail(Error::io("reverify emptied Workspace directory", popped.path, std::move(named).error()));
    auto held = handle(popped).stat();
    if (!held) return fail(Error::io("reverify emptied Workspace directory", popped.path, std::move(held).error()));
    if (!same_directory(*named, *held)) return fail(Error::source_changed(popped.path));
    if (auto removed = parent.unlink_dir(*popped.incoming); !removed)
      return fail(Error::io("remove Workspace subdirectory", popped.path, std::move(removed).error()));
  }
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
    auto held = target.dir->stat();
    if (!held) return fail(Error::io(texts.reinspect_emptied, path, std::move(held).error()));
    if (held->st_dev != target.status.st_dev || held->st_ino != target.status.st_ino)
      return fail(Error::source_changed(path));
    auto named = parent.lstat(name);
    if (!named) return fail(Error::io(texts.verify_emptied, path, std::move(named).error()));
    auto again = target.dir->stat();
    if (!again) return fail(Error::io(texts.verify_emptied, path, std::move(again).error()));
    if (!same_directory(*named, *again)) return fail(Error::source_changed(path));
    if (auto removed = parent.unlink_dir(name); !removed)
      return fail(Error::io(texts.remove_emptied, path, std::move(removed).error()));
    target.dir.reset();
    return {};
  }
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
  if (target.dir) {
    auto held = target.dir->stat();
    if (!held) return fail(Error::io("verify renamed Workspace removal target", path, std::move(held).error()));
    if (!same_directory(*named, *held)) return fail(Error::source_changed(path));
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
  if (auto synced = parent.sync(); !synced) {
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
  if (auto synced = parent.sync(); !synced)
    return fail(Error::io(kRestoreTombstoneTexts.sync_parent, path, std::move(synced).error()));
  return {};
}

}  // namespace quorl::workspace
