// Materialisation: a stored Tree written back into the file system.
//
// Every regular file, directory and symbolic link of a Tree is created
// beneath an empty directory handle the caller has just made. Nothing is ever
// replaced or removed here: every name is created exclusively, so an existing
// name is an error, never overwritten. Modes are exact and read back, whatever
// the process's file-creation mask:
//
//   regular file     created 0600, set to 0644 (0755 when executable) once
//                    written
//   directory        created 0700, set to 0755 once its content is complete
//   symbolic link    no mode; its target is read back and compared
//   first directory  the caller's: it sets the mode and syncs it last
//
// Every finished directory is listed and compared with its Tree, which
// catches a file system that folds or renormalises names and anything added
// meanwhile.
//
// Durability: on success everything written is durable, one of two ways.
// Where the file system is one of the usual local ones
// (DirFd::sync_filesystem_is_reliable), no entry is synced as it is
// written: written files and completed directories are held, a few hundred
// at most, and synced together on a few threads, where one journal commit
// serves many of them, while the walk goes on writing the next few hundred;
// the last are synced after the whole tree is written, before success is
// answered. A failed sync is reported, as the flush of
// the tree, only once the walk itself has succeeded. Elsewhere each file is
// synced before it is closed and each directory after its whole content,
// children before parents. Either way no sync waits for anything but this
// walk's own writes. A lone restored file is always synced itself. Nothing
// relies on any of it before success is answered: the callers write into
// directories that they publish, or hand on, only after success (the keyed
// command's prepare directories are removed or ignored); the first
// directory's own entries are the caller's to sync.
//
// Reading runs ahead on the thread pool: several threads read and verify
// the Blobs of the coming entries while one thread at a time makes the
// changes, in walk order. So every change to the file system, and the
// failure reported, are those of the same walk on one thread; a Blob read by
// a helper that the walk never reaches is only read.
//
// One forward pass: a failure stops at once and leaves whatever was created
// in place (a file at 0600, perhaps partly written; directories at 0700).
// The callers write into directories they created for the purpose and own the
// clean-up; a caller that passes a CreatedEntries log learns the identity of
// every entry that this pass created, so that it can remove exactly those.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint::stat_cache {
class Gathering;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// Every entry a materialisation created, by device, inode and status-change
// time, so that a clean-up after a failure removes those and nothing else.
// Each entry is recorded after the last change materialisation makes to it,
// so the change time tells it from an entry that later took its name, even
// one that reused its inode. The records come from the status reads that
// materialisation makes anyway (mode and link read-back), and on the failure
// path from the handles still open.
class CreatedEntries {
 public:
  void add(const struct stat& status);
  // True when `status` is an entry recorded here, unchanged since.
  bool contains(const struct stat& status) const;

 private:
  using Key = std::tuple<dev_t, ino_t, time_t, long>;
  static Key key(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
  }

  mutable std::vector<Key> keys_;
  mutable bool sorted_ = false;
};

// Writes the entries of Tree `tree_id` into the empty directory `dir`
// (shown as `display_path`) at `depth` (0 for every caller; 1,024 levels
// below it at most) and makes them durable. The first directory's names are
// compared with the Tree, but its mode and sync are left to the caller.
Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth);
// As above; every entry created is recorded in `created`, on success and on
// failure alike.
Result<void> materialize_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                              const unix_fs::DirFd& dir, std::string_view display_path, std::uint64_t depth,
                              CreatedEntries& created);

// Fills the empty Workspace root `root` with the Checkpoint (inspected
// first), then sets the root to 0755 and syncs it. The counts come from the
// inspection. With `gathered`, every regular file written is added to it
// with the status read once its mode was set (no later step of this walk
// changes it), and its gathering time is taken once the last was written.
Result<MaterializeStats> materialize_checkpoint_into_directory(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint_id,
                                                               const unix_fs::DirFd& root,
                                                               std::string_view display_path,
                                                               stat_cache::Gathering* gathered = nullptr);

// Writes one entry of a Checkpoint (a file, a link or a whole subtree) into
// `parent` under `name`, which need not be the entry's own name; then syncs
// `parent`. With `gathered`, every regular file written below a directory
// entry is added to it with the status read once its mode was set, its path
// the one it will have in its root once the entry stands at `gathered_as`
// there (a repository path); moving the directory keeps those statuses. A
// lone file is not gathered: moving it into place changes its status.
Result<void> materialize_checkpoint_entry_as(const repository::Repository& repo, const object::TreeEntry& entry,
                                             const unix_fs::DirFd& parent, std::string_view parent_display_path,
                                             std::string_view name, stat_cache::Gathering* gathered = nullptr,
                                             std::string_view gathered_as = {});

// fchmod to `mode`, then reads the mode back through the descriptor.
Result<void> set_file_mode(const unix_fs::File& file, std::string_view display_path, std::uint32_t mode);
Result<void> set_directory_mode(const unix_fs::DirFd& dir, std::string_view display_path, std::uint32_t mode);
// Creates the link with exactly `target` (a valid link target) and reads it back.
Result<void> create_symlink(const unix_fs::DirFd& dir, std::string_view name, std::string_view target,
                            std::string_view display_path);

}  // namespace quorl::checkpoint
