/*
 * Removes a directory tree or a single entry through open directory handles, comparing device and
 * inode numbers so that a name which no longer leads to the expected object stops the removal. A
 * target is first opened and its status recorded; that pair then goes to the removal step, which
 * empties the directory, removes its name and syncs the parent. The walk keeps its own stack of
 * frames and one entry budget for the whole tree. A failure returns at once and nothing is put
 * back, so entries removed earlier stay removed.
 */
#include "workspace/purge/purge.hpp"

#include <cerrno>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Permission bits are ignored: both must be directories with the same device and inode, so a chmod
// between two lookups does not count as a change.
bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compares the full mode as well, so a changed type or a chmod between two lookups makes the
// entries differ.
bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode;
}

// One directory being emptied. A child frame owns its handle and leaves dir null, while the root
// frame borrows the caller's handle, which must outlive the walk.
struct PurgeFrame {
  std::optional<unix_fs::DirFd> owned;  // empty for the caller's root frame
  const unix_fs::DirFd* dir;
  std::string path;
  std::vector<std::string> names;
  std::size_t cursor = 0;
  // Name of this directory inside the frame below it on the stack, needed to remove it once empty;
  // unset for the root frame.
  std::optional<std::string> incoming;
  std::uint64_t depth;
  bool container;
};

// Checks the depth before listing, then charges the names to the shared budget. A listing may use
// the budget up exactly: with 5 left, 5 names leave 0, and a later directory with even one name
// fails before its entries are removed.
Result<PurgeFrame> frame(std::optional<unix_fs::DirFd> owned, const unix_fs::DirFd* dir, std::string path,
                         std::uint64_t depth, std::optional<std::string> incoming, bool container,
                         const WorkspaceId& workspace, std::uint64_t& budget) {
  if (depth > kPurgeDepthLimit)
    return fail(Error::invalid_workspace(workspace, format("Workspace removal depth exceeds {}", kPurgeDepthLimit)));
  const unix_fs::DirFd& listed_dir = owned ? *owned : *dir;
  auto names = listed_dir.list_names_bounded(budget);
  if (!names) return fail(Error::io("enumerate Workspace removal directory", path, std::move(names).error()));
  if (names->size() > budget)
    return fail(Error::invalid_workspace(workspace, format("Workspace removal exceeds {} entries", kPurgeEntryLimit)));
  budget -= names->size();
  PurgeFrame built{.owned = std::move(owned), .dir = dir, .path = std::move(path), .names = std::move(*names),
                   .incoming = std::move(incoming), .depth = depth, .container = container};
  return built;
}

// Works the handle out from the frame on each call, because an owned handle moves with its frame
// when the stack grows.
const unix_fs::DirFd& handle(const PurgeFrame& f) { return f.owned ? *f.owned : *f.dir; }

