/*
 * Writes stored Trees out as files, directories and symbolic links below an open directory handle,
 * and restores single entries through the same helpers. A whole Tree goes through
 * materialize_tree_logged to walk, which works on a stack of open directories owned by its caller,
 * so that a failed run can still log the unfinished ones. Modes, link targets and directory names
 * are read back, and a difference fails the call. An optional CreatedEntries log collects the
 * identities by which a later cleanup recognises what was written. The starting directory's own
 * mode and sync are left to the caller of materialize_tree.
 */
#include "checkpoint/materialize/materialize.hpp"

#include <algorithm>
#include <limits>

#include "base/text_format.hpp"
#include "checkpoint/materialize/destination.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;
using object::EntryKind;

// The action texts of one file write: a materialised tree and a restored
// entry name their steps differently.
struct FileActions {
  std::string_view write;
  std::string_view sync;
};
constexpr FileActions kMaterializedFile{"write materialized file", "sync materialized file"};
constexpr FileActions kRestoredFile{"write restored file", "sync restored file"};

// How a walk makes what it writes durable: entry by entry, or all at once by
// one flush of the file system when that flush can be trusted with it.
enum class Durability : bool { EachEntry, OneFlush };

// set_file_mode, answering the status it read back.
Result<struct stat> set_file_mode_status(const unix_fs::File& file, std::string_view path, std::uint32_t mode) {
  // A chmod that succeeds is not taken as proof: the status is read back through the same handle
  // and compared, since a file system may accept a mode and store another.
  if (auto r = unix_fs::DirFd::set_file_mode(file, mode); !r)
    return fail(Error::io("set materialized file mode", std::string(path), std::move(r).error()));
  auto status = file.stat();
  if (!status) return fail(Error::io("verify materialized file mode", std::string(path), std::move(status).error()));
  // Only the nine permission bits are compared, so `mode` must carry no others. A request for 0644
  // that reads back as 0755 fails with both values in the message.
  const std::uint32_t stored = status->st_mode & 0777;
  if (!S_ISREG(status->st_mode) || stored != mode)
    return fail(Error::invalid_path(std::string(path), format("destination filesystem stored mode {}, expected {}",
                                                              octal_mode(stored), octal_mode(mode))));
  return *status;
}

Result<struct stat> set_directory_mode_status(const unix_fs::DirFd& dir, std::string_view path, std::uint32_t mode) {
  if (auto r = dir.set_mode(mode & ~static_cast<std::uint32_t>(S_IFMT)); !r)
    return fail(Error::io("set materialized directory mode", std::string(path), std::move(r).error()));
  auto status = dir.stat();
  if (!status)
    return fail(Error::io("verify materialized directory mode", std::string(path), std::move(status).error()));
  // Bits above 0777 are masked out of the comparison: a directory that reads back as 02755 still
  // passes for 0755.
  if (!S_ISDIR(status->st_mode) || (status->st_mode & 0777) != mode)
    return fail(Error::invalid_path(
        std::string(path), format("destination filesystem did not preserve directory mode {}", octal_mode(mode))));
  return *status;
}

// create_symlink, answering the status of the link it read back.
Result<struct stat> create_symlink_status(const unix_fs::DirFd& dir, std::string_view name, std::string_view target,
                                          std::string_view path) {
  // Checked before anything is created, so a refused target leaves no link behind.
  QUORL_CHECK(validate_symlink_target(target));
  if (auto r = dir.create_symlink(target, name); !r)
    return fail(map_materialize_create_error(path, std::move(r).error()));
  auto status = dir.lstat(name);
  if (!status)
    return fail(Error::io("inspect materialized symbolic link", std::string(path), std::move(status).error()));
  // lstat and read_link both look at the link itself and do not follow it, so a target that does
  // not exist is no error here.
  auto stored = dir.read_link(name);
  if (!stored)
    return fail(Error::io("verify materialized symbolic link", std::string(path), std::move(stored).error()));
  if (!S_ISLNK(status->st_mode) || *stored != target)
    return fail(Error::invalid_path(std::string(path), "destination filesystem changed symbolic link target bytes"));
  return *status;
}

