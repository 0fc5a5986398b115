// Concurrent calls: several processes with one key released together all
// answer the one recorded result, and the disk ends as after a single call;
// races held at exact points end the same way; and of several keys storing
// one Blob, exactly one wrote it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "local_commands/blob_put.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/output_stage.hpp"
#include "support/race.hpp"

namespace quorl::local_commands {
namespace {
namespace concurrency_test {

namespace fault = unix_fs::fault;
using test::names_in;
using test::read_file;
using test::RepoFixture;
using test::write_file;

constexpr int kProcesses = 6;

// Forks `kProcesses` children that wait at a common start, each running
// `body` with its index on a freshly opened repository and writing what it
// answers to `dir`/<i>. Returns the answers in child order.
std::vector<std::string> run_together(
    const RepoFixture& fx, const std::string& dir,
    const std::function<std::string(const repository::Repository&, int index)>& body) {
  int gate[2];
  EXPECT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns at end of file, when the parent lets all go
      auto repo = repository::Repository::open(fx.root());
      write_file(dir + "/" + std::to_string(i), repo ? body(*repo, i) : repo.error().message());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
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
  auto answers = run_together(fx, fx.out("answers"), [](const repository::Repository& repo, int) {
    auto put = put_blob_idempotent(repo, "k", "raced bytes");
    if (!put) return put.error().message();
    return format("{} {} {} {}", put->id, put->canonical_bytes, put->stored_bytes, put->deduplicated);
  });
  auto replay = put_blob_idempotent(fx.repo(), "k", "raced bytes");
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_FALSE(replay->deduplicated);
  const std::string recorded =
      format("{} {} {} {}", replay->id, replay->canonical_bytes, replay->stored_bytes, replay->deduplicated);
  for (const std::string& answer : answers) EXPECT_EQ(answer, recorded);
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

TEST(LocalCommandConcurrency, GetsWithOneKeyPublishOneFileAndAllAnswerIt) {
  RepoFixture fx;
  std::filesystem::create_directory(fx.out("answers"));
  std::filesystem::create_directory(fx.out("dest"));
  auto put = put_blob_idempotent(fx.repo(), "put", "raced payload");
  ASSERT_TRUE(put);
  const std::string target = fx.out("dest") + "/file";
  auto answers = run_together(fx, fx.out("answers"), [&](const repository::Repository& repo, int) {
    auto got = get_object_to_path_idempotent(repo, "k", put->id, target);
    if (!got) return got.error().message();
    return format("{} {} {} {}", got->output, got->file_inode, got->stage_inode, got->canonical_bytes);
  });
  auto replay = get_object_to_path_idempotent(fx.repo(), "k", put->id, target);
  ASSERT_TRUE(replay) << replay.error().message();
  const std::string recorded =
      format("{} {} {} {}", replay->output, replay->file_inode, replay->stage_inode, replay->canonical_bytes);
  for (const std::string& answer : answers) EXPECT_EQ(answer, recorded);
  EXPECT_EQ(read_file(target), "raced payload");
  EXPECT_EQ(names_in(fx.out("dest")), std::vector<std::string>{"file"});
}

// What a caller of `object get` answers, as one comparable line.
std::string answer_of(const Result<ObjectGetOutcome>& got) {
  if (!got) return got.error().message();
  return format("{} {} {} {}", got->output, got->file_inode, got->stage_inode, got->canonical_bytes);
}

std::string get_in_child(const std::string& root, std::string_view key, const id::ObjectId& object,
                         const std::string& target) {
  auto repo = repository::Repository::open(root);
  if (!repo) return repo.error().message();
  return answer_of(get_object_to_path_idempotent(*repo, key, object, target));
}

using fault::ReadStep;
using quorl::test::HeldChild;
using quorl::test::named;
using quorl::test::starting_with;

// A call that found neither stage nor output builds its own stage, and
// publishes it only after another call of the key completed the receipt and
// removed the first stage: its stage is a second one whose payload never
// became the output. It answers the recorded result, and neither it nor any
// later call leaves or trips over a stage.
TEST(LocalCommandRace, AStagePublishedAfterTheReceiptCompletedIsRemovedAndTheAnswerShared) {
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "put", "raced payload");
  ASSERT_TRUE(put);
  const std::string target = fx.out("file");
  // Held right before it renames its prepare directory to the stage name
  // (the second look at that name: once when it is made, once before the
  // rename).
  HeldChild late({{ReadStep::Lstat, starting_with(std::string(kPrepareDirectoryPrefix)), 2}},
                 [&] { return get_in_child(fx.root(), "k", put->id, target); });
  ASSERT_TRUE(late.wait_held());
  const std::string first = answer_of(get_object_to_path_idempotent(fx.repo(), "k", put->id, target));
  late.release();
  EXPECT_EQ(late.finish(), first);
  EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"file"});
  EXPECT_EQ(answer_of(get_object_to_path_idempotent(fx.repo(), "k", put->id, target)), first);
  EXPECT_EQ(read_file(target), "raced payload");
}

// A call that finds the output of another call of its key before it looks
// for the key's receipt finds that receipt too: it is recorded before
// anything is published.
TEST(LocalCommandRace, AnOutputSeenBeforeTheReceiptIsJudgedWithTheReceipt) {
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "put", "raced payload");
  ASSERT_TRUE(put);
  const std::string target = fx.out("file");
  HeldChild second({{ReadStep::Lstat, named("file"), 1}}, [&] { return get_in_child(fx.root(), "k", put->id, target); });
  ASSERT_TRUE(second.wait_held());
  const std::string first = answer_of(get_object_to_path_idempotent(fx.repo(), "k", put->id, target));
  second.release();
  EXPECT_EQ(second.finish(), first);
}

