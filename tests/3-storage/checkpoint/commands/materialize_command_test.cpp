// The keyed materialize command: the first attempt and its refusals, replays
// and key conflicts, resumption from every interrupted state, and damaged
// receipts.
#include "checkpoint/commands/materialize_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "checkpoint/commands/local_steps.hpp"
#include "checkpoint/commands/operation_records.hpp"
#include "checkpoint/materialize/staging.hpp"
#include "checkpoint/materialize/verify.hpp"
#include "checkpoint/materialize_fixture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/local_operation.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace materialize_command_test {

namespace fault = unix_fs::fault;
using local_operation::LocalOperationId;
using local_operation::LocalOperationRequestDigest;
using quorl::test::outcome;
using test::describe;
using test::dir;
using test::file;
using test::MaterializeFixture;
using test::mode_of;
using test::names_in;
using test::sym;

// Steps that change what is on disk since the counters were reset: every
// counted step but the syncs, which only make durable what is there.
std::uint64_t changes() {
  return fault::calls(fault::Op::Any) - fault::calls(fault::Op::SyncDir) - fault::calls(fault::Op::SyncFile) -
         fault::calls(fault::Op::SyncFs);
}

// One regular file of 5 bytes and one subdirectory holding one link.
const std::vector<test::Node> kTree = {file("f", "12345", true), dir("sub", {sym("l", "../f")})};
const std::vector<std::string> kLines = {"f 755 f = 12345", "d 755 sub", "l sub/l -> ../f"};
const MaterializeStats kStats{.regular_files = 1, .directories = 2, .symlinks = 1, .file_bytes = 5};

class MaterializeCommand : public ::testing::Test {
 protected:
  void SetUp() override { checkpoint_ = fx_.checkpoint(fx_.tree_of(kTree)); }

  Result<MaterializeOutcome> run(std::string_view key = "k") const { return run_to(fx_.out("dest"), key); }
  Result<MaterializeOutcome> run_to(const std::string& destination, std::string_view key = "k") const {
    return materialize_checkpoint_idempotent(fx_.repo(), checkpoint_, destination, key);
  }

  std::optional<local_operation::LocalOperationView> receipt(std::string_view key = "k") const {
    return local_operation::show_local_operation(local_commands::control_directory(fx_.repo()),
                                                 LocalOperationId::for_key(key).value())
        .value();
  }

  // The request a first attempt into `destination` (in out()) commits to.
  MaterializeRequest request_for(const std::string& destination) const {
    struct stat parent {};
    EXPECT_EQ(::stat(fx_.out().c_str(), &parent), 0);
    return {checkpoint_, static_cast<std::uint64_t>(parent.st_dev), static_cast<std::uint64_t>(parent.st_ino), 0700,
            destination};
  }
  std::string encoded_request(const std::string& destination) const {
    return encode_materialize_request(request_for(destination)).value();
  }

  // The destination holds exactly the Checkpoint with root mode 0700.
  void expect_materialized(const std::string& path) const {
    EXPECT_EQ(describe(path), kLines);
    EXPECT_EQ(mode_of(path), 0700);
    const CheckpointInspection inspection = inspect_checkpoint(fx_.repo(), checkpoint_).value();
    const unix_fs::DirFd dir = unix_fs::DirFd::open_ambient(path).value();
    EXPECT_EQ(outcome(verify_exact_materialized_directory(fx_.repo(), inspection, dir, path, 0700)), "ok");
  }

  // The outcome of key "k" into out()/dest, with the receipt's identities.
  void expect_outcome(const MaterializeOutcome& got, bool replayed) const {
    EXPECT_EQ(got.destination, fx_.out("dest"));
    EXPECT_EQ(got.checkpoint_id, checkpoint_);
    EXPECT_EQ(got.stats, kStats);
    EXPECT_EQ(got.operation_id, LocalOperationId::for_key("k").value());
    EXPECT_EQ(got.request_digest, receipt()->request_digest);
    EXPECT_EQ(got.replayed, replayed);
  }

