// Mount points for tests: a forked child with a mount namespace of its own,
// where a test mounts file systems over its temporary directories without
// touching the rest of the machine. Every mount made there is private to the
// child and vanishes when it exits. Where the system grants no namespace
// (no privilege, no user namespaces) the run reports so and the test skips.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::test {

// The exit status of a child that was refused a namespace or a mount.
inline constexpr int kNoMountNamespace = 77;

namespace mount_detail {

inline bool write_proc(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount namespace for the calling (single-threaded) child: directly when
// privileged, else inside a user namespace that maps the caller to root.
inline bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_proc("/proc/self/setgroups", "deny")) return false;
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
  }
  // Nothing mounted here may propagate back to the machine's namespace.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace mount_detail

// Runs `body` in a child inside its own mount namespace and returns the text
// it returned; nothing when the system refused the namespace or a mount
// (the test should skip). A child that fails otherwise fails the test. The
// body must open what it inspects itself: a directory opened before the
// namespace was entered does not see the mounts made inside it.
inline std::optional<std::string> in_mount_namespace(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return std::string();
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (!mount_detail::enter_private_mount_namespace()) ::_exit(kNoMountNamespace);
    std::string text;
    try {
      text = body();
    } catch (...) {
      ::_exit(1);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(channel[1], rest.data(), rest.size());
      if (n <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMountNamespace) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the mounting child failed, status " << status;
  return text;
}

// Inside in_mount_namespace: a fresh tmpfs at `path`, or the child ends as
// refused.
inline void mount_tmpfs(const std::string& path) {
  if (::mount("quorl-test", path.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(kNoMountNamespace);
}

// Inside in_mount_namespace: `from` bind-mounted over `to` (a file over a
// file, a directory over a directory), or the child ends as refused.
inline void bind_mount(const std::string& from, const std::string& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(kNoMountNamespace);
}

}  // namespace quorl::test
