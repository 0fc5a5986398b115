// Child processes: a spawned child's streams are the null device and its
// end is read without waiting or waited for up to a limit; a child dropped while running is killed and
// reaped; a replaced process runs in the directory asked for with the
// environment unchanged and SIGPIPE back at its default action.
#include "process/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::process {
namespace {
namespace process_test {

namespace fs = std::filesystem;
using test::read_file;

// Polls until the child ends (at most ten seconds).
std::optional<ChildEnd> end_of(Child& child) {
  for (int i = 0; i < 1000; ++i) {
    auto end = child.poll();
    if (!end) return std::nullopt;
    if (*end) return **end;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(Process, SpawnedChildrenEndAsTheyExitOrAreKilled) {
  test::TempDir tmp("quorl-process");
  const std::string streams = tmp.path() + "/streams";
  const struct {
    std::string script;
    std::optional<int> status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -9 $$", std::nullopt},
      {"s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); printf '%s\\n' \"$s\" > " + streams +
           "; echo lost; echo lost >&2",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::vector<std::string> args = {"sh", "-c", c.script};
    auto child = spawn_with_null_streams("/bin/sh", args);
    ASSERT_TRUE(child.has_value());
    const auto end = end_of(*child);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exit_status, c.status);
    EXPECT_EQ(end->succeeded(), c.status == 0);
    // Reaped: asking again is an error, not a second answer.
    EXPECT_FALSE(child->poll().has_value());
  }
  EXPECT_EQ(read_file(streams), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(Process, AWaitAnswersWhenTheChildEndsOrLeavesItRunningAtTheLimit) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // Each ends well inside a generous limit: the answer comes with the end,
  // long before the limit, and the child is reaped.
  const struct {
    std::string script;
    std::optional<int> status;
  } ending[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"sleep 0.2; exit 5", 5},
      {"kill -9 $$", std::nullopt},
  };
  for (const auto& c : ending) {
    SCOPED_TRACE(c.script);
    const std::vector<std::string> args = {"sh", "-c", c.script};
    auto child = spawn_with_null_streams("/bin/sh", args);
    ASSERT_TRUE(child.has_value());
    const auto start = Clock::now();
    const auto end = child->wait_for(milliseconds(20'000));
    EXPECT_LT(Clock::now() - start, milliseconds(10'000));
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(end->has_value());
    EXPECT_EQ((*end)->exit_status, c.status);
    EXPECT_FALSE(child->poll().has_value());
    EXPECT_FALSE(child->wait_for(milliseconds(10)).has_value());
  }
  // Still running at the limit: no answer, not before the limit, and the
  // child is left running until it is killed.
  const std::vector<std::string> args = {"sleep", "60"};
  auto child = spawn_with_null_streams("/bin/sleep", args);
  ASSERT_TRUE(child.has_value());
  for (const milliseconds limit : {milliseconds(0), milliseconds(150)}) {
    const auto start = Clock::now();
    const auto end = child->wait_for(limit);
    EXPECT_GE(Clock::now() - start, limit);
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(::kill(child->pid(), 0), 0);
  }
  const pid_t pid = child->pid();
  child->kill_and_wait();
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, AProgramThatCannotStartFailsTheSpawn) {
  const std::vector<std::string> args = {"absent"};
  const auto missing = spawn_with_null_streams("/nonexistent/program", args);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ENOENT));
  EXPECT_FALSE(spawn_with_null_streams("/bin/sh", {}).has_value());
}

TEST(Process, ADroppedChildIsKilledAndReaped) {
  const std::vector<std::string> args = {"sleep", "60"};
  pid_t pid = -1;
  {
    auto child = spawn_with_null_streams("/bin/sleep", args);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    auto end = child->poll();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, AReplacedProcessRunsWhereAskedWithItsEnvironmentAndDefaultSigpipe) {
  test::TempDir tmp("quorl-process");
  const std::string out = tmp.path() + "/out";
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("QUORL_PROCESS_TEST", "kept", 1);
    const std::vector<std::string> args = {
        "sh", "-c", "{ pwd -P; printf '%s\\n' \"$QUORL_PROCESS_TEST\"; grep SigIgn /proc/$$/status; } > " + out};
    (void)replace_process("/bin/sh", args, "/");
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::istringstream lines(read_file(out));
  std::string cwd, mark, ignored;
  std::getline(lines, cwd);
  std::getline(lines, mark);
  std::getline(lines, ignored);
  EXPECT_EQ(cwd, "/");
  EXPECT_EQ(mark, "kept");
  ASSERT_TRUE(ignored.starts_with("SigIgn:")) << ignored;
  const unsigned long long mask = std::stoull(ignored.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(Process, AFailedReplacementReturnsItsErrorAndKeepsSigpipe) {
  const fs::path saved = fs::current_path();
  const auto before = ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args = {"absent"};
  const error::OsError error = replace_process("/nonexistent/program", args, "/");
  EXPECT_TRUE(error.is(ENOENT));
  EXPECT_EQ(::signal(SIGPIPE, before), SIG_IGN);
  fs::current_path(saved);
}

}  // namespace process_test
}  // namespace
}  // namespace quorl::process