  MaterializeFixture fx_;
  id::ObjectId checkpoint_;
};

TEST_F(MaterializeCommand, WritesTheCheckpointIntoANewPrivateDirectoryAndRecordsIt) {
  test::ScopedUmask mask(077);
  auto got = run();
  ASSERT_EQ(outcome(got), "ok");
  expect_outcome(*got, false);
  expect_materialized(fx_.out("dest"));
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{"dest"});
  ASSERT_TRUE(receipt());
  EXPECT_EQ(receipt()->recovery_state, local_operation::LocalOperationRecoveryState::None);
  EXPECT_EQ(decode_materialize_request(receipt()->canonical_request).value(), request_for(fx_.out("dest")));
}

TEST_F(MaterializeCommand, AReplayAnswersTheRecordAndWritesNothing) {
  ASSERT_EQ(outcome(run()), "ok");
  ASSERT_EQ(::rename(fx_.out("dest").c_str(), fx_.out("elsewhere").c_str()), 0);
  fault::reset_counts();
  auto again = run();
  EXPECT_EQ(changes(), 0u);
  ASSERT_EQ(outcome(again), "ok");
  expect_outcome(*again, true);
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{"elsewhere"});
}

TEST_F(MaterializeCommand, TheSameDestinationNamedOtherwiseIsTheSameRequest) {
  ASSERT_EQ(outcome(run()), "ok");
  ASSERT_EQ(::symlink(fx_.out().c_str(), (fx_.temp() + "/via").c_str()), 0);
  const std::vector<std::string> same_destinations = {fx_.out("dest") + "/", fx_.out("dest") + "/.",
                                                      fx_.temp() + "/via/dest", fx_.out() + "//dest"};
  for (const std::string& same : same_destinations) {
    auto again = run_to(same);
    ASSERT_EQ(outcome(again), "ok") << same;
    expect_outcome(*again, true);
  }
}

TEST_F(MaterializeCommand, AnotherRequestUnderTheKeyConflicts) {
  ASSERT_EQ(outcome(run()), "ok");
  const std::string conflict = "repository-scoped idempotency key `k` was already used for a different request";
  EXPECT_EQ(outcome(run_to(fx_.out("other")), "IDEMPOTENCY_KEY_CONFLICT"), conflict);
  const id::ObjectId other = fx_.checkpoint(fx_.tree_of({file("g", "")}));
  EXPECT_EQ(
      outcome(materialize_checkpoint_idempotent(fx_.repo(), other, fx_.out("dest"), "k"), "IDEMPOTENCY_KEY_CONFLICT"),
      conflict);
  // Keys are the repository's: one that another command used conflicts too.
  ASSERT_TRUE(local_commands::put_blob_idempotent(fx_.repo(), "put", "bytes"));
  EXPECT_EQ(outcome(run("put"), "IDEMPOTENCY_KEY_CONFLICT"),
            "repository-scoped idempotency key `put` was already used for a different request");
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{"dest"});
}

