// Whole-path steps of the repository layer: the few operations that must
// start from a path rather than from an open directory (canonicalising a
// root, inspecting or creating it before any handle exists). Joining and
// splitting paths as text is unix_fs's (os_path.hpp), named here as the
// repository layer's callers know it. Everything past the root goes through
// unix_fs.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "unix_fs/os_path.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {

inline constexpr std::string_view kControlDirName = ".quorl";
inline constexpr std::string_view kFormatFileName = "format";
inline constexpr std::string_view kObjectsDirName = "objects";
inline constexpr std::string_view kTmpDirName = "tmp";
inline constexpr std::string_view kLocalOperationsDirName = "local-operations";

// join_path, path_at_or_below and parent_path, as unix_fs defines them.
using unix_fs::join_path;
using unix_fs::parent_path;
using unix_fs::path_at_or_below;

// The absolute path with every symbolic link resolved (realpath).
unix_fs::IoResult<std::string> canonicalize_path(std::string_view path);
// stat and lstat of a whole path.
unix_fs::IoResult<struct stat> stat_path(std::string_view path);
unix_fs::IoResult<struct stat> lstat_path(std::string_view path);
// Creates `path` and its missing parents with mode 0777 before the umask;
// components that already exist are left alone.
unix_fs::IoResult<void> create_directories(std::string_view path);

}  // namespace quorl::repository