// Writes a freshly created file and sets its final mode; syncs it too
// unless a flush of the whole tree follows.
Result<struct stat> fill_file(unix_fs::File& file, std::string_view bytes, bool executable, std::string_view path,
                              const FileActions& actions, Durability durability) {
  // Order matters: bytes, then mode, then sync. The sync comes last so that it covers the final
  // mode as well as the contents.
  if (auto r = file.write_all(bytes); !r)
    return fail(Error::io(actions.write, std::string(path), std::move(r).error()));
  const struct stat status = QUORL_TRY(set_file_mode_status(file, path, file_mode(executable)));
  if (durability == Durability::EachEntry) {
    if (auto r = file.sync(); !r) return fail(Error::io(actions.sync, std::string(path), std::move(r).error()));
  }
  return status;
}

// Creates `name` in `dir` as the file entry `entry`. Nothing is created when
// the Blob cannot be read.
Result<void> write_file(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                        const object::TreeEntry& entry, std::string_view path, const FileActions& actions,
                        Durability durability, CreatedEntries* created) {
  const std::string bytes = QUORL_TRY(read_blob(repo.objects, entry.object()));
  // The file starts with kCreatedFileMode and gets its final mode in fill_file, once its bytes are
  // written.
  auto file = dir.create_file(name, kCreatedFileMode);
  if (!file) return fail(map_materialize_create_error(path, std::move(file).error()));
  auto filled = fill_file(*file, bytes, entry.executable(), path, actions, durability);
  // The file exists from here on, even if filling it failed. The log then takes the status from
  // the open handle, so that a cleanup can still recognise a half-written file.
  if (created != nullptr) {
    if (filled) {
      created->add(*filled);
    } else if (auto status = file->stat()) {
      created->add(*status);
    }
  }
  if (!filled) return fail(std::move(filled).error());
  return ok();
}

Result<void> write_symlink(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                           const object::TreeEntry& entry, std::string_view path, CreatedEntries* created) {
  // The Blob's bytes are the link target. They are read before the link is made, so an unreadable
  // Blob creates nothing.
  const std::string target = QUORL_TRY(read_blob(repo.objects, entry.object()));
  const struct stat status = QUORL_TRY(create_symlink_status(dir, name, target, path));
  if (created != nullptr) created->add(status);
  return ok();
}

// One directory being written.
struct MaterializeFrame {
  unix_fs::DirFd dir;
  std::string display_path;
  StoredTree tree;
  std::uint64_t depth = 0;
  // Both cursors run over the same entry list, each skipping what the other pass handles.
  std::size_t first_pass = 0;   // next file or directory
  std::size_t second_pass = 0;  // next symbolic link
};

Result<MaterializeFrame> make_frame(const repository::Repository& repo, unix_fs::DirFd dir, std::string display_path,
                                    const id::ObjectId& tree_id, std::uint64_t depth) {
  // The limit is inclusive: a frame at exactly kMaxTreeDepth is still written. The check comes
  // before the Tree is read.
  if (depth > kMaxTreeDepth) return fail(tree_depth_exceeded());
  StoredTree tree = QUORL_TRY(read_tree(repo, tree_id));
  return MaterializeFrame{std::move(dir), std::move(display_path), std::move(tree), depth, 0, 0};
}

// The complete directory holds exactly the Tree's names, byte for byte.
Result<void> verify_materialized_names(const MaterializeFrame& frame) {
  // One name more than the Tree holds is enough to know it differs.
  auto names = frame.dir.list_names_bounded(frame.tree.entries().size());
  if (!names)
    return fail(Error::io("verify materialized directory entries", frame.display_path, std::move(names).error()));
  // The four-iterator form of std::equal also compares lengths, so a missing or an extra name
  // fails. Names are matched position by position, which relies on the listing and the Tree having
  // the same order.
  const bool same = std::equal(names->begin(), names->end(), frame.tree.entries().begin(), frame.tree.entries().end(),
                               [](const std::string& name, const object::TreeEntry& e) { return name == e.name(); });
  if (!same)
    return fail(Error::invalid_path(frame.display_path, "destination filesystem did not preserve entry names exactly"));
  return ok();
}

// The next symbolic link (`links`) or other entry from `cursor` on; the
// cursor moves past it.
const object::TreeEntry* next_entry(const MaterializeFrame& frame, std::size_t& cursor, bool links) {
  // With entries a (file), b (link), c (directory), the first pass returns a, then skips b and
  // returns c, then answers null. The second pass has its own cursor and returns b alone.
  while (cursor < frame.tree.entries().size()) {
    const object::TreeEntry& entry = frame.tree.entries()[cursor++];
    if ((entry.kind() == EntryKind::Symlink) == links) return &entry;
  }
  return nullptr;
}

