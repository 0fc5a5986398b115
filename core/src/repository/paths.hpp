// Paths in the repository layer: the names of the control directory's
// entries, the joining and comparing of paths for messages and checks, and
// the few steps that must start from a whole path (canonicalising a root,
// inspecting or creating it before any handle exists), which are the file
// layer's. Everything past the root goes through unix_fs handles.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "unix_fs/unix_fs.hpp"
#include "unix_fs/whole_path.hpp"

namespace quorl::repository {

inline constexpr std::string_view kControlDirName = ".quorl";
inline constexpr std::string_view kFormatFileName = "format";
inline constexpr std::string_view kObjectsDirName = "objects";
inline constexpr std::string_view kTmpDirName = "tmp";
inline constexpr std::string_view kLocalOperationsDirName = "local-operations";

// `dir` and `name` joined by one "/" ("/" and "x" give "/x").
std::string join_path(std::string_view dir, std::string_view name);

// The whole-path steps of the file layer (whole_path.hpp), under the names
// the repository layer has always used.
using unix_fs::canonicalize_path;
using unix_fs::create_directories;
using unix_fs::lstat_path;
using unix_fs::stat_path;

// Whether the absolute path `path` is `dir` or lies below it, compared
// component by component ("/a/bc" is not below "/a/b"; everything is below
// "/"). Both are taken as written: canonicalise them first.
bool path_at_or_below(std::string_view path, std::string_view dir);

// The path without its last component ("/a/b" gives "/a", "/a" gives "/");
// empty for "/".
std::string parent_path(std::string_view absolute);

}  // namespace quorl::repository
