/*
 * Joins, compares and shortens paths as plain text, without touching the file system.
 */
#include "repository/paths.hpp"

namespace quorl::repository {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

bool path_at_or_below(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  // The size test comes first, so the index in the last test stays within `path`.
  return path.size() == dir.size() || dir.ends_with('/') || path[dir.size()] == '/';
}

std::string parent_path(std::string_view absolute) {
  if (absolute == "/") return {};
  const std::size_t slash = absolute.rfind('/');
  // A name without a slash gives empty, as "/" does.
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(absolute.substr(0, slash));
}

}  // namespace quorl::repository