TEST_F(MaterializeCommand, RefusalsOfAFirstAttemptRecordNothing) {
  repository::Repository old = fx_.repo();
  old.format = 10;
  EXPECT_EQ(
      outcome(materialize_checkpoint_idempotent(old, checkpoint_, fx_.out("dest"), ""), "REPOSITORY_UPGRADE_REQUIRED"),
      "repository format 10 must be upgraded to format 11 before history operations can be used");

  ASSERT_EQ(::mkdir(fx_.out("taken").c_str(), 0755), 0);
  EXPECT_EQ(outcome(run_to(fx_.out("taken")), "DESTINATION_EXISTS"),
            "materialization destination already exists: " + fx_.out("taken"));
  ASSERT_EQ(::symlink("nowhere", fx_.out("dangling").c_str()), 0);
  EXPECT_EQ(outcome(run_to(fx_.out("dangling")), "DESTINATION_EXISTS"),
            "materialization destination already exists: " + fx_.out("dangling"));
  const std::string inside = fx_.repo().root + "/.quorl/x";
  EXPECT_EQ(outcome(run_to(inside), "UNSAFE_DESTINATION"),
            "unsafe materialization destination " + inside + ": destination cannot be inside repository root");
  const id::ObjectId missing{id::ObjectKind::Checkpoint, quorl::test::filled(9)};
  EXPECT_EQ(outcome(materialize_checkpoint_idempotent(fx_.repo(), missing, fx_.out("dest"), "k"), "OBJECT_NOT_FOUND"),
            "object " + missing.to_string() + " does not exist");
  EXPECT_FALSE(receipt());
  EXPECT_EQ(names_in(fx_.out()), (std::vector<std::string>{"dangling", "taken"}));

  // The same key is free for a corrected request.
  auto got = run();
  ASSERT_EQ(outcome(got), "ok");
  expect_outcome(*got, false);
}

TEST_F(MaterializeCommand, AKeyedStageLeftByAnEarlierLifeOfTheKeyIsRefused) {
  const std::string request = encoded_request(fx_.out("dest"));
  const std::string stage =
      materialization_stage_name(LocalOperationId::for_key("k").value(),
                                 LocalOperationRequestDigest::for_request(kMaterializeFamily, request).value());
  ASSERT_EQ(::mkdir(fx_.out(stage).c_str(), 0700), 0);
  EXPECT_EQ(outcome(run(), "DESTINATION_EXISTS"), "materialization destination already exists: " + fx_.out(stage));
  EXPECT_FALSE(receipt());
}

// The write steps of an uninterrupted first attempt.
std::uint64_t steps_of_a_first_attempt() {
  MaterializeFixture fx;
  const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(kTree));
  fault::reset_counts();
  EXPECT_EQ(outcome(materialize_checkpoint_idempotent(fx.repo(), checkpoint, fx.out("dest"), "k")), "ok");
  return fault::calls(fault::Op::Any);
}

// The failure runs below, with the tree made durable by one flush and entry
// by entry.
class MaterializeCommandSteps : public ::testing::TestWithParam<fault::FilesystemSync> {
 protected:
  fault::DisarmOnExit disarm_;
  fault::ScopedFilesystemSync filesystem_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Durability, MaterializeCommandSteps,
                         ::testing::Values(fault::FilesystemSync::Reliable, fault::FilesystemSync::Unreliable),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// The crash runs, with the tree made durable either way, the process
// stopped or the power cut.
class MaterializeCommandCrash
    : public ::testing::TestWithParam<std::tuple<fault::FilesystemSync, fault::Crash>> {
 protected:
  fault::DisarmOnExit disarm_;
  fault::ScopedFilesystemSync filesystem_{std::get<0>(GetParam())};
  fault::Crash crash_ = std::get<1>(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Durability, MaterializeCommandCrash,
                         ::testing::Combine(::testing::Values(fault::FilesystemSync::Reliable,
                                                              fault::FilesystemSync::Unreliable),
                                            ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut)),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) + "_" +
                                  fault::to_string(std::get<1>(info.param));
                         });

