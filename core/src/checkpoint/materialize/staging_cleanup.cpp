#include "checkpoint/materialize/staging_cleanup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/materialize/staging.hpp"
#include "object/object.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

namespace {

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `parent` is still the directory whose status is `status`.
bool names_directory(const unix_fs::DirFd& parent, std::string_view name, const struct stat& status) {
  auto entry = parent.lstat(name);
  return entry && S_ISDIR(entry->st_mode) && same_identity(*entry, status);
}

// How ownership of an entry is proved: by a log of identities, or by the
// shape of the Tree that was being written.
struct Ownership {
  const CreatedEntries* created = nullptr;
  const repository::Repository* repo = nullptr;
};

// One directory whose own entries are being removed. `names` are the
// candidates: every listed name (identity), or the Tree's names (shape),
// with the Tree's entries alongside.
struct RemovalFrame {
  unix_fs::DirFd dir;
  struct stat status;
  std::string name;
  std::vector<std::string> names;
  std::vector<object::TreeEntry> tree;
  std::size_t next = 0;
};

RemovalFrame open_frame(const Ownership& ownership, unix_fs::DirFd dir, const struct stat& status, std::string name,
                        const std::optional<id::ObjectId>& tree_id) {
  RemovalFrame frame{std::move(dir), status, std::move(name), {}, {}, 0};
  if (ownership.created != nullptr) {
    if (auto names = frame.dir.list_names_bounded(std::numeric_limits<std::size_t>::max()))
      frame.names = std::move(*names);
    return frame;
  }
  // An unreadable Tree leaves the directory and everything in it.
  auto object = ownership.repo->objects.read(*tree_id);
  if (!object || object->get<object::Tree>() == nullptr) return frame;
  frame.tree = object->get<object::Tree>()->entries();
  for (const object::TreeEntry& entry : frame.tree) frame.names.push_back(entry.name());
  return frame;
}

// A mode that materialisation gives an entry of this kind, at some step.
bool materialized_shape(const object::TreeEntry& entry, const struct stat& status) {
  const mode_t bits = status.st_mode & 07777;
  switch (entry.kind()) {
    case object::EntryKind::File:
      return S_ISREG(status.st_mode) &&
             (bits == kCreatedFileMode || bits == kPlainFileMode || bits == kExecutableFileMode);
    case object::EntryKind::Directory:
      return S_ISDIR(status.st_mode) && (bits == kCreatedDirectoryMode || bits == kDirectoryMode);
    case object::EntryKind::Symlink:
      return S_ISLNK(status.st_mode);
  }
  return false;
}

bool owns(const Ownership& ownership, const RemovalFrame& frame, std::size_t index, const struct stat& status) {
  if (ownership.created != nullptr) return ownership.created->contains(status);
  return materialized_shape(frame.tree[index], status);
}

// Removes the owned entries below `dir` (named `name` in `parent`), depth
// first, then `dir` itself when it is empty and still bears that name.
bool remove_directory_tree(const Ownership& ownership, const unix_fs::DirFd& parent, std::string_view name,
                           const unix_fs::DirFd& dir, const std::optional<id::ObjectId>& tree_id) {
  auto status = dir.stat();
  if (!status || !names_directory(parent, name, *status)) return false;
  std::vector<RemovalFrame> stack;
  stack.push_back(open_frame(ownership, dir, *status, std::string(name), tree_id));
  bool removed = false;
  while (!stack.empty()) {
    RemovalFrame& frame = stack.back();
    if (frame.next < frame.names.size()) {
      const std::size_t index = frame.next++;
      const std::string& child = frame.names[index];
      auto child_status = frame.dir.lstat(child);
      if (!child_status || !owns(ownership, frame, index, *child_status)) continue;
      if (!S_ISDIR(child_status->st_mode)) {
        (void)frame.dir.unlink_file(child);
        continue;
      }
      auto sub = frame.dir.open_dir(child);
      if (!sub) continue;
      auto sub_status = sub->stat();
      if (!sub_status || !same_identity(*sub_status, *child_status)) continue;
      std::optional<id::ObjectId> subtree;
      if (ownership.created == nullptr) subtree = frame.tree[index].object();
      RemovalFrame next = open_frame(ownership, std::move(*sub), *sub_status, child, subtree);
      stack.push_back(std::move(next));  // `frame` is not used past this point
      continue;
    }
    const RemovalFrame done = std::move(stack.back());
    stack.pop_back();
    const unix_fs::DirFd& holder = stack.empty() ? parent : stack.back().dir;
    // A directory that still holds something not proved ours stays (ENOTEMPTY).
    const bool gone = names_directory(holder, done.name, done.status) && holder.unlink_dir(done.name).has_value();
    if (stack.empty()) removed = gone;
  }
  return removed;
}

// `<pid>-<16 hex>` after the operation's prefix: a name this operation's
// prepare step could have made, and no other.
bool is_prepare_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || name[0] == '0') return false;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view random = name.substr(dash + 1);
  auto all_of = [](std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
  };
  return all_of(pid, "0123456789") && random.size() == 16 && all_of(random, "0123456789abcdef");
}

// Removes the materialised directory `name` of `parent` by the shape of
// `root_tree_id`; with `unless_held`, only when no call holds its lock.
bool remove_by_shape(const repository::Repository& repo, const unix_fs::DirFd& parent, std::string_view name,
                     const id::ObjectId& root_tree_id, bool unless_held) {
  auto dir = parent.open_dir(name);
  if (!dir) return false;
  auto status = dir->stat();
  const mode_t bits = status ? status->st_mode & 07777 : 0;
  if (!status || (bits != kPrepareDirectoryMode && bits != kDirectoryMode) || !names_directory(parent, name, *status))
    return false;
  // The call that builds a prepare directory holds its lock until it is
  // done with it; a crashed call holds nothing. The lock taken here keeps
  // a second cleaner away while this one removes.
  if (unless_held) {
    auto locked = dir->try_lock_exclusive();
    if (!locked || !*locked) return false;
  }
  return remove_directory_tree(Ownership{.repo = &repo}, parent, name, *dir, root_tree_id);
}

}  // namespace

bool remove_created_directory(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                              const CreatedEntries& created) {
  const bool removed = remove_directory_tree(Ownership{.created = &created}, parent, name, dir, std::nullopt);
  if (removed) (void)parent.sync();
  return removed;
}

void remove_abandoned_prepare_directories(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                          const local_operation::LocalOperationId& operation_id,
                                          const id::ObjectId& root_tree_id) {
  const std::string prefix = prepare_name_prefix(operation_id);
  std::vector<std::string> candidates;
  auto reader = parent.entries();
  if (!reader) return;
  for (;;) {
    auto name = reader->next();
    if (!name || !*name) break;
    if (is_prepare_name(**name, prefix)) candidates.push_back(std::move(**name));
  }
  bool removed = false;
  for (const std::string& name : candidates) removed |= remove_by_shape(repo, parent, name, root_tree_id, true);
  if (removed) (void)parent.sync();
}

void remove_redundant_stage(const repository::Repository& repo, const unix_fs::DirFd& parent,
                            std::string_view stage_name, const id::ObjectId& root_tree_id) {
  if (remove_by_shape(repo, parent, stage_name, root_tree_id, false)) (void)parent.sync();
}

}  // namespace quorl::checkpoint
