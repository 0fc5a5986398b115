/*
 * Adds up the disk use of one Workspace container with a depth-first walk that keeps its own
 * stack. measure_workspace_size starts a Measure on the container's handle; run counts the
 * container, then takes waiting directories off the stack until it is empty. For each directory,
 * walk lists the names, passes every inspection to account_retention_stat, pushes subdirectories
 * and checks other entries again on the spot. The sums leave only when the whole walk has
 * succeeded.
 */
#include "workspace/size/size.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// 2^55 blocks of 512 bytes are 2^64 bytes, one more than 64 bits hold, so any smaller count can be
// multiplied without wrapping.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 55;

// Same identity, mode, size and both times, and for a directory the same
// allocated blocks too.
bool same_directory_status(const struct stat& a, const struct stat& b) {
  return unix_fs::same_status(a, b) && a.st_blocks == b.st_blocks;
}

// A directory waiting for its turn. Its handle is opened only then, from
// its parent's handle, which the frame keeps: a directory with many
// subdirectories costs one descriptor, not one per subdirectory, and at
// most one parent per level is held open.
struct Frame {
  std::optional<unix_fs::DirFd> parent;  // none for the container itself
  std::string name;                      // in `parent`
  std::string path;
  std::uint64_t depth = 0;
  struct stat listed {};  // the inspection by name (or of the container's handle)
};

// Sums, counted inodes and stack are not reset, so one instance serves one run.
class Measure {
 public:
  // Touches the byte sums but not filesystem_entries, because the container's own bytes count
  // while the container is not an entry.
  Result<void> count(const struct stat& status) {
    return account_retention_stat(status, counted_, size_.apparent_bytes, size_.allocated_bytes,
                                  size_.hardlinks_deduplicated);
  }

  // The frame's directory opened (unless it is the container, already
  // open) and proved to be the one listed in its parent, then walked.
  Result<void> walk(Frame frame, const unix_fs::DirFd* open) {
    // Checked before opening: a directory at depth 1023 is walked, one at 1024 is refused even if
    // empty, and reported as 1025 against 1024.
    if (frame.depth >= kMaxRetentionFilesystemDepth)
      return fail(Error::query_limit_exceeded("workspace_retention_filesystem_depth", frame.depth + 1,
                                              kMaxRetentionFilesystemDepth));
    std::optional<unix_fs::DirFd> opened;
    struct stat inspected = frame.listed;
    if (open == nullptr) {
      auto dir = frame.parent->open_dir_no_xdev(frame.name);
      if (!dir) return fail(Error::io("open Workspace directory", frame.path, dir.error()));
      auto status = dir->stat();
      if (!status) return fail(Error::io("inspect Workspace directory", frame.path, status.error()));
      // Whole sibling subtrees may have been walked since the parent was listed, so the name could
      // lead to another directory by now.
      if (!same_directory_status(*status, frame.listed)) return fail(Error::source_changed(frame.path));
      inspected = *status;
      opened = std::move(*dir);
      open = &*opened;
    }
    // Dropped before the listing, so this frame no longer keeps the parent's descriptor open while
    // its own directory is read.
    frame.parent.reset();

    // Cannot wrap, since the loop below stops at the limit. With 999,990 entries counted, room is
    // 10.
    const std::uint64_t room = kMaxRetentionFilesystemEntries - size_.filesystem_entries;
    auto names = open->list_names_bounded(room);
    if (!names) return fail(Error::io("enumerate Workspace container", frame.path, names.error()));
    for (std::string& name : *names) {
      if (size_.filesystem_entries == kMaxRetentionFilesystemEntries)
        return fail(Error::query_limit_exceeded("workspace_retention_filesystem_entries",
                                                kMaxRetentionFilesystemEntries + 1, kMaxRetentionFilesystemEntries));
      std::string path = unix_fs::join_path(frame.path, name);
      auto status = open->lstat(name);
      if (!status) return fail(Error::io("inspect Workspace entry", path, status.error()));
      // A subdirectory's own size is counted here, from its parent's listing, so it must not be
      // counted again once opened.
      QUORL_CHECK(count(*status));
      if (S_ISDIR(status->st_mode)) {
        pending_.push_back(Frame{*open, std::move(name), std::move(path), frame.depth + 1, *status});
      } else if (S_ISREG(status->st_mode)) {
        QUORL_CHECK(check_file(*open, name, path, *status));
      } else {
        // Links, pipes, sockets and devices are compared by name only, since opening one could
        // follow it, block or act on a device.
        auto again = open->lstat(name);
        if (!again) return fail(Error::io("reinspect Workspace entry", path, again.error()));
        if (!unix_fs::same_status(*status, *again)) return fail(Error::source_changed(path));
      }
      // Counts names, not inodes: a file with three names adds 3 here, 2 to the deduplicated links
      // and its bytes once.
      ++size_.filesystem_entries;
    }

    // A name added or removed during the loop changes the directory's times, which this second
    // inspection brings to light.
    auto again = open->stat();
    if (!again) return fail(Error::io("reinspect Workspace directory", frame.path, again.error()));
    if (!same_directory_status(inspected, *again)) return fail(Error::source_changed(frame.path));
    return ok();
  }