// Interrupted at each write step of a first attempt, as a crash would stop
// it or a power cut would leave it; a retry with the same key reaches exactly
// the uninterrupted result and leaves nothing else beside the destination. A
// call that returned before a power cut is replayed.
TEST_P(MaterializeCommandCrash, EveryInterruptedStateResumesToTheSameResult) {
  const std::uint64_t steps = steps_of_a_first_attempt();
  ASSERT_GT(steps, 20u);
  std::size_t stage_resumes = 0;
  std::size_t destination_resumes = 0;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash_, steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    MaterializeFixture fx;
    const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(kTree));
    const std::string dest = fx.out("dest");
    auto end = fault::run_crashed_at(crash_, fx.roots(), fault::Op::Any, n, [&] {
      (void)materialize_checkpoint_idempotent(fx.repo(), checkpoint, dest, "k");
    });
    ASSERT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);

    const auto id = LocalOperationId::for_key("k").value();
    auto before = local_operation::show_local_operation(local_commands::control_directory(fx.repo()), id).value();
    std::optional<ino_t> stage_inode;
    std::optional<ino_t> dest_inode;
    struct stat st {};
    if (before) {
      const std::string stage = fx.out(materialization_stage_name(id, before->request_digest));
      if (::lstat(stage.c_str(), &st) == 0) stage_inode = st.st_ino;
    }
    if (::lstat(dest.c_str(), &st) == 0) dest_inode = st.st_ino;
    if (n > steps) {
      EXPECT_TRUE(before && dest_inode) << "acknowledged, then lost";
    }

    auto retried = materialize_checkpoint_idempotent(fx.repo(), checkpoint, dest, "k");
    ASSERT_EQ(outcome(retried), "ok");
    EXPECT_EQ(retried->replayed, before.has_value());
    EXPECT_EQ(retried->stats, kStats);
    EXPECT_EQ(retried->destination, dest);
    EXPECT_EQ(retried->checkpoint_id, checkpoint);
    EXPECT_EQ(describe(dest), kLines);
    EXPECT_EQ(mode_of(dest), 0700);
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
    ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
    // A published stage or destination is taken as it is, never rebuilt.
    if (dest_inode) {
      EXPECT_EQ(st.st_ino, *dest_inode);
      ++destination_resumes;
    } else if (stage_inode) {
      EXPECT_EQ(st.st_ino, *stage_inode);
      ++stage_resumes;
    }
    auto after = local_operation::show_local_operation(local_commands::control_directory(fx.repo()), id).value();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->recovery_state, local_operation::LocalOperationRecoveryState::None);
    EXPECT_EQ(after->request_digest, retried->request_digest);

    fault::reset_counts();
    auto replay = materialize_checkpoint_idempotent(fx.repo(), checkpoint, dest, "k");
    EXPECT_EQ(changes(), 0u);
    ASSERT_EQ(outcome(replay), "ok");
    MaterializeOutcome expected = *retried;
    expected.replayed = true;
    EXPECT_EQ(*replay, expected);
  }
  EXPECT_GT(stage_resumes, 0u);
  EXPECT_GT(destination_resumes, 0u);
}

// The same with an ordinary failure at each step: the call fails, leaves no
// prepare directory, and a retry reaches the same result.
TEST_P(MaterializeCommandSteps, EveryFailedStepLeavesNoPrepareDirectoryAndRetries) {
  const std::uint64_t steps = steps_of_a_first_attempt();
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    MaterializeFixture fx;
    const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(kTree));
    const std::string dest = fx.out("dest");
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    (void)materialize_checkpoint_idempotent(fx.repo(), checkpoint, dest, "k");
    fault::disarm();
    for (const std::string& name : names_in(fx.out()))
      EXPECT_FALSE(name.starts_with(kPrepareNamePrefix)) << "left: " << name;

    auto retried = materialize_checkpoint_idempotent(fx.repo(), checkpoint, dest, "k");
    ASSERT_EQ(outcome(retried), "ok");
    EXPECT_EQ(retried->stats, kStats);
    EXPECT_EQ(describe(dest), kLines);
    EXPECT_EQ(mode_of(dest), 0700);
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
  }
}

