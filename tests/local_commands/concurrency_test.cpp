// Concurrent calls with one key: several processes released together all
// answer the one recorded result, and the disk ends as after a single call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"

namespace quorl::local_commands {
namespace {

using test::names_in;
using test::read_file;
using test::RepoFixture;
using test::write_file;

// Also the number of answer files, named "0" to "5".
constexpr int kProcesses = 6;

// Forks `kProcesses` children that wait at a common start, each running
// `body` on a freshly opened repository and writing what it answers to
// `dir`/<i>. Returns the answers in child order.
std::vector<std::string> run_together(const RepoFixture& fx, const std::string& dir,
                                      const std::function<std::string(const repository::Repository&)>& body) {
  // Used only as a starting signal: no byte is ever written. A read blocks while any process holds
  // the write end, so each child closes its inherited copy first; otherwise the children would
  // keep each other waiting after the parent closes its own.
  int gate[2];
  EXPECT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns at end of file, when the parent lets all go
      // Opened after the gate, so opening is part of the race and no repository object is shared
      // across the fork.
      auto repo = repository::Repository::open(fx.root());
      // An error is written as the answer too, so it shows up as a mismatch in the caller's
      // comparison.
      write_file(dir + "/" + std::to_string(i), repo ? body(*repo) : repo.error().message());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Every child must be reaped before the answers are read, or a file could still be missing or
  // half written.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> answers;
  for (int i = 0; i < kProcesses; ++i) answers.push_back(read_file(dir + "/" + std::to_string(i)));
  return answers;
}

TEST(LocalCommandConcurrency, PutsWithOneKeyAllAnswerTheRecordedResult) {
  RepoFixture fx;
  std::filesystem::create_directory(fx.out("answers"));
  auto answers = run_together(fx, fx.out("answers"), [](const repository::Repository& repo) {
    auto put = put_blob_idempotent(repo, "k", "raced bytes");
    if (!put) return put.error().message();
    return format("{} {} {} {}", put->id, put->canonical_bytes, put->stored_bytes, put->deduplicated);
  });
  // A further call after the race reads back the recorded result, which serves as the expected
  // value for all six answers.
  auto replay = put_blob_idempotent(fx.repo(), "k", "raced bytes");
  ASSERT_TRUE(replay) << replay.error().message();
  // The bytes are stored by now, yet the replay still says false: it repeats what the first call
  // recorded and does not judge afresh.
  EXPECT_FALSE(replay->deduplicated);
  const std::string recorded =
      format("{} {} {} {}", replay->id, replay->canonical_bytes, replay->stored_bytes, replay->deduplicated);
  for (const std::string& answer : answers) EXPECT_EQ(answer, recorded);
  // No call, whether it won or lost the race, may leave a temporary file behind.
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

TEST(LocalCommandConcurrency, GetsWithOneKeyPublishOneFileAndAllAnswerIt) {
  RepoFixture fx;
  std::filesystem::create_directory(fx.out("answers"));
  // Kept apart from the answers, so that the listing at the end shows only what the gets created.
  std::filesystem::create_directory(fx.out("dest"));
  auto put = put_blob_idempotent(fx.repo(), "put", "raced payload");
  ASSERT_TRUE(put);
  const std::string target = fx.out("dest") + "/file";
  auto answers = run_together(fx, fx.out("answers"), [&](const repository::Repository& repo) {
    auto got = get_object_to_path_idempotent(repo, "k", put->id, target);
    if (!got) return got.error().message();
    // The inodes make the comparison strict: two processes that each published a file with equal
    // bytes would still answer differently.
    return format("{} {} {} {}", got->output, got->file_inode, got->stage_inode, got->canonical_bytes);
  });
  auto replay = get_object_to_path_idempotent(fx.repo(), "k", put->id, target);
  ASSERT_TRUE(replay) << replay.error().message();
  const std::string recorded =
      format("{} {} {} {}", replay->output, replay->file_inode, replay->stage_inode, replay->canonical_bytes);
  for (const std::string& answer : answers) EXPECT_EQ(answer, recorded);
  EXPECT_EQ(read_file(target), "raced payload");
  // Leftover staging files would appear here beside the target.
  EXPECT_EQ(names_in(fx.out("dest")), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace quorl::local_commands
