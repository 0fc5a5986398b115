// The few file-system steps that start from a whole path rather than from
// an open directory: canonicalising a path, inspecting one before any
// handle exists, reading a link the kernel keeps (/proc/self/exe), moving
// the process's working directory, and creating a missing directory with
// its parents. Every other step goes through a DirFd (unix_fs.hpp).
//
// Like the rest of the layer, these return the OS error unchanged and leave
// naming the action to the caller. A path holding NUL fails with EINVAL
// before any system call.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

// The absolute path with every symbolic link, "." and ".." resolved (realpath).
IoResult<std::string> canonicalize_path(std::string_view path);
// The process's current working directory as an absolute path (getcwd).
IoResult<std::string> current_directory();
// stat (following links) and lstat of a whole path.
IoResult<struct stat> stat_path(std::string_view path);
IoResult<struct stat> lstat_path(std::string_view path);

// The target of the symbolic link at `path` (readlink), whole however long:
// "/proc/self/exe" names the program's own file this way. The fault seam
// observes it as a ReadLink step naming the whole path.
IoResult<std::string> read_link_path(std::string_view path);

// Makes `path` the process's working directory (chdir), links followed.
IoResult<void> change_directory(std::string_view path);

// Opens the file at a whole path for reading: a final symbolic link is not
// followed (ELOOP), and the open does not wait on a FIFO or device, so the
// caller can look at what it opened before it reads.
IoResult<File> open_file_for_reading(std::string_view path);

// Whether a mount point may lie strictly below the open directory `dir`:
// its path as the kernel names the descriptor (/proc/self/fd) against
// every mount point the process's mount table lists
// (/proc/self/mountinfo). True, too, when the descriptor's path cannot be
// trusted to name it (not absolute, or marked deleted); the errors of
// reading either file unchanged. A bind mount of a directory of the same
// file system counts as a mount, which no device number shows.
IoResult<bool> mount_point_may_lie_below(const DirFd& dir);
// The part of it that reads the table: whether `table`, in the format of
// /proc/self/mountinfo (a mount point its fifth field, with space, tab,
// newline and backslash written as a backslash and three octal digits),
// lists a mount point strictly below the absolute path `directory`. A line
// of fewer than five fields counts as one that does.
bool mount_table_lists_point_below(std::string_view table, std::string_view directory);

// Creates `path` and its missing parents with mode 0777 narrowed by the
// umask; components that already exist are passed over (the caller judges
// what the last one is), and symbolic links on the way are followed. Every
// directory created here is durable when this returns: the parent of each
// is synced after its entry was made, so a power cut cannot take back a
// directory that was reported created. An empty path fails with ENOENT.
IoResult<void> create_directories(std::string_view path);

}  // namespace quorl::unix_fs