  // Opened, inspected open and by name again; the contents are never read.
  static Result<void> check_file(const unix_fs::DirFd& dir, const std::string& name, const std::string& path,
                                 const struct stat& listed) {
    auto file = dir.open_regular(name);
    if (!file) return fail(Error::io("open Workspace file", path, file.error()));
    auto open_status = file->stat();
    if (!open_status) return fail(Error::io("inspect Workspace file", path, open_status.error()));
    auto again = dir.lstat(name);
    if (!again) return fail(Error::io("reinspect Workspace file", path, again.error()));
    // The first comparison ties the opened file to the listed one; the second catches a name that
    // was replaced after the open.
    if (!unix_fs::same_status(listed, *open_status) || !unix_fs::same_status(listed, *again))
      return fail(Error::source_changed(path));
    return ok();
  }

  Result<WorkspaceRetentionSize> run(const unix_fs::DirFd& container, std::string container_path) {
    auto status = container.stat();
    if (!status) return fail(Error::io("inspect Workspace container", container_path, status.error()));
    QUORL_CHECK(count(*status));
    QUORL_CHECK(walk(Frame{std::nullopt, {}, std::move(container_path), 0, *status}, &container));
    while (!pending_.empty()) {
      // Moved out before the pop because walk pushes onto the same vector, which would invalidate
      // a reference into it.
      Frame next = std::move(pending_.back());
      pending_.pop_back();
      QUORL_CHECK(walk(std::move(next), nullptr));
    }
    return size_;
  }

 private:
  WorkspaceRetentionSize size_;
  CountedInodes counted_;
  std::vector<Frame> pending_;
};

}  // namespace

Result<void> account_retention_stat(const struct stat& status, CountedInodes& counted, std::uint64_t& apparent,
                                    std::uint64_t& allocated, std::uint64_t& duplicates) {
  // Inode numbers are unique only within one device, so the device is part of the key.
  const std::pair<std::uint64_t, std::uint64_t> inode{status.st_dev, status.st_ino};
  if (counted.contains(inode)) {
    if (duplicates == std::numeric_limits<std::uint64_t>::max())
      return fail(Error::invalid_argument("Workspace hardlink deduplication count overflowed"));
    ++duplicates;
    return ok();
  }
  // Signs are tested before the casts, which would turn -1 into 2^64 - 1.
  if (status.st_size < 0) return fail(Error::invalid_argument("Workspace entry has a negative apparent size"));
  if (status.st_blocks < 0)
    return fail(Error::invalid_argument("Workspace entry has a negative allocated block count"));
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  if (bytes > std::numeric_limits<std::uint64_t>::max() - apparent)
    return fail(Error::invalid_argument("Workspace apparent byte count overflowed"));
  const auto blocks = static_cast<std::uint64_t>(status.st_blocks);
  // The block bound must come first, as it keeps the product in range; 8 blocks give 4096 bytes.
  // The remaining room is compared instead of the sum, which could wrap.
  if (blocks >= kMaxBlocks || blocks * 512 > std::numeric_limits<std::uint64_t>::max() - allocated)
    return fail(Error::invalid_argument("Workspace allocated byte count overflowed"));
  // Recorded only after every check has passed, so a refused inode does not later pass for a
  // duplicate.
  counted.insert(inode);
  apparent += bytes;
  allocated += blocks * 512;
  return ok();
}

Result<WorkspaceRetentionSize> measure_workspace_size(const LoadedWorkspace& loaded) {
  std::string container_path = unix_fs::parent_path(loaded.path);
  // The path serves error messages only; what is measured is the open container handle. If no
  // parent can be named, the root's path stands in.
  if (container_path.empty()) container_path = loaded.path;
  Measure measure;
  return measure.run(loaded.container, std::move(container_path));
}

}  // namespace quorl::workspace
