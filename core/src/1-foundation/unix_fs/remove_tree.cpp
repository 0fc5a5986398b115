#include "unix_fs/remove_tree.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quorl::unix_fs {

namespace {

// Names taken from a directory per listing: what is listed is removed
// before the next listing, so a directory of any width goes in bounded
// memory.
constexpr std::size_t kListBatch = 1024;

IoResult<void> remove_entry(const DirFd& parent, std::string_view name, std::size_t depth);

// Empties `dir`, which lies `depth` levels below the named entry.
IoResult<void> empty_directory(const DirFd& dir, std::size_t depth) {
  for (;;) {
    auto entries = dir.list_entries_bounded(kListBatch);
    if (!entries) return std::unexpected(std::move(entries).error());
    if (entries->empty()) return {};
    for (const DirEntry& entry : *entries) {
      if (auto removed = remove_entry(dir, entry.name, depth + 1); !removed) return removed;
    }
  }
}

IoResult<void> remove_entry(const DirFd& parent, std::string_view name, std::size_t depth) {
  auto status = parent.lstat(name);
  if (!status) return std::unexpected(std::move(status).error());
  if (!S_ISDIR(status->st_mode)) return parent.unlink_file(name);
  if (depth >= kRemoveTreeDepthLimit) return std::unexpected(error::OsError::from_errno(ELOOP));
  {
    auto dir = parent.open_dir(name);
    if (!dir) return std::unexpected(std::move(dir).error());
    if (auto emptied = empty_directory(*dir, depth); !emptied) return emptied;
  }
  return parent.unlink_dir(name);
}

}  // namespace

IoResult<void> remove_tree(const DirFd& parent, std::string_view name) { return remove_entry(parent, name, 0); }

}  // namespace quorl::unix_fs
