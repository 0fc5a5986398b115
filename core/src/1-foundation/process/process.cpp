/*
 * Starts children with posix_spawn, collects them with waitpid, and swaps this process's own image
 * with execve. A spawned pid is handed to a Child, whose pid_ is the only state: positive while a
 * reap is still owed, -1 afterwards. wait_for takes its answers from poll, while the destructor
 * goes through kill_and_wait, which blocks. Both ways of starting a program refuse an empty
 * argument list or an embedded NUL with EINVAL before anything else happens.
 */
#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "unix_fs/whole_path.hpp"

extern char** environ;

namespace quorl::process {

namespace {

std::unexpected<error::OsError> os_error(int number) { return std::unexpected(error::OsError::from_errno(number)); }

// The NUL-terminated vector execve and posix_spawn take; it points into
// `arguments`, which must outlive it.
std::vector<char*> argument_vector(std::span<const std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// C strings end at their first NUL, so "ab\0cd" would otherwise reach the program as "ab".
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool any_holds_nul(const std::string& program, std::span<const std::string> arguments) {
  if (holds_nul(program)) return true;
  for (const std::string& argument : arguments)
    if (holds_nul(argument)) return true;
  return false;
}

// WEXITSTATUS means something only after WIFEXITED: exit(3) gives 3, death by SIGKILL gives none,
// so succeeded() is false.
ChildEnd end_of(int status) {
  if (WIFEXITED(status)) return ChildEnd{WEXITSTATUS(status)};
  return ChildEnd{std::nullopt};
}

}  // namespace

Child::~Child() {
  // A moved-from or reaped Child holds -1 and has nothing to kill.
  if (pid_ > 0) kill_and_wait();
}

unix_fs::IoResult<std::optional<ChildEnd>> Child::poll() {
  // waitpid reads -1 as "any child", so a reaped Child would take the status of another one.
  if (pid_ <= 0) return os_error(ECHILD);
  int status = 0;
  pid_t answered;
  do {
    answered = ::waitpid(pid_, &status, WNOHANG);
  } while (answered < 0 && errno == EINTR);
  if (answered < 0) return os_error(errno);
  if (answered == 0) return std::optional<ChildEnd>{};
  // Once reaped, the number may be given to a new process, which a later kill must not hit.
  pid_ = -1;
  return std::optional<ChildEnd>{end_of(status)};
}

unix_fs::IoResult<std::optional<ChildEnd>> Child::wait_for(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (pid_ <= 0) return os_error(ECHILD);
  const auto until = Clock::now() + limit;
  // Readable once the child ends; opened close-on-exec by the kernel. Kept
  // in a File so it is released on every path.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  const std::optional<unix_fs::File> watch = pidfd >= 0 ? std::optional<unix_fs::File>(std::in_place, pidfd)
                                                        : std::nullopt;
  for (;;) {
    // Looking before the deadline test gives a zero limit one look, and reports an end that came
    // during the last sleep.
    auto end = poll();
    if (!end || *end) return end;
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::optional<ChildEnd>{};
    if (watch) {
      // The cap keeps the count within int: 90 s left sleeps at most 60 s, then loops for the
      // rest.
      pollfd ready{watch->fd(), POLLIN, 0};
      // EINTR or a wake-up without an end: the loop looks again.
      (void)::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds{1}));
    }
  }
}

void Child::kill_and_wait() {
  if (pid_ <= 0) return;
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

unix_fs::IoResult<Child> spawn_with_null_streams(const std::string& program, std::span<const std::string> arguments) {
  if (arguments.empty() || any_holds_nul(program, arguments)) return os_error(EINVAL);
  posix_spawn_file_actions_t actions;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return os_error(e);
  // These calls return their error number rather than set errno; the first failure skips the later
  // steps, yet the actions are still destroyed.
  int e = 0;
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (e == 0) {
    std::vector<char*> argv = argument_vector(arguments);
    e = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return os_error(e);
  return Child(pid);
}

error::OsError replace_process(const std::string& program, std::span<const std::string> arguments,
                               std::string_view working_directory) {
  if (arguments.empty() || any_holds_nul(program, arguments)) return error::OsError::from_errno(EINVAL);
  // Moving first means a relative `program` is resolved from the new directory.
  if (auto moved = unix_fs::change_directory(working_directory); !moved) return std::move(moved).error();
  std::vector<char*> argv = argument_vector(arguments);
  // The program ignores SIGPIPE for its own writes (main.cpp); an ignored
  // signal would stay ignored across the exec, so the replacement gets the
  // default action back, and this process its own choice if the exec fails.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction previous {};
  const bool reset = ::sigaction(SIGPIPE, &default_action, &previous) == 0;
  ::execve(program.c_str(), argv.data(), environ);
  // Saved at once, since the sigaction below may overwrite errno.
  const int number = errno;
  if (reset) ::sigaction(SIGPIPE, &previous, nullptr);
  return error::OsError::from_errno(number);
}

}  // namespace quorl::process
