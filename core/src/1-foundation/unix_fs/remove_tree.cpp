#include "unix_fs/remove_tree.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/thread_pool.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::unix_fs {

namespace {

std::unexpected<TreeFailure> failed(TreeStep step, std::string path, error::OsError error) {
  return std::unexpected(TreeFailure{TreeFault::Failed, step, std::move(path), std::move(error)});
}

std::unexpected<TreeFailure> changed(TreeStep step, std::string path) {
  return std::unexpected(TreeFailure{TreeFault::Changed, step, std::move(path), {}});
}

bool same_directory(const struct stat& a, const struct stat& b) {
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode) && same_identity(a, b);
}

bool same_entry(const struct stat& a, const struct stat& b) { return same_identity(a, b) && a.st_mode == b.st_mode; }

// The name `name` of `parent` and the handle `dir` are still one directory.
TreeResult<void> names_held_dir(const DirFd& parent, std::string_view name, const DirFd& dir, TreeStep step,
                                const std::string& path) {
  auto named = parent.lstat(name);
  if (!named) return failed(step, path, std::move(named).error());
  auto held = dir.stat();
  if (!held) return failed(step, path, std::move(held).error());
  if (!same_directory(*named, *held)) return changed(step, path);
  return {};
}

// Opens the directory `name` of `parent`, first seen as `first`, and proves
// the handle the entry that was seen and the entry still under its name.
TreeResult<DirFd> open_proved(const DirFd& parent, std::string_view name, const struct stat& first,
                              const std::string& path) {
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) return failed(TreeStep::Open, path, std::move(dir).error());
  auto held = dir->stat();
  if (!held) return failed(TreeStep::InspectOpen, path, std::move(held).error());
  if (!same_identity(*held, first)) return changed(TreeStep::InspectOpen, path);
  if (auto same = names_held_dir(parent, name, *dir, TreeStep::Verify, path); !same)
    return std::unexpected(std::move(same).error());
  return std::move(*dir);
}

struct Frame {
  std::optional<DirFd> owned;  // empty for the caller's root frame
  const DirFd* dir;
  std::string path;
  // The current batch, in ascending byte order, and the next one to handle.
  std::vector<std::string> names{};
  std::size_t cursor = 0;
  // The listing of a directory that held more than one batch.
  std::optional<EntryReader> rest{};
  // A name read past the current batch, the first of the next one.
  std::optional<std::string> carried{};
  // A directory was lifted into this one after its listing began.
  bool relist = false;
  std::optional<std::string> incoming;
  std::uint64_t depth;
};

const DirFd& handle(const Frame& f) { return f.owned ? *f.owned : *f.dir; }

// A proved directory whose names are all handled, waiting for its sync and
// its removal from `owner`, the frame of its parent (an index into the
// stack, which holds that frame for as long as the entry waits).
struct Emptied {
  std::size_t owner;
  DirFd dir;
  std::string name;
  std::string path;
};

// The most emptied directories one walk holds open waiting: a part of what
// the process may hold, beside the frames of the walk itself.
constexpr std::size_t kEmptiedWaiting = 64;

// One walk: the caller's bounds, the frames down to the entry at hand, and
// the emptied directories waiting to be synced together.
struct Walk {
  const TreeRemoval& how;
  std::vector<Frame> stack{};
  std::vector<Emptied> emptied{};
  std::size_t emptied_capacity = std::clamp<std::size_t>(descriptor_limit() / 16, 1, kEmptiedWaiting);
};

// The next batch of the frame's names: from the listing under way, or from
// a fresh one. Every name taken is charged. A name read past a full batch
// is carried into the next one; when the budget is spent and a name is
// still there, the removal cannot finish in this call.
TreeResult<void> list_batch(Frame& f, const TreeRemoval& how) {
  f.names.clear();
  f.cursor = 0;
  if (!f.rest) {
    auto reader = handle(f).entries();
    if (!reader) return failed(TreeStep::List, f.path, std::move(reader).error());
    f.rest.emplace(std::move(*reader));
  }
  const std::uint64_t bound = how.budget != nullptr ? std::min<std::uint64_t>(*how.budget, how.list_batch)
                                                    : how.list_batch;
  while (true) {
    std::string name;
    if (f.carried) {
      name = std::move(*f.carried);
      f.carried.reset();
    } else {
      auto next = f.rest->next();
      if (!next) return failed(TreeStep::List, f.path, std::move(next).error());
      if (!*next) {
        f.rest.reset();
        break;
      }
      name = std::move(**next);
    }
    if (f.names.size() == bound) {
      if (bound == 0) return std::unexpected(TreeFailure{TreeFault::OverBudget, TreeStep::List, f.path, {}});
      f.carried = std::move(name);
      break;
    }
    f.names.push_back(std::move(name));
  }
  if (how.budget != nullptr) *how.budget -= f.names.size();
  std::sort(f.names.begin(), f.names.end());
  return {};
}

TreeResult<void> push(Walk& walk, Frame frame) {
  if (auto listed = list_batch(frame, walk.how); !listed) return listed;
  walk.stack.push_back(std::move(frame));
  return {};
}

