// Child processes and the replacement of this process by another program.
//
// One home for starting programs: a short-lived child whose standard
// streams are the null device (a probe whose only answer is its exit
// status), and the replacement of the process image, which hands over the
// standard streams, the environment and the process ID unchanged.
//
// Invariants:
//   - programs are run by the path given, never searched for on PATH; the
//     caller chooses and checks that path;
//   - a Child is always reaped: one dropped while it still runs is killed
//     and waited for, so no process this one started outlives it unseen;
//   - every descriptor the file layer opens carries close-on-exec, so a
//     child or a replacement inherits only the three standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/os_error.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::process {

// How a child ended.
struct ChildEnd {
  // The exit status of a child that exited; none when a signal ended it.
  std::optional<int> exit_status;

  bool succeeded() const { return exit_status == 0; }
};

// A running child, reaped at the latest when the value is dropped.
class Child {
 public:
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child still running.
  ~Child();

  pid_t pid() const { return pid_; }

  // Looks without waiting: how the child ended, or none while it runs.
  // Once it answers an end, the child is reaped and later calls fail.
  unix_fs::IoResult<std::optional<ChildEnd>> poll();
  // Waits at most `limit` for the end: how the child ended (reaped, as by
  // poll), or none when it still runs after `limit`; it is then left
  // running. The wait wakes as soon as the child ends, not on a polling
  // tick, where the system can say when a process ends (pidfd); elsewhere
  // it looks every millisecond.
  unix_fs::IoResult<std::optional<ChildEnd>> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL and waits for the end.
  void kill_and_wait();

 private:
  friend unix_fs::IoResult<Child> spawn_with_null_streams(const std::string& program,
                                                           std::span<const std::string> arguments);
  explicit Child(pid_t pid) : pid_(pid) {}

  pid_t pid_ = -1;  // -1 once reaped
};

// Starts `program` with `arguments` (arguments[0] is the name it sees as
// its own) with standard input, output and error on /dev/null, this
// process's environment and working directory. A program that cannot be
// started (missing, not executable, not an executable format) fails here.
unix_fs::IoResult<Child> spawn_with_null_streams(const std::string& program, std::span<const std::string> arguments);

// Moves to `working_directory` and replaces this process with `program`
// and `arguments` (arguments[0] as above), environment and standard
// streams unchanged; SIGPIPE, which this program ignores, gets its default
// action back for the replacement. Returns only when that failed; the
// working directory may then already have moved.
error::OsError replace_process(const std::string& program, std::span<const std::string> arguments,
                               std::string_view working_directory);

}  // namespace quorl::process
