#include "checkpoint/materialize/staging_cleanup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/materialize/staging.hpp"
#include "error/error.hpp"
#include "object/object.hpp"
#include "repository/repository.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/remove_tree.hpp"

namespace quorl::checkpoint {

namespace {

using unix_fs::EntryId;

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

// Removes the owned entries below `dir`, depth first, and every directory
// below it that this leaves empty and that still bears its name. `dir`
// itself stays for the caller to remove.
void empty_directory_tree(const Ownership& ownership, const unix_fs::DirFd& dir,
                          const std::optional<id::ObjectId>& tree_id) {
  auto status = dir.stat();
  if (!status) return;
  std::vector<RemovalFrame> stack;
  stack.push_back(open_frame(ownership, dir, *status, std::string(), tree_id));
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
      if (!sub_status || EntryId::of(*sub_status) != EntryId::of(*child_status)) continue;
      std::optional<id::ObjectId> subtree;
      if (ownership.created == nullptr) subtree = frame.tree[index].object();
      RemovalFrame next = open_frame(ownership, std::move(*sub), *sub_status, child, subtree);
      stack.push_back(std::move(next));  // `frame` is not used past this point
      continue;
    }
    const RemovalFrame done = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) break;
    const unix_fs::DirFd& holder = stack.back().dir;
    // A directory that still holds something not proved ours stays (ENOTEMPTY),
    // and so does one whose name no longer denotes it.
    (void)unix_fs::remove_emptied_dir(holder, done.name, done.dir, done.name, {});
  }
}

// Removal here is best effort: whatever fails stays, as a crash would leave it.
const unix_fs::StepErrors kIgnored = [](const unix_fs::StepError& failed) {
  return error::Error::io("remove materialization staging directory", std::string(), failed.error);
};

// What a materialised directory holds by the shape of `root_tree_id`, when
// its own mode is one materialisation gives a root.
unix_fs::EmptyDirectory by_shape(const repository::Repository& repo, const id::ObjectId& root_tree_id) {
  return [&repo, root_tree_id](const unix_fs::DirFd& dir) -> Result<void> {
    auto status = dir.stat();
    const mode_t bits = status ? status->st_mode & 07777 : 0;
    if (!status || (bits != kPrepareDirectoryMode && bits != kDirectoryMode))
      return fail(error::Error::invalid_path(std::string(), "not a materialized directory"));
    empty_directory_tree(Ownership{.repo = &repo}, dir, root_tree_id);
    return ok();
  };
}

}  // namespace

bool remove_created_directory(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                              const CreatedEntries& created) {
  auto removed = unix_fs::remove_private_dir(
      parent, name, dir,
      [&created](const unix_fs::DirFd& held) -> Result<void> {
        empty_directory_tree(Ownership{.created = &created}, held, std::nullopt);
        return ok();
      },
      kIgnored);
  if (!removed || *removed != unix_fs::Removal::Removed) return false;
  (void)parent.sync();
  return true;
}

void remove_abandoned_prepare_directories(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                          const local_operation::LocalOperationId& operation_id,
                                          const id::ObjectId& root_tree_id) {
  (void)unix_fs::reclaim_abandoned(parent, prepare_name_prefix(operation_id), unix_fs::PrivateKind::Directory,
                                   by_shape(repo, root_tree_id));
}

void remove_redundant_stage(const repository::Repository& repo, const unix_fs::DirFd& parent,
                            std::string_view stage_name, const id::ObjectId& root_tree_id) {
  auto dir = parent.open_dir(stage_name);
  if (!dir) return;
  auto removed = unix_fs::remove_private_dir(parent, stage_name, *dir, by_shape(repo, root_tree_id), kIgnored);
  if (removed && *removed == unix_fs::Removal::Removed) (void)parent.sync();
}

}  // namespace quorl::checkpoint
