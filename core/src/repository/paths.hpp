// Whole-path steps of the repository layer: the few operations that must
// start from a path rather than from an open directory (canonicalising a
// root, inspecting or creating it before any handle exists), and the joining
// of paths for messages. Everything past the root goes through unix_fs.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {

inline constexpr std::string_view kControlDirName = ".quorl";
inline constexpr std::string_view kFormatFileName = "format";
inline constexpr std::string_view kObjectsDirName = "objects";
inline constexpr std::string_view kTmpDirName = "tmp";
inline constexpr std::string_view kLocalOperationsDirName = "local-operations";

// `dir` and `name` joined by one "/" ("/" and "x" give "/x").
std::string join_path(std::string_view dir, std::string_view name);

// The absolute path with every symbolic link resolved (realpath).
unix_fs::IoResult<std::string> canonicalize_path(std::string_view path);
// stat and lstat of a whole path.
unix_fs::IoResult<struct stat> stat_path(std::string_view path);
unix_fs::IoResult<struct stat> lstat_path(std::string_view path);
// Creates `path` and its missing parents with mode 0777 before the umask;
// components that already exist are left alone.
unix_fs::IoResult<void> create_directories(std::string_view path);
// Whether the absolute path `path` is `dir` or lies below it, compared
// component by component ("/a/bc" is not below "/a/b"; everything is below
// "/"). Both are taken as written: canonicalise them first.
bool path_at_or_below(std::string_view path, std::string_view dir);

// The path without its last component ("/a/b" gives "/a", "/a" gives "/");
// empty for "/".
std::string parent_path(std::string_view absolute);

}  // namespace quorl::repository