TEST_F(MaterializeCommand, APendingReceiptWhoseParentWasReplacedCannotComplete) {
  fault::DisarmOnExit disarm;
  // Stopped before the first link of the tree: the receipt is pending.
  auto end = fault::run_stopped_at(fault::Op::Symlink, 1, [&] { (void)run(); });
  ASSERT_EQ(end, fault::ChildEnd::Stopped);
  ASSERT_TRUE(receipt());
  ASSERT_EQ(::rename(fx_.out().c_str(), (fx_.temp() + "/old-out").c_str()), 0);
  ASSERT_EQ(::mkdir(fx_.out().c_str(), 0755), 0);
  EXPECT_EQ(outcome(run(), "SOURCE_CHANGED"), "source changed while it was being captured: " + fx_.out());
  EXPECT_TRUE(names_in(fx_.out()).empty());
  // Behind a symbolic link, the recorded parent is no longer canonical. (The
  // caller's path now designates another destination: executed directly.)
  ASSERT_EQ(::rmdir(fx_.out().c_str()), 0);
  ASSERT_EQ(::symlink((fx_.temp() + "/old-out").c_str(), fx_.out().c_str()), 0);
  EXPECT_EQ(outcome(run(), "IDEMPOTENCY_KEY_CONFLICT"),
            "repository-scoped idempotency key `k` was already used for a different request");
  const local_operation::LocalOperationView view = *receipt();
  const local_operation::LocalOperationPending pending{view.command_family, view.idempotency_key,
                                                       view.canonical_request, view.operation_id, view.request_digest};
  EXPECT_EQ(outcome(execute_materialize_operation(fx_.repo(), pending, true), "SOURCE_CHANGED"),
            "source changed while it was being captured: " + fx_.out());
}

// A fixture whose first attempt under key "k" stopped right after its keyed
// stage was published, with that stage's path.
std::pair<std::unique_ptr<MaterializeFixture>, std::string> interrupted_after_stage(id::ObjectId& checkpoint) {
  for (std::uint64_t n = 1; n <= 32; ++n) {
    auto fx = std::make_unique<MaterializeFixture>();
    checkpoint = fx->checkpoint(fx->tree_of(kTree));
    const auto end = fault::run_stopped_at(fault::Op::Rename, n, [&] {
      (void)materialize_checkpoint_idempotent(fx->repo(), checkpoint, fx->out("dest"), "k");
    });
    if (end != fault::ChildEnd::Stopped) break;
    for (const std::string& name : names_in(fx->out()))
      if (name.starts_with(kStageNamePrefix)) return {std::move(fx), fx->out(name)};
  }
  ADD_FAILURE() << "no interruption left a keyed stage";
  return {};
}

TEST(MaterializeCommandResume, AKeyedStageChangedByHandFailsEveryRetry) {
  fault::DisarmOnExit disarm;
  id::ObjectId checkpoint;
  auto [fx, stage] = interrupted_after_stage(checkpoint);
  ASSERT_TRUE(fx);
  ASSERT_EQ(describe(stage), kLines);
  quorl::test::write_file(stage + "/f", "54321");
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(
        outcome(materialize_checkpoint_idempotent(fx->repo(), checkpoint, fx->out("dest"), "k"), "SOURCE_CHANGED"),
        "source changed while it was being captured: " + stage);
  EXPECT_EQ(names_in(fx->out()), std::vector<std::string>{stage.substr(fx->out().size() + 1)});
}

