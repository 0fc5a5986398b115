// Processes made to meet a condition at an exact point of a call. A race
// with a concurrent caller: a child process runs a call and is held, before
// chosen read steps of the file layer, until the parent lets it go on. Between a hold and its release the
// parent (or another held child) acts, and the child then finds exactly what
// that left. Resource exhaustion: a child runs out of descriptors at one
// step. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "unix_fs/fault.hpp"

namespace quorl::test {

// Which read step to hold before: the `nth` (from 1) step of kind `step`
// whose entry name satisfies `name`. With `own_thread`, a state that lasts
// until the next read step (with_descriptors_exhausted_at) lasts until the
// next one of the thread that made this step, so that a step of another
// thread cannot end it before this one's system call.
struct HoldAt {
  unix_fs::fault::ReadStep step;
  std::function<bool(std::string_view)> name;
  int nth = 1;
  bool own_thread = false;
};

inline std::function<bool(std::string_view)> named(std::string expected) {
  return [expected = std::move(expected)](std::string_view name) { return name == expected; };
}
inline std::function<bool(std::string_view)> starting_with(std::string prefix) {
  return [prefix = std::move(prefix)](std::string_view name) { return name.starts_with(prefix); };
}

// Everything to `fd` (a pipe), and everything from it up to its end.
inline void write_all_to(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
inline std::string read_all_from(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

class HeldChild {
 public:
  // Forks a child that runs `body`, held before each of `holds` in turn; its
  // answer is what `body` returns.
  HeldChild(std::vector<HoldAt> holds, const std::function<std::string()>& body) {
    if (::pipe(held_) != 0 || ::pipe(go_) != 0 || ::pipe(answer_) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(held_[1]);
      ::close(go_[0]);
      ::close(answer_[1]);
      return;
    }
    ::close(held_[0]);
    ::close(go_[1]);
    ::close(answer_[0]);
    run_child(std::move(holds), body);
  }
  ~HeldChild() {
    if (pid_ > 0 && !finished_) (void)finish();
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  // Waits until the child is held at its next hold; false when it ended
  // without reaching it.
  bool wait_held() {
    char c;
    return read_some(held_[0], &c, 1) == 1;
  }
  void release() {
    const char c = 'g';
    (void)::write(go_[1], &c, 1);
  }
  pid_t pid() const { return pid_; }
  // Whether the child has ended its body (its answer, or the end of it,
  // can be read), without waiting.
  bool answered() const {
    struct pollfd p {answer_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Lets the child run to its end (releasing every hold still ahead) and
  // answers what it answered.
  std::string finish() {
    finished_ = true;
    ::close(go_[1]);
    std::string answer = read_all_from(answer_[0]);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(held_[0]);
    ::close(answer_[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " [child ended abnormally]";
    return answer;
  }

 private:
  static ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  [[noreturn]] void run_child(std::vector<HoldAt> holds, const std::function<std::string()>& body) {
    std::size_t next = 0;
    int seen = 0;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (next == holds.size() || step != holds[next].step || !holds[next].name(name)) return;
      if (++seen < holds[next].nth) return;
      ++next;
      seen = 0;
      const char c = 'h';
      (void)::write(held_[1], &c, 1);
      char go;
      (void)read_some(go_[0], &go, 1);  // returns at end of file too: finish() lets every hold go
    });
    std::string answer;
    try {
      answer = body();
    } catch (...) {
      answer = "[exception]";
    }
    unix_fs::fault::observe_reads({});
    write_all_to(answer_[1], answer);
    ::_exit(0);
  }

  int held_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool finished_ = false;
};

// Runs `body` in a child whose process runs out of file descriptors right at
// the read step `at`: the step's open, if it is one, fails with EMFILE; the
// next read step (with `at.own_thread`, of the same thread; what other
// threads open meanwhile fails too) has descriptors again. Answers what
// `body` returns.
inline std::string with_descriptors_exhausted_at(const HoldAt& at, const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return "[no pipe]";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    int seen = 0;
    bool lowered = false;
    std::thread::id lowered_by;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (lowered && (!at.own_thread || std::this_thread::get_id() == lowered_by)) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        lowered = false;
        return;
      }
      if (seen >= at.nth || step != at.step || !at.name(name) || ++seen < at.nth) return;
      // A limit of zero, not the lowest free descriptor: another thread may
      // close a descriptor between here and this step's open, and the open
      // would then take its number and succeed.
      struct rlimit lowered_limit = saved;
      lowered_limit.rlim_cur = 0;
      lowered = ::setrlimit(RLIMIT_NOFILE, &lowered_limit) == 0;
      lowered_by = std::this_thread::get_id();
    });
    std::string text = body();
    unix_fs::fault::observe_reads({});
    if (seen < at.nth) text = "[step not reached] " + text;
    write_all_to(answer[1], text);
    ::_exit(0);
  }
  ::close(answer[1]);
  const std::string text = read_all_from(answer[0]);
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// The answer of a child that did not exit normally after writing its own.
inline constexpr const char* kChildFailed = "<child failed>";

// Processes released together: forks `processes` children, each waiting at
// one barrier until every child exists, releases them at once, and returns what
// `body(i)` answered in child i, in child order. A child writes its answer
// only after its body returned, so a child blocked on a full pipe holds
// nothing the others wait for.
inline std::vector<std::string> race(int processes, const std::function<std::string(int)>& body) {
  int barrier[2];
  if (::pipe(barrier) != 0) return {};
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  std::vector<pid_t> children;
  std::vector<int> answers_in;
  for (int i = 0; i < processes; ++i) {
    int answer[2];
    if (::pipe(answer) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(barrier[1]);
      ::close(answer[0]);
      char byte;
      (void)::read(barrier[0], &byte, 1);  // returns 0 when the parent closes its end
      const std::string text = body(i);
      std::string_view rest = text;
      while (!rest.empty()) {
        const ssize_t n = ::write(answer[1], rest.data(), rest.size());
        if (n <= 0) ::_exit(1);
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::_exit(0);
    }
    ::close(answer[1]);
    children.push_back(pid);
    answers_in.push_back(answer[0]);
  }
  ::close(barrier[0]);
  ::close(barrier[1]);  // releases every child at once

  std::vector<std::string> answers;
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(answers_in[i], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(answers_in[i]);
    int status = 0;
    while (::waitpid(children[i], &status, 0) < 0) {
    }
    answers.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : kChildFailed);
  }
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(processes));
  return answers;
}

}  // namespace quorl::test
