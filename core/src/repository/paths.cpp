#include "repository/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quorl::repository {

namespace {

std::unexpected<error::OsError> os_error(int number) {
  return std::unexpected(error::OsError::from_errno(number));
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

unix_fs::IoResult<std::string> canonicalize_path(std::string_view path) {
  if (has_nul(path)) return os_error(EINVAL);
  const std::string p(path);
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return os_error(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

unix_fs::IoResult<struct stat> stat_path(std::string_view path) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return os_error(errno);
  return st;
}

unix_fs::IoResult<struct stat> lstat_path(std::string_view path) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st;
  if (::lstat(std::string(path).c_str(), &st) != 0) return os_error(errno);
  return st;
}

unix_fs::IoResult<void> create_directories(std::string_view path) {
  if (path.empty()) return os_error(ENOENT);
  if (has_nul(path)) return os_error(EINVAL);
  // Every prefix ending before a "/", then the whole path; an existing
  // component is passed over and the final one judged by the caller.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix(path.substr(0, end));
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return os_error(errno);
    if (end == std::string_view::npos) break;
  }
  return {};
}

}  // namespace quorl::repository
