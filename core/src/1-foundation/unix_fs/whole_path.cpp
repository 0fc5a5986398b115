#include "unix_fs/whole_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "unix_fs/fault.hpp"
#include "unix_fs/system_calls.hpp"

namespace quorl::unix_fs {

namespace {

std::unexpected<error::OsError> os_failure(int number) { return std::unexpected(error::OsError::from_errno(number)); }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The directory `path` names, intermediate links followed: opening its "."
// makes every component of `path` an intermediate one. Empty is the
// current directory.
IoResult<DirFd> open_following(std::string_view path) {
  if (path.empty()) return DirFd::open_ambient(".");
  std::string dot(path);
  if (dot.back() != '/') dot += '/';
  dot += '.';
  return DirFd::open_ambient(dot);
}

}  // namespace

IoResult<std::string> canonicalize_path(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const sys::Read read(fault::ReadStep::PathStat, path);
  if (int e = read.error()) return os_failure(e);
  const std::string p(path);
  char* resolved = sys::realpath(read, p.c_str());
  if (resolved == nullptr) return os_failure(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

IoResult<std::string> current_directory() {
  char* cwd = sys::getcwd();
  if (cwd == nullptr) return os_failure(errno);
  std::string out(cwd);
  std::free(cwd);
  return out;
}

IoResult<struct stat> stat_path(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const sys::Read read(fault::ReadStep::PathStat, path);
  if (int e = read.error()) return os_failure(e);
  struct stat st;
  if (sys::stat(read, std::string(path).c_str(), &st) != 0) return os_failure(errno);
  return st;
}

IoResult<struct stat> lstat_path(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const sys::Read read(fault::ReadStep::PathStat, path);
  if (int e = read.error()) return os_failure(e);
  struct stat st;
  if (sys::lstat(read, std::string(path).c_str(), &st) != 0) return os_failure(errno);
  return st;
}

IoResult<std::string> read_link_path(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const sys::Read read(fault::ReadStep::ReadLink, path);
  if (int e = read.error()) return os_failure(e);
  const std::string p(path);
  // readlink truncates silently; a result that fills the buffer may have
  // been cut, so grow and read again until it does not.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = sys::readlink(read, p.c_str(), buf.data(), buf.size());
    if (n < 0) return os_failure(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

IoResult<void> change_directory(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  if (sys::chdir(std::string(path).c_str()) != 0) return os_failure(errno);
  return {};
}

IoResult<File> open_file_for_reading(std::string_view path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const sys::Read read(fault::ReadStep::OpenPath, path);
  if (int e = read.error()) return os_failure(e);
  const int fd = sys::open(read, std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  return File(fd);
}

namespace {

bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// A mount point as mountinfo writes it: space, tab, newline and backslash
// as a backslash and three octal digits.
std::string unescaped_mount_point(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3 && octal_digit(field[i + 1]) && octal_digit(field[i + 2]) &&
        octal_digit(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

bool mount_table_lists_point_below(std::string_view table, std::string_view directory) {
  const std::string below = directory.ends_with('/') ? std::string(directory) : std::string(directory) + "/";
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    if (line.empty()) continue;
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ...": the fifth field.
    for (int field = 0; field < 4; ++field) {
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) return true;
      line.remove_prefix(space + 1);
    }
    const std::string point = unescaped_mount_point(line.substr(0, line.find(' ')));
    if (point.size() > below.size() && point.starts_with(below)) return true;
  }
  return false;
}

IoResult<bool> mount_point_may_lie_below(const DirFd& dir) {
  auto named = read_link_path("/proc/self/fd/" + std::to_string(dir.fd()));
  if (!named) return std::unexpected(std::move(named).error());
  if (!named->starts_with('/') || named->ends_with(" (deleted)")) return true;
  auto table = open_file_for_reading("/proc/self/mountinfo");
  if (!table) return std::unexpected(std::move(table).error());
  // The table of any real system is far smaller; one larger is not read on
  // and taken as holding a mount below.
  constexpr std::size_t kMaxTable = 16u << 20;
  auto text = table->read_up_to(kMaxTable + 1);
  if (!text) return std::unexpected(std::move(text).error());
  return text->size() > kMaxTable || mount_table_lists_point_below(*text, *named);
}

IoResult<void> create_directories(std::string_view path) {
  if (path.empty()) return os_failure(ENOENT);
  if (has_nul(path)) return os_failure(EINVAL);
  // Each component in turn, from the first: made in its parent, or passed
  // over when it exists. "." and ".." always exist.
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    const std::string_view parent = path.substr(0, start);
    start = end + 1;
    if (name.empty() || name == "." || name == "..") continue;
    if (stat_path(path.substr(0, end))) continue;
    auto dir = open_following(parent);
    if (!dir) return std::unexpected(std::move(dir).error());
    auto made = dir->make_dir(name, 0777);
    if (!made && made.error().is(EEXIST)) continue;
    if (!made) return made;
    // The new entry is durable once its parent is.
    if (auto synced = dir->sync(); !synced) return synced;
  }
  return {};
}

}  // namespace quorl::unix_fs
