// Plain POSIX steps on whole paths, so that a test's own changes and looks
// never pass through the file layer under test: files written and read as
// values, exact modes, directories, a scoped umask. A step that cannot be
// done fails the test that asked for it. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorl::test {

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of `path` with `bytes`. With `mode` the file then has
// exactly that mode; without, a new file takes 0666 less the umask and an
// existing one keeps its own.
inline void write_file(const std::string& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? 0600 : 0666);
  ASSERT_GE(fd, 0) << path;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(rest.empty()) << path;
  if (mode) {
    EXPECT_EQ(::fchmod(fd, *mode), 0) << path;
  }
  ::close(fd);
}

// A new directory of exactly `mode`, whatever the umask.
inline void make_dir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Permission bits of the entry itself (a link is not followed); -1 when absent.
inline int mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The entry names of a directory, sorted; none when it cannot be listed.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The entries of the repository's `.quorl/tmp` at `root`, sorted: once a
// retry has finished every operation, none but what a pending one needs.
inline std::vector<std::string> control_tmp_entries(const std::string& root) {
  return names_in(root + "/.quorl/tmp");
}

// Everything below `root`, as one text to compare before and after a step
// that must not touch it: each entry's path relative to `root` in sorted
// order, its type and permission bits, and a file's bytes or a link's
// target. Links are described, never followed.
inline std::string tree_state(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      lines.push_back(path + " vanished");
      continue;
    }
    std::string line = path.substr(root.size()) + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + read_file(path);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(it->path(), ec).string();
    lines.push_back(std::move(line));
  }
  if (ec) lines.push_back("unreadable: " + ec.message());
  std::sort(lines.begin(), lines.end());
  std::string state;
  for (const std::string& line : lines) state += line + "\n";
  return state;
}

// Every top-level entry of the directory `root` but the control directory,
// described with everything below it: its name, type and permission bits, a
// file's bytes or a link's target, and a directory's tree.
inline std::string root_state(const std::string& root) {
  std::string state;
  for (const std::string& name : names_in(root)) {
    if (name == ".quorl") continue;
    const std::string path = root + "/" + name;
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    state += name + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) state += " " + read_file(path);
    if (S_ISLNK(st.st_mode)) state += " -> " + std::filesystem::read_symlink(path).string();
    state += "\n";
    if (S_ISDIR(st.st_mode)) state += tree_state(path);
  }
  return state;
}

}  // namespace quorl::test
