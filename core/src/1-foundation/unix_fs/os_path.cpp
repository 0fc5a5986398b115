/*
 * Joins, splits and compares paths purely as text, allocating only for the results.
 */
#include "unix_fs/os_path.hpp"

#include "base/path_split.hpp"

namespace quorl::unix_fs {

const std::string& join_path_into(std::string& out, std::string_view dir, std::string_view name) {
  // Overwrites out before name is read, so name must not point into out.
  out.assign(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  join_path_into(out, dir, name);
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  for (const std::string_view piece : path_split::pieces(path))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

bool path_at_or_below(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  // The prefix matched, so once equal lengths are ruled out path[dir.size()] is in range. A dir
  // ending in a slash already stops at a component boundary.
  return path.size() == dir.size() || dir.ends_with('/') || path[dir.size()] == '/';
}

std::string parent_path(std::string_view absolute) {
  if (absolute == "/") return {};
  const std::size_t slash = absolute.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Cutting at slash 0 would leave an empty string instead of the root.
  if (slash == 0) return "/";
  return std::string(absolute.substr(0, slash));
}

}  // namespace quorl::unix_fs