// Moves the open directory `child`, `name` of `parent` (shown as `path`),
// to a fresh reserved name directly under the root, and proves that the new
// name holds it.
TreeResult<void> lift(const DirFd& parent, const std::string& name, const std::string& path, const DirFd& child,
                      Walk& walk) {
  Frame& root = walk.stack.front();
  std::array<std::uint8_t, 16> token{};
  if (auto filled = fill_random(token); !filled) return failed(TreeStep::Random, root.path, std::move(filled).error());
  const std::string lifted = std::string(walk.how.lift_prefix) +
                             encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(token.data()),
                                                                  token.size()));
  const std::string lifted_path = join_path(root.path, lifted);
  if (auto moved = parent.rename_noreplace(name, handle(root), lifted); !moved)
    return failed(TreeStep::Lift, path, std::move(moved).error());
  if (auto same = names_held_dir(handle(root), lifted, child, TreeStep::VerifyLifted, lifted_path); !same)
    return same;
  root.relist = true;
  return {};
}

// A directory of the top frame that is not empty: opened (proved), then
// pushed, or lifted when it lies below the depth limit (unproved: ELOOP).
TreeResult<void> enter(Walk& walk, const std::string& name, const std::string& path, const struct stat& first) {
  const Frame& top = walk.stack.back();
  const DirFd& dir = handle(top);
  // The root's unlevelled directory is not a level of the tree it holds.
  const bool unlevelled = walk.stack.size() == 1 && !walk.how.unlevelled.empty() && name == walk.how.unlevelled;
  const std::uint64_t depth = unlevelled ? top.depth : top.depth + 1;
  const bool deep = depth > walk.how.depth_limit;
  if (!walk.how.prove) {
    if (deep) return failed(TreeStep::Open, path, error::OsError::from_errno(ELOOP));
    auto child = dir.open_dir(name);
    if (!child) return failed(TreeStep::Open, path, std::move(child).error());
    return push(walk, Frame{.owned = std::move(*child), .dir = nullptr, .path = path, .incoming = name, .depth = depth});
  }
  auto child = open_proved(dir, name, first, path);
  if (!child) return std::unexpected(std::move(child).error());
  if (deep) {
    if (walk.how.lift_prefix.empty()) return failed(TreeStep::Open, path, error::OsError::from_errno(ELOOP));
    return lift(dir, name, path, *child, walk);
  }
  return push(walk, Frame{.owned = std::move(*child), .dir = nullptr, .path = path, .incoming = name, .depth = depth});
}

// One name of the top frame: removed at once, or its directory entered.
TreeResult<void> remove_entry(Walk& walk, const std::string& name) {
  const Frame& top = walk.stack.back();
  const DirFd& dir = handle(top);
  const std::string path = join_path(top.path, name);
  auto first = dir.lstat(name);
  if (!first) return failed(TreeStep::Inspect, path, std::move(first).error());
  if (S_ISDIR(first->st_mode)) {
    if (walk.how.prove) {
      auto removed = dir.unlink_dir(name);
      if (removed) return {};
      if (!removed.error().is(ENOTEMPTY)) return failed(TreeStep::RemoveEmpty, path, std::move(removed).error());
    }
    return enter(walk, name, path, *first);
  }
  if (walk.how.prove) {
    auto again = dir.lstat(name);
    if (!again) return failed(TreeStep::Reinspect, path, std::move(again).error());
    if (!same_entry(*first, *again)) return changed(TreeStep::Reinspect, path);
  }
  if (auto removed = dir.unlink_file(name); !removed) return failed(TreeStep::Remove, path, std::move(removed).error());
  return {};
}

// The emptied directories waiting from `from` on: synced together (a sync
// waits for the device, and a journalling file system serves many waiting
// at once with one commit), then each, in the order it was emptied, proved
// and removed from its parent. The first that fails stops the settling:
// the ones before it are removed, it and the ones after it stay, emptied.
TreeResult<void> settle(Walk& walk, std::size_t from) {
  if (from >= walk.emptied.size()) return {};
  const std::size_t count = walk.emptied.size() - from;
  std::vector<std::optional<error::OsError>> failures(count);
  thread_pool::run_waiting(count, [&](std::size_t i) {
    if (auto synced = walk.emptied[from + i].dir.sync(); !synced) failures[i] = std::move(synced).error();
  }, 1);
  TreeResult<void> settled;
  for (std::size_t i = 0; i < count && settled; ++i) {
    const Emptied& e = walk.emptied[from + i];
    if (failures[i]) {
      settled = failed(TreeStep::Sync, e.path, std::move(*failures[i]));
    } else {
      settled = remove_emptied_dir(handle(walk.stack[e.owner]), e.name, e.dir, e.path, {});
    }
  }
  walk.emptied.erase(walk.emptied.begin() + static_cast<std::ptrdiff_t>(from), walk.emptied.end());
  return settled;
}