// Depth first, without recursion. A subdirectory is pushed and finished before its parent's frame
// resumes, so a directory's links are written only after its files and whole subtrees. On failure
// the unfinished frames stay on `stack` for the caller to log.
Result<void> walk(const repository::Repository& repo, std::vector<MaterializeFrame>& stack, Durability durability,
                  CreatedEntries* created) {
  std::string path;  // the current entry's display path, reused
  while (!stack.empty()) {
    MaterializeFrame& frame = stack.back();
    if (const object::TreeEntry* entry = next_entry(frame, frame.first_pass, false)) {
      unix_fs::join_path_into(path, frame.display_path, entry->name());
      if (entry->kind() == EntryKind::File) {
        QUORL_CHECK(write_file(repo, frame.dir, entry->name(), *entry, path, kMaterializedFile, durability, created));
        continue;
      }
      auto sub = frame.dir.create_dir(entry->name(), kCreatedDirectoryMode);
      if (!sub) return fail(map_materialize_create_error(path, std::move(sub).error()));
      // `*sub` is passed as a copy, so the handle is still usable below if the frame cannot be
      // made.
      auto next = make_frame(repo, *sub, path, entry->object(), frame.depth + 1);
      if (!next) {
        // The new directory exists but is not on the stack yet, so the caller's pass over
        // unfinished frames would miss it. It has to be logged here.
        if (created != nullptr)
          if (auto status = sub->stat()) created->add(*status);
        return fail(std::move(next).error());
      }
      stack.push_back(std::move(*next));  // `frame` is not used past this point
      continue;
    }
    if (const object::TreeEntry* entry = next_entry(frame, frame.second_pass, true)) {
      unix_fs::join_path_into(path, frame.display_path, entry->name());
      QUORL_CHECK(write_symlink(repo, frame.dir, entry->name(), *entry, path, created));
      continue;
    }
    // Both passes are done, so the listing must now match the Tree. Checking earlier would report
    // names still to be written.
    QUORL_CHECK(verify_materialized_names(frame));
    // The bottom frame is the directory the caller handed in; its mode and sync are the caller's
    // to set.
    if (stack.size() > 1) {
      const struct stat status = QUORL_TRY(set_directory_mode_status(frame.dir, frame.display_path, kDirectoryMode));
      if (created != nullptr) created->add(status);
      // By now the entries below have been synced one by one, and this sync adds the directory's
      // own names and mode.
      if (durability == Durability::EachEntry) {
        if (auto r = frame.dir.sync(); !r)
          return fail(Error::io("sync materialized directory", frame.display_path, std::move(r).error()));
      }
    }
    stack.pop_back();
  }
  return ok();
}

Result<void> materialize_tree_logged(const repository::Repository& repo, const id::ObjectId& tree_id,
                                     const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth,
                                     CreatedEntries* created) {
  // Decided once for the whole walk, by asking the file system that holds the starting directory.
  const Durability durability = dir.sync_filesystem_is_reliable() ? Durability::OneFlush : Durability::EachEntry;
  std::vector<MaterializeFrame> stack;
  stack.push_back(QUORL_TRY(make_frame(repo, dir, std::string(display_path), tree_id, depth)));
  // `stack` is declared out here so that it outlives a failed walk. Its frames hold the handles
  // that the loop below takes statuses from.
  auto walked = walk(repo, stack, durability, created);
  if (!walked) {
    if (created != nullptr) {
      // Directories still being written were created by this pass (all but
      // the caller's first one); their handles are still open.
      for (std::size_t i = 1; i < stack.size(); ++i)
        if (auto status = stack[i].dir.stat()) created->add(*status);
    }
    return walked;
  }
  // Every entry is written; only now is any of it durable.
  if (durability == Durability::OneFlush) {
    if (auto r = dir.sync_filesystem(); !r)
      return fail(Error::io("flush materialized tree", std::string(display_path), std::move(r).error()));
  }
  return ok();
}

}  // namespace

// Appending only marks the log unsorted, which keeps adding cheap while a tree is written.
void CreatedEntries::add(const struct stat& status) {
  keys_.push_back(key(status));
  sorted_ = false;
}

