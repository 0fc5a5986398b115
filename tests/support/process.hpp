// Runs the qz program as a child process and captures what it printed; and
// process IDs that a test needs in a given state: one no process has, one a
// running process has, one of a process that has ended unreaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorl::test {

struct ProcessResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// How a child runs beyond its arguments.
struct RunOptions {
  // Standard output goes to this file instead of being captured.
  const char* stdout_path = nullptr;
  // The child's working directory; empty keeps the parent's.
  std::string working_directory;
  // Standard input: these bytes, or /dev/null when absent.
  std::optional<std::string> stdin_bytes;
};

// Runs `program` with `args` (argv[0] is `program`), standard output and
// error captured through temporary files so neither can block the other.
inline ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& options) {
  std::string out_name = scratch_parent() + "/quorl-test-out-XXXXXX";
  std::string err_name = scratch_parent() + "/quorl-test-err-XXXXXX";
  std::string in_name = scratch_parent() + "/quorl-test-in-XXXXXX";
  const int out_fd = mkstemp(out_name.data());
  const int err_fd = mkstemp(err_name.data());
  unlink(out_name.c_str());
  unlink(err_name.c_str());
  // Input comes from an unlinked file too: the child reads it at its own
  // pace, and a large input cannot fill a pipe and stall the parent.
  int in_fd = -1;
  if (options.stdin_bytes) {
    in_fd = mkstemp(in_name.data());
    unlink(in_name.c_str());
    std::string_view rest = *options.stdin_bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(in_fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    lseek(in_fd, 0, SEEK_SET);
  }
  // Made before the fork: the child of a parent with threads may only make
  // async-signal-safe calls until it executes, and an allocation there can
  // wait forever on a lock some other thread held at the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int target = options.stdout_path ? ::open(options.stdout_path, O_WRONLY) : out_fd;
    dup2(target, 1);
    dup2(err_fd, 2);
    dup2(in_fd >= 0 ? in_fd : ::open("/dev/null", O_RDONLY), 0);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  result.out = slurp(out_fd);
  result.err = slurp(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

// As above; when `stdout_path` is given, standard output goes there instead.
inline ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                                 const char* stdout_path = nullptr) {
  RunOptions options;
  options.stdout_path = stdout_path;
  return run_program(program, args, options);
}

// A process ID that no process has: a child that has exited and been reaped.
inline std::uint64_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return static_cast<std::uint64_t>(pid);
}

// A child that does nothing from the moment it is made until it is dropped,
// when it is killed and reaped: the ID of a process that runs, and started
// when the child was made. Its command name, as the kernel reports it, is
// `name` (at most 15 bytes) when one is given.
class IdleChild {
 public:
  explicit IdleChild(const char* name = nullptr) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      if (name != nullptr) (void)::prctl(PR_SET_NAME, name);
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    // Made only once the child runs under its name.
    char got = 0;
    while (::read(ready[0], &got, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~IdleChild() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;

  std::uint64_t pid() const { return static_cast<std::uint64_t>(pid_); }

  // Kills the child and waits until it has ended, leaving it unreaped: its
  // ID stays taken by a process that will never run again.
  void end_unreaped() const {
    ::kill(pid_, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace quorl::test