// The frame whose names are all handled. Proved, the directories it emptied
// are settled first (the last changes made in it), and then it waits in
// turn to be synced and removed from the frame below it, unless it is the
// root, which is synced at once and stays. Every emptied directory is
// synced before it is removed; only the moment of its sync moves, so that
// siblings are synced together.
TreeResult<void> leave(Walk& walk) {
  if (walk.how.prove) {
    const std::size_t depth = walk.stack.size() - 1;
    std::size_t own = walk.emptied.size();
    while (own > 0 && walk.emptied[own - 1].owner == depth) --own;
    if (auto settled = settle(walk, own); !settled) return settled;
  }
  Frame popped = std::move(walk.stack.back());
  walk.stack.pop_back();
  if (walk.how.prove) {
    if (walk.stack.empty()) {
      if (auto synced = handle(popped).sync(); !synced)
        return failed(TreeStep::Sync, popped.path, std::move(synced).error());
      return {};
    }
    if (!walk.how.sync_emptied)
      return remove_emptied_dir(handle(walk.stack.back()), *popped.incoming, handle(popped), popped.path, {});
    walk.emptied.push_back(Emptied{walk.stack.size() - 1, std::move(*popped.owned), std::move(*popped.incoming),
                                   std::move(popped.path)});
    if (walk.emptied.size() >= walk.emptied_capacity) return settle(walk, 0);
    return {};
  }
  if (walk.stack.empty()) return {};
  const DirFd& parent = handle(walk.stack.back());
  if (auto removed = parent.unlink_dir(*popped.incoming); !removed)
    return failed(TreeStep::RemoveDir, popped.path, std::move(removed).error());
  return {};
}

}  // namespace

TreeResult<TreeTarget> open_tree_target(const DirFd& parent, std::string_view name, std::string_view path,
                                        bool prove) {
  const std::string shown(path);
  auto status = parent.lstat(name);
  if (!status) return failed(TreeStep::Inspect, shown, std::move(status).error());
  if (!S_ISDIR(status->st_mode)) return TreeTarget{.dir = std::nullopt, .status = *status};
  if (!prove) {
    auto dir = parent.open_dir(name);
    if (!dir) return failed(TreeStep::Open, shown, std::move(dir).error());
    return TreeTarget{.dir = std::move(*dir), .status = *status};
  }
  auto dir = open_proved(parent, name, *status, shown);
  if (!dir) return std::unexpected(std::move(dir).error());
  return TreeTarget{.dir = std::move(*dir), .status = *status};
}

TreeResult<void> empty_tree(const DirFd& dir, std::string_view path, const TreeRemoval& how) {
  Walk walk{how};
  walk.stack.reserve(1);
  if (auto pushed = push(walk, Frame{.owned = std::nullopt, .dir = &dir, .path = std::string(path),
                                     .incoming = std::nullopt, .depth = 0});
      !pushed)
    return pushed;
  // A walk that stops leaves no directory it emptied waiting: each is
  // removed as it would have been had the walk gone on.
  const auto stop = [&walk](TreeFailure failure) -> TreeResult<void> {
    (void)settle(walk, 0);
    return std::unexpected(std::move(failure));
  };
  while (!walk.stack.empty()) {
    Frame& top = walk.stack.back();
    if (top.cursor < top.names.size()) {
      const std::string name = top.names[top.cursor++];
      if (auto removed = remove_entry(walk, name); !removed) return stop(std::move(removed).error());
      continue;
    }
    if (top.rest || top.relist) {
      // The listing goes on, or starts afresh for what was lifted here; a
      // fresh listing must not meet the emptied directories still waiting
      // under their names.
      if (!top.rest) {
        top.relist = false;
        if (auto settled = settle(walk, 0); !settled) return settled;
      }
      if (auto listed = list_batch(walk.stack.back(), how); !listed) return stop(std::move(listed).error());
      continue;
    }
    if (auto left = leave(walk); !left) return stop(std::move(left).error());
  }
  return {};
}

TreeResult<void> remove_emptied_dir(const DirFd& parent, std::string_view name, const DirFd& dir,
                                    std::string_view path, EmptiedDir first) {
  const std::string shown(path);
  if (first.sync) {
    if (auto synced = dir.sync(); !synced) return failed(TreeStep::Sync, shown, std::move(synced).error());
  }
  if (first.check_empty) {
    auto names = dir.list_names_bounded(0);
    if (!names) return failed(TreeStep::List, shown, std::move(names).error());
    if (!names->empty()) return changed(TreeStep::List, shown);
  }
  if (auto same = names_held_dir(parent, name, dir, TreeStep::Reverify, shown); !same) return same;
  if (auto removed = parent.unlink_dir(name); !removed)
    return failed(TreeStep::RemoveDir, shown, std::move(removed).error());
  return {};
}

IoResult<void> remove_tree(const DirFd& parent, std::string_view name) {
  auto target = open_tree_target(parent, name, name, false);
  if (!target) return std::unexpected(std::move(target).error().error);
  if (!target->dir) return parent.unlink_file(name);
  if (auto emptied = empty_tree(*target->dir, name, TreeRemoval{}); !emptied)
    return std::unexpected(std::move(emptied).error().error);
  return parent.unlink_dir(name);
}

}  // namespace quorl::unix_fs
