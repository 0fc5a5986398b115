// Processes released together: each of N forked children waits at one
// barrier until every child exists, then runs its body and hands back one
// answer. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quorl::test {

// The answer of a child that did not exit normally after writing its own.
inline constexpr const char* kChildFailed = "<child failed>";

// Forks `processes` children, releases them at once, and returns what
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
