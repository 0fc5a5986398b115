// Whole-path steps of the repository layer: the few operations that must
// start from a path rather than from an open directory (canonicalising a
// root, inspecting or creating it before any handle exists) and joining and
// splitting paths as text, both the file layer's (whole_path.hpp,
// os_path.hpp), named here as the repository layer's callers know them.
// Everything past the root goes through unix_fs handles.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "unix_fs/os_path.hpp"
#include "unix_fs/unix_fs.hpp"
#include "unix_fs/whole_path.hpp"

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

// The whole-path steps of the file layer, under the names the repository
// layer has always used.
using unix_fs::canonicalize_path;
using unix_fs::create_directories;
using unix_fs::lstat_path;
using unix_fs::stat_path;

}  // namespace quorl::repository