TEST(MaterializeCommandResume, AKeyedStageIsPublishedWithoutWritingAFile) {
  fault::DisarmOnExit disarm;
  id::ObjectId checkpoint;
  auto [fx, stage] = interrupted_after_stage(checkpoint);
  ASSERT_TRUE(fx);
  struct stat before {};
  ASSERT_EQ(::lstat(stage.c_str(), &before), 0);
  fault::reset_counts();
  auto resumed = materialize_checkpoint_idempotent(fx->repo(), checkpoint, fx->out("dest"), "k");
  ASSERT_EQ(outcome(resumed), "ok");
  EXPECT_TRUE(resumed->replayed);
  // Nothing of the tree is made again.
  EXPECT_EQ(fault::calls(fault::Op::CreateDir), 0u);
  EXPECT_EQ(fault::calls(fault::Op::Symlink), 0u);
  struct stat after {};
  ASSERT_EQ(::lstat(fx->out("dest").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(fx->out()), std::vector<std::string>{"dest"});
}

TEST_F(MaterializeCommand, ACompletedReceiptThatDisagreesWithItsCheckpointIsDamaged) {
  ASSERT_EQ(outcome(run()), "ok");
  // A second key whose receipt is completed with altered counts.
  const std::string request = encoded_request(fx_.out("forged"));
  const auto control = local_commands::control_directory(fx_.repo());
  auto prepared = local_operation::prepare_local_operation(control, kMaterializeFamily, "forged", request).value();
  MaterializeStats altered = kStats;
  altered.file_bytes = 6;
  const std::string result = encode_materialize_result({checkpoint_, altered, fx_.out("forged")}).value();
  ASSERT_TRUE(
      local_operation::complete_local_operation(control, std::get<local_operation::Started>(prepared).pending, result));
  EXPECT_EQ(outcome(run_to(fx_.out("forged"), "forged"), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx_.repo().control_path +
                "/local-operations: materialization completion disagrees with its request or immutable Checkpoint");
}

}  // namespace materialize_command_test
}  // namespace
}  // namespace quorl::checkpoint