// A call that found no stage and then finds the output name taken must not
// take the output for someone else's while another call of its key, which
// published it, is still completing: that call's stage is still there, and
// the receipt's answer is waited for.
TEST(LocalCommandRace, AnOutputPublishedByACallOfTheSameKeyIsNotAnotherFile) {
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "put", "raced payload");
  ASSERT_TRUE(put);
  const std::string target = fx.out("file");
  const std::string stage = output_stage_name(local_operation::LocalOperationId::for_key("k").value());
  // Held before it looks for the output, having found no stage (its first
  // look at the output name is the check before any receipt), then before
  // it opens the stage it finds after all.
  HeldChild second({{ReadStep::Lstat, named("file"), 2}, {ReadStep::OpenDir, named(stage), 1}},
                   [&] { return get_in_child(fx.root(), "k", put->id, target); });
  ASSERT_TRUE(second.wait_held());
  // Held once it has published the output, before it completes the receipt.
  HeldChild first({{ReadStep::OpenRegular, named("file"), 1}},
                  [&] { return get_in_child(fx.root(), "k", put->id, target); });
  ASSERT_TRUE(first.wait_held());
  second.release();
  ASSERT_TRUE(second.wait_held()) << second.finish();
  first.release();
  const std::string answer = first.finish();
  EXPECT_EQ(second.finish(), answer);
  EXPECT_EQ(answer_of(get_object_to_path_idempotent(fx.repo(), "k", put->id, target)), answer);
  EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"file"});
}

std::string put_answer(const Result<BlobPutOutcome>& put) {
  if (!put) return put.error().message();
  return format("{} {}", put->id, put->deduplicated);
}

// Of two keys storing one Blob, the one that finds it absent and then loses
// the publication to the other did not write it: exactly one answers
// `deduplicated` false.
TEST(LocalCommandRace, OnlyTheKeyWhoseFileBecameTheBlobWroteIt) {
  RepoFixture fx;
  const std::string note = blob_put_note_name(local_operation::LocalOperationId::for_key("late").value());
  // Held when it claims its staged file, having found the Blob absent.
  HeldChild late({{ReadStep::Lstat, named(note), 1}}, [&] {
    auto repo = repository::Repository::open(fx.root());
    return repo ? put_answer(put_blob_idempotent(*repo, "late", "shared bytes")) : repo.error().message();
  });
  ASSERT_TRUE(late.wait_held());
  auto first = put_blob_idempotent(fx.repo(), "first", "shared bytes");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->deduplicated);
  late.release();
  EXPECT_EQ(late.finish(), format("{} true", first->id));
  // Each key's retry answers what it recorded, and nothing is left in tmp.
  EXPECT_TRUE(put_blob_idempotent(fx.repo(), "late", "shared bytes")->deduplicated);
  EXPECT_FALSE(put_blob_idempotent(fx.repo(), "first", "shared bytes")->deduplicated);
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

TEST(LocalCommandConcurrency, PutsOfOneBlobUnderManyKeysHaveOneWriter) {
  RepoFixture fx;
  std::filesystem::create_directory(fx.out("answers"));
  auto answers = run_together(fx, fx.out("answers"), [](const repository::Repository& repo, int index) {
    return put_answer(put_blob_idempotent(repo, "key-" + std::to_string(index), "shared bytes"));
  });
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "shared bytes");
  int writers = 0;
  for (const std::string& answer : answers) {
    writers += answer == format("{} false", blob);
    EXPECT_TRUE(answer == format("{} false", blob) || answer == format("{} true", blob)) << answer;
  }
  EXPECT_EQ(writers, 1);
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

}  // namespace concurrency_test
}  // namespace
}  // namespace quorl::local_commands
