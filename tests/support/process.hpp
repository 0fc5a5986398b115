// Runs the qz program as a child process and captures what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Runs `program` with `args` (argv[0] is `program`), standard output and
// error captured through temporary files so neither can block the other.
// When `stdout_path` is given, standard output goes there instead.
inline ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                                 const char* stdout_path = nullptr) {
  char out_name[] = "/tmp/quorl-test-out-XXXXXX";
  char err_name[] = "/tmp/quorl-test-err-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);
  const pid_t pid = fork();
  if (pid == 0) {
    const int target = stdout_path ? ::open(stdout_path, O_WRONLY) : out_fd;
    dup2(target, 1);
    dup2(err_fd, 2);
    const int null_in = ::open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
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

}  // namespace quorl::test