namespace quorl::checkpoint {
namespace {
namespace materialize_command_test {

// Two calls of one request under one key, released together: whichever
// way they interleave, both succeed, the destination is published once and
// the loser's prepare directory is gone.
TEST(MaterializeCommandConcurrency, TwoCallsOfOneRequestBothSucceed) {
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MaterializeFixture fx;
    const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(kTree));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::fflush(nullptr);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // returns once the parent closes its end
        auto r = materialize_checkpoint_idempotent(fx.repo(), checkpoint, fx.out("dest"), "k");
        if (!r) std::fprintf(stderr, "child failed: %s\n", r.error().message().c_str());
        ::_exit(r ? 0 : 1);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto replay = materialize_checkpoint_idempotent(fx.repo(), checkpoint, fx.out("dest"), "k");
    ASSERT_EQ(outcome(replay), "ok");
    EXPECT_TRUE(replay->replayed);
    EXPECT_EQ(describe(fx.out("dest")), kLines);
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
  }
}

// Two Checkpoints to one destination under two keys, released together:
// however they interleave, one is materialised exactly and the other ends
// with DestinationExists and nothing recorded or left behind.
TEST(MaterializeCommandConcurrency, TwoCheckpointsForOneDestinationHaveOneWinner) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MaterializeFixture fx;
    const id::ObjectId checkpoints[2] = {fx.checkpoint(fx.tree_of(kTree)),
                                         fx.checkpoint(fx.tree_of({file("other", "bytes")}))};
    const std::string destination = fx.out("dest");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::fflush(nullptr);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = ::fork();
      if (children[i] == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // returns once the parent closes its end
        auto r = materialize_checkpoint_idempotent(fx.repo(), checkpoints[i], destination, "key-" + std::to_string(i));
        const bool lost = !r && r.error().message() == "materialization destination already exists: " + destination;
        ::_exit(r ? 0 : lost ? 2 : 1);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int ends[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      ends[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ASSERT_TRUE((ends[0] == 0 && ends[1] == 2) || (ends[0] == 2 && ends[1] == 0)) << ends[0] << " " << ends[1];
    const int loser = ends[0] == 2 ? 0 : 1;
    const auto control = local_commands::control_directory(fx.repo());
    EXPECT_FALSE(
        local_operation::show_local_operation(control, LocalOperationId::for_key("key-" + std::to_string(loser)).value())
            .value());
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
    if (loser == 1) {
      EXPECT_EQ(describe(destination), kLines);
    }
    auto again = materialize_checkpoint_idempotent(fx.repo(), checkpoints[loser], destination,
                                                   "key-" + std::to_string(loser));
    EXPECT_EQ(outcome(again), "materialization destination already exists: " + destination);
    auto replay = materialize_checkpoint_idempotent(fx.repo(), checkpoints[1 - loser], destination,
                                                    "key-" + std::to_string(1 - loser));
    ASSERT_EQ(outcome(replay), "ok");
    EXPECT_TRUE(replay->replayed);
  }
}

// What a materialisation answers, as one comparable line; whether it
// replayed is left out.
std::string answer_of(const Result<MaterializeOutcome>& got) {
  if (!got) return got.error().message();
  return format("{} {} {}", got->destination, got->checkpoint_id, got->operation_id);
}

using fault::ReadStep;
using quorl::test::HeldChild;
using quorl::test::named;
using quorl::test::starting_with;

// A call that found no receipt of its key, held before it checks that the
// destination is free while another call of the key publishes it and
// completes: the destination it then finds is its own key's, and it answers
// the recorded outcome, as a retry would.
TEST(MaterializeCommandRace, ACallOfTheKeyFindingTheDestinationPublishedMeanwhileAnswersTheReceipt) {
  MaterializeFixture fx;
  const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(kTree));
  const std::string destination = fx.out("dest");
  HeldChild second({{ReadStep::Lstat, named("dest"), 1}},
                   [&] { return answer_of(materialize_checkpoint_idempotent(fx.repo(), checkpoint, destination, "k")); });
  ASSERT_TRUE(second.wait_held());
  auto first = materialize_checkpoint_idempotent(fx.repo(), checkpoint, destination, "k");
  ASSERT_EQ(outcome(first), "ok");
  EXPECT_FALSE(first->replayed);
  second.release();
  EXPECT_EQ(second.finish(), answer_of(first));
  EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
  EXPECT_EQ(describe(destination), kLines);
}

// Two Checkpoints materialised to one destination under two keys at once:
// the loser ends as it would after the winner, with DestinationExists, no
// receipt and nothing of its own beside the destination, whether it finds
// the destination taken before it builds or when it publishes.
TEST(MaterializeCommandRace, TheLoserOfOneDestinationEndsAsAfterTheWinner) {
  struct Case {
    const char* name;
    quorl::test::HoldAt hold;
  };
  const std::string loser_stage =
      std::string(kStageNamePrefix) + LocalOperationId::for_key("loser").value().hex();
  const Case cases[] = {
      // Right before it renames its keyed stage to the destination (the
      // fourth look at the stage name: absent before the receipt, absent
      // before the build, published, and before the rename).
      {"AtPublication", {ReadStep::Lstat, starting_with(loser_stage), 4}},
      // Right before it first looks at the destination to execute.
      {"BeforeBuilding", {ReadStep::Lstat, named("dest"), 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterializeFixture fx;
    const id::ObjectId winner = fx.checkpoint(fx.tree_of(kTree));
    const id::ObjectId loser = fx.checkpoint(fx.tree_of({file("other", "bytes")}));
    const std::string destination = fx.out("dest");
    HeldChild late({c.hold}, [&] {
      return answer_of(materialize_checkpoint_idempotent(fx.repo(), loser, destination, "loser"));
    });
    ASSERT_TRUE(late.wait_held());
    ASSERT_EQ(outcome(materialize_checkpoint_idempotent(fx.repo(), winner, destination, "winner")), "ok");
    late.release();
    const std::string refused = "materialization destination already exists: " + destination;
    EXPECT_EQ(late.finish(), refused);
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"dest"});
    EXPECT_EQ(describe(destination), kLines);
    const auto control = local_commands::control_directory(fx.repo());
    EXPECT_FALSE(local_operation::show_local_operation(control, LocalOperationId::for_key("loser").value()).value());
    // The same request again, now one after the other, ends the same way.
    EXPECT_EQ(answer_of(materialize_checkpoint_idempotent(fx.repo(), loser, destination, "loser")), refused);
    EXPECT_FALSE(local_operation::show_local_operation(control, LocalOperationId::for_key("loser").value()).value());
  }
}

}  // namespace materialize_command_test
}  // namespace
}  // namespace quorl::checkpoint
