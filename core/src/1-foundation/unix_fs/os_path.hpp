// Operating-system paths as bytes: joining and splitting the whole paths the
// file layer is handed (roots, control directories, output and destination
// paths) and that messages name. Nothing here touches the file system or
// resolves anything: "." and ".." are names like any other, and a path means
// only what its bytes say. Components are split the one way paths are split
// everywhere (path_split), then read as the kernel reads them: leading,
// repeated and trailing separators name nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::unix_fs {

// `dir` and `name` joined by one "/": none is added when `dir` already ends in
// one ("/" and "x" give "/x"), and an empty `dir` gives `name` alone.
std::string join_path(std::string_view dir, std::string_view name);
// join_path into `out`, reusing its capacity; answers `out`.
const std::string& join_path_into(std::string& out, std::string_view dir, std::string_view name);

// The names the path walks through, left to right: its non-empty components
// ("/a//b/" gives "a", "b"; "/" and "" give none). "." and ".." are kept.
// The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// Whether the absolute path `path` is `dir` or lies below it, compared
// component by component ("/a/bc" is not below "/a/b"; everything is below
// "/"). Both are taken as written: canonicalise them first.
bool path_at_or_below(std::string_view path, std::string_view dir);

// The path without its last component ("/a/b" gives "/a", "/a" gives "/");
// empty for "/".
std::string parent_path(std::string_view absolute);

}  // namespace quorl::unix_fs