// One name of the top frame: removed at once, or its directory pushed.
Result<void> purge_entry(std::vector<PurgeFrame>& stack, const std::string& name, const WorkspaceId& workspace,
                         std::uint64_t& budget) {
  const PurgeFrame& top = stack.back();
  const unix_fs::DirFd& dir = handle(top);
  const std::string path = unix_fs::join_path(top.path, name);
  auto first = dir.lstat(name);
  if (!first) return fail(Error::io("inspect Workspace removal entry", path, std::move(first).error()));
  if (S_ISDIR(first->st_mode)) {
    // Trying the removal first disposes of empty subdirectories without opening or listing them;
    // only ENOTEMPTY leads on to a descent.
    auto removed = dir.unlink_dir(name);
    if (removed) return {};
    if (!removed.error().is(ENOTEMPTY))
      return fail(Error::io("remove empty Workspace subdirectory", path, std::move(removed).error()));
    auto child = dir.open_dir_no_xdev(name);
    if (!child) return fail(Error::io("open Workspace subdirectory for removal", path, std::move(child).error()));
    auto held = child->stat();
    if (!held) return fail(Error::io("inspect open Workspace removal directory", path, std::move(held).error()));
    // The name may have been replaced between lstat and open, so the opened directory must be the
    // one first seen. The second lookup then checks that the name still leads to it.
    if (held->st_dev != first->st_dev || held->st_ino != first->st_ino) return fail(Error::source_changed(path));
    auto named = dir.lstat(name);
    if (!named) return fail(Error::io("verify Workspace removal directory", path, std::move(named).error()));
    auto again = child->stat();
    if (!again) return fail(Error::io("verify Workspace removal directory", path, std::move(again).error()));
    if (!same_directory(*named, *again)) return fail(Error::source_changed(path));
    // A container's own `root` is not a level of the source tree it holds.
    const std::uint64_t depth = top.container && name == "root" ? top.depth : top.depth + 1;
    // In a container at depth 0, `root` also gets depth 0 and its subdirectories get 1. Passing
    // false for container makes a deeper directory called `root` count as an ordinary level.
    PurgeFrame pushed = QUORL_TRY(frame(std::move(*child), nullptr, path, depth, name, false, workspace, budget));
    // The push can reallocate the stack and leave top and dir dangling, so neither is used after
    // it.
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

// A non-directory comes back with an empty dir and just its status. Since lstat does not follow
// links, a symlink to a directory takes that route too, and the link itself is what gets unlinked
// later.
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

// Empties dir depth first but leaves the directory itself for the caller to remove. The budget is
// reduced in place, so the caller sees what remains.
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
      // The cursor advances before the call, so the parent resumes at the next name once a pushed
      // child is done. The name is copied because a push can relocate the frame.
      const std::string name = top.names[top.cursor++];
      QUORL_CHECK(purge_entry(stack, name, workspace, budget));
      continue;
    }
    PurgeFrame popped = std::move(stack.back());
    stack.pop_back();
    if (auto synced = handle(popped).sync(); !synced)
      return fail(Error::io("sync Workspace removal directory", popped.path, std::move(synced).error()));
    // The root frame has no incoming name, so it must return before the code below dereferences
    // one.
    if (stack.empty()) return {};
    const unix_fs::DirFd& parent = handle(stack.back());
    // Emptying the child may have taken a while, so its name is checked against the still open
    // handle before it is removed.
    auto named = parent.lstat(*popped.incoming);
    if (!named) return fail(Error::io("reverify emptied Workspace directory", popped.path, std::move(named).error()));
    auto held = handle(popped).stat();
    if (!held) return fail(Error::io("reverify emptied Workspace directory", popped.path, std::move(held).error()));
    if (!same_directory(*named, *held)) return fail(Error::source_changed(popped.path));
    if (auto removed = parent.unlink_dir(*popped.incoming); !removed)
      return fail(Error::io("remove Workspace subdirectory", popped.path, std::move(removed).error()));
  }
}

Result<void> purge_named_target_as(std::string_view fallback_parent_path, const unix_fs::DirFd& parent,
                                   std::string_view name, std::string_view display_path, RemovalTarget target,
                                   const WorkspaceId& workspace) {
  const std::string path(display_path);
  if (target.dir) {
    std::uint64_t budget = kPurgeEntryLimit;
    QUORL_CHECK(purge_directory(*target.dir, path, workspace, true, budget));
    auto held = target.dir->stat();
    if (!held) return fail(Error::io("reinspect emptied Workspace", path, std::move(held).error()));
    // The status recorded at opening ties this directory to the one the caller chose; the lookup
    // after it ties the name to the same directory.
    if (held->st_dev != target.status.st_dev || held->st_ino != target.status.st_ino)
      return fail(Error::source_changed(path));
    auto named = parent.lstat(name);
    if (!named) return fail(Error::io("verify emptied Workspace identity", path, std::move(named).error()));
    auto again = target.dir->stat();
    if (!again) return fail(Error::io("verify emptied Workspace identity", path, std::move(again).error()));
    if (!same_directory(*named, *again)) return fail(Error::source_changed(path));
    if (auto removed = parent.unlink_dir(name); !removed)
      return fail(Error::io("remove empty Workspace directory", path, std::move(removed).error()));
    target.dir.reset();
  } else {
    auto named = parent.lstat(name);
    if (!named) return fail(Error::io("reinspect Workspace removal target", path, std::move(named).error()));
    // No handle is held for a non-directory, so the recorded status is the only evidence that the
    // name still means the same entry.
    if (!same_entry(*named, target.status)) return fail(Error::source_changed(path));
    if (auto removed = parent.unlink_file(name); !removed)
      return fail(Error::io("remove Workspace entry", path, std::move(removed).error()));
  }
  if (auto synced = parent.sync(); !synced) {
    // Derives the parent's path for the error text only: "a/ws" gives "a", "/ws" gives "/", and
    // "ws" has no slash, so the fallback is used.
    const std::size_t slash = path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? std::string(fallback_parent_path)
                                    : slash == 0                ? std::string("/")
                                                                : path.substr(0, slash);
    return fail(Error::io("sync Workspace directory after removal", parent_path, std::move(synced).error()));
  }
  return {};
}

}  // namespace quorl::workspace