// Sorts on the first lookup after an add; further lookups go straight to the binary search. Though
// const, the call may reorder keys_, so lookups from several threads need outside locking. An
// empty log contains nothing.
bool CreatedEntries::contains(const struct stat& status) const {
  if (!sorted_) {
    std::sort(keys_.begin(), keys_.end());
    sorted_ = true;
  }
  return std::binary_search(keys_.begin(), keys_.end(), key(status));
}

Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth) {
  return materialize_tree_logged(repo, tree_id, dir, display_path, depth, nullptr);
}

// `created` is filled on failure too, so the caller can remove a partial tree with it.
Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth,
                              CreatedEntries& created) {
  return materialize_tree_logged(repo, tree_id, dir, display_path, depth, &created);
}

Result<MaterializeStats> materialize_checkpoint_into_directory(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint_id,
                                                               const unix_fs::DirFd& root,
                                                               std::string_view display_path) {
  // Inspected before the root is touched, so a checkpoint that fails inspection writes nothing.
  // The stats returned at the end come from here and are not counted during the write.
  const CheckpointInspection inspection = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  const std::string shown(display_path);
  // Any one name is enough to refuse the root.
  auto names = root.list_names_bounded(0);
  if (!names) return fail(Error::io("inspect empty Workspace root", shown, std::move(names).error()));
  if (!names->empty()) return fail(Error::invalid_path(shown, "Workspace root must be empty before materialization"));
  QUORL_CHECK(materialize_tree(repo, inspection.root_tree_id, root, display_path, 0));
  // materialize_tree leaves the root itself alone, so its mode is set here, once the contents are
  // complete, and the sync follows to cover that mode.
  QUORL_CHECK(set_directory_mode(root, display_path, kDirectoryMode));
  if (auto r = root.sync(); !r) return fail(Error::io("sync Workspace root", shown, std::move(r).error()));
  return inspection.stats;
}

Result<void> materialize_checkpoint_entry_as(const repository::Repository& repo, const object::TreeEntry& entry,
                                             const unix_fs::DirFd& parent, std::string_view parent_display_path,
                                             std::string_view name) {
  // `name` is the caller's choice and need not equal entry.name(), so it is validated on its own
  // before it is used in a path.
  QUORL_CHECK(object::validate_name(name));
  std::string path;
  unix_fs::join_path_into(path, parent_display_path, name);
  switch (entry.kind()) {
    case EntryKind::File:
      // One file: its own sync is the cheapest way to make it durable.
      QUORL_CHECK(write_file(repo, parent, name, entry, path, kRestoredFile, Durability::EachEntry, nullptr));
      break;
    case EntryKind::Directory: {
      auto dir = parent.create_dir(name, kCreatedDirectoryMode);
      if (!dir) return fail(map_materialize_create_error(path, std::move(dir).error()));
      // The depth limit counts from the restored directory.
      QUORL_CHECK(materialize_tree(repo, entry.object(), *dir, path, 0));
      // This directory was the bottom frame of the walk above, which skips that frame's mode and
      // sync.
      QUORL_CHECK(set_directory_mode(*dir, path, kDirectoryMode));
      if (auto r = dir->sync(); !r) return fail(Error::io("sync restored directory", path, std::move(r).error()));
      break;
    }
    case EntryKind::Symlink:
      QUORL_CHECK(write_symlink(repo, parent, name, entry, path, nullptr));
      break;
  }
  // Syncing the entry does not make its name durable; that is recorded in the parent, so the
  // parent is synced last, for all three kinds.
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync restored entry parent", std::string(parent_display_path), std::move(r).error()));
  return ok();
}

// Drops the status, but success still means that the mode was read back and matched.
Result<void> set_file_mode(const unix_fs::File& file, std::string_view display_path, std::uint32_t mode) {
  QUORL_CHECK(set_file_mode_status(file, display_path, mode));
  return ok();
}

Result<void> set_directory_mode(const unix_fs::DirFd& dir, std::string_view display_path, std::uint32_t mode) {
  QUORL_CHECK(set_directory_mode_status(dir, display_path, mode));
  return ok();
}

// Has the same checks as a link written by the walk: the target is validated first and compared
// byte for byte afterwards.
Result<void> create_symlink(const unix_fs::DirFd& dir, std::string_view name, std::string_view target,
                            std::string_view display_path) {
  QUORL_CHECK(create_symlink_status(dir, name, target, display_path));
  return ok();
}

}  // namespace quorl::checkpoint
