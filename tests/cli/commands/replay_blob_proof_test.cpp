// The commands of a Change's road replay the Events their replay checkpoint
// does not cover, and their own new Event, inspecting each named Checkpoint
// with its regular files' Blobs known by their files' status (the record of
// Blob frames beside the checkpoint standing for their headers). With the
// proof switched off (QUORL_TEST_IGNORE_STATUS_PROOF=1), the replay
// checkpoint ignored (QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1), or both, every
// command answers the same and stores the same, also when a Blob's file is
// missing, truncated, grown or holds another kind's frame; only a Blob
// damaged without a change of size may go unseen by them, and `fsck`, the
// written load and every command that reads the Blob's bytes find it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace replay_blob_proof_test {

constexpr const char* kProofSwitch = "QUORL_TEST_IGNORE_STATUS_PROOF";
constexpr const char* kCheckpointSwitch = "QUORL_TEST_IGNORE_REPLAY_CHECKPOINT";

// Every way of turning the shortcuts off.
const std::vector<std::vector<std::string>> kSwitchSets = {
    {kProofSwitch}, {kCheckpointSwitch}, {kProofSwitch, kCheckpointSwitch}};

// Enough files that a replay records the frames it proved.
constexpr int kFiles = 90;

class ReplayBlobProof : public SwitchSetsTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    mkdir((root_ + "/src").c_str(), 0755);
    mkdir((root_ + "/src/deep").c_str(), 0755);
    for (int i = 0; i < kFiles; ++i)
      write_file(root_ + (i % 3 == 0 ? "/src/deep/f" : "/src/f") + std::to_string(i) + ".c",
                 "int f" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
    ASSERT_EQ(::symlink("src/f1.c", (root_ + "/link").c_str()), 0);
    base_ = create_checkpoint(root_, "base");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    // History long enough that its first load writes a replay checkpoint.
    pad_history(actor_);
    ok({"change", "list"}, "change.list");
    ASSERT_TRUE(fs::exists(root_ + "/.quorl/replay-checkpoint"));
  }

  std::string blob_path(const std::string& bytes) const {
    const std::string hex = id::encode_hex(test::blob_id(bytes).digest);
    return root_ + "/.quorl/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  }
  std::string frames_path() const { return root_ + "/.quorl/replay-blob-frames"; }

  std::vector<std::string> run_start(const std::string& change, const std::string& key) const {
    return {"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_, "--idempotency-key", key};
  }
  std::string new_change(const std::string& key) const {
    return ok({"change", "create", "--actor", actor_, "--intent", "road", "--idempotency-key", key},
              "change.create")["change_id"];
  }

  json write_then_retry(const std::vector<std::string>& args, std::string_view command) const {
    return write_then_retry_with(args, command, kSwitchSets);
  }

  // `args` answers the same with the shortcuts and with each way of turning
  // them off, and none of the runs stores anything; the exit status.
  int expect_same_both_ways(const std::vector<std::string>& args) const { return expect_same_with(args, kSwitchSets); }

  std::string actor_;
  std::string base_;
};

TEST_F(ReplayBlobProof, TheRoadAnswersTheSameWithoutTheShortcuts) {
  const std::string change = write_then_retry(
      {"change", "create", "--actor", actor_, "--intent", "road", "--idempotency-key", "c"}, "change.create")["change_id"];
  const std::string run_id = write_then_retry(run_start(change, "r"), "run.start")["run_id"];
  // The Run's start inspected its base with every regular file's Blob
  // proved by status, and recorded their frames.
  ASSERT_TRUE(fs::exists(frames_path()));
  write_file(root_ + "/src/f2.c", "int f2 = 200;\n");
  const std::string result = ok({"checkpoint", "create", "--parent", base_, "--idempotency-key", "k"},
                                "checkpoint.create")["checkpoint_id"];
  write_then_retry({"run", "complete", run_id, "--checkpoint", result, "--candidate", "--idempotency-key", "d"},
                   "run.complete");
  write_then_retry({"change", "accept", change, "--candidate", run_id, "--actor", actor_, "--evaluated-not-recorded",
                    "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded",
                    "--idempotency-key", "acc"},
                   "change.accept");
  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"run", "list"}, {"candidate", "list"}, {"log"}, {"change", "show", change},
        {"run", "show", run_id}, {"operation", "log"}})
    EXPECT_EQ(expect_same_both_ways(read), 0);
}

// Each damage of a Blob's file that its status shows fails the Run's start
// on its base with the very error a whole read reports, the shortcuts on
// or off, with the record of frames and without it.
TEST_F(ReplayBlobProof, AMissingTruncatedGrownOrForeignBlobFailsAlike) {
  const std::string change = new_change("c");
  ok(run_start(new_change("warm-c"), "warm-r"), "run.start");
  ASSERT_TRUE(fs::exists(frames_path()));
  const std::string recorded = read_file(frames_path());
  const std::string path = blob_path("int f4 = 4;\n");
  const std::string original = read_file(path);
  const std::string other_kind = read_file(root_ + "/.quorl/objects/checkpoint/v1/b3/" +
                                           id::encode_hex(id::ObjectId::parse(base_).value().digest).substr(0, 2) +
                                           "/" + id::encode_hex(id::ObjectId::parse(base_).value().digest).substr(2));
  const auto rewrite = [](const std::string& at, const std::string& bytes) {
    ::chmod(at.c_str(), 0644);
    fs::remove(at);
    write_file(at, bytes, 0444);
  };
  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"missing", [&] { fs::remove(path); }},
      {"truncated", [&] { rewrite(path, original.substr(0, original.size() - 3)); }},
      {"grown", [&] { rewrite(path, original + "x"); }},
      {"another kind's frame", [&] { rewrite(path, other_kind); }},
  };
  int step = 0;
  for (const bool with_record : {true, false}) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.name) + (with_record ? " with the record" : " without it"));
      if (with_record)
        rewrite(frames_path(), recorded);
      else
        fs::remove(frames_path());
      damage.apply();
      EXPECT_NE(expect_same_both_ways(run_start(change, "r" + std::to_string(step++))), 0);
      EXPECT_NE(expect_same_both_ways({"checkpoint", "show", base_}), 0);
      rewrite(path, original);
    }
  }
  // Repaired, the start succeeds.
  ok(run_start(change, "r"), "run.start");
}

// The damage contract: a Blob changed in place without a change of its size
// is not read by the replay's inspections, so the Run's start may pass;
// with either shortcut off the start fails, and `fsck` and a
// materialisation of the Checkpoint find it.
TEST_F(ReplayBlobProof, ASameSizeDamageMayPassTheStartButFsckFindsIt) {
  ok(run_start(new_change("warm-c"), "warm-r"), "run.start");
  const std::string change = new_change("c");
  const std::string path = blob_path("int f5 = 5;\n");
  std::string bytes = read_file(path);
  bytes[bytes.size() - 40] ^= 0x01;
  ::chmod(path.c_str(), 0644);
  write_file(path, bytes, 0444);
  for (const std::vector<std::string>& off : kSwitchSets) {
    SCOPED_TRACE(joined(off));
    Switched switched(off);
    EXPECT_NE(run(run_start(change, "r")).exit_status, 0);
  }
  EXPECT_EQ(run(run_start(change, "r")).exit_status, 0) << "the proof by status did not spare the read";
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_NE(fsck.exit_status, 0) << fsck.out;
  EXPECT_NE(fsck.out.find(test::blob_id("int f5 = 5;\n").to_string()), std::string::npos) << fsck.out;
  EXPECT_NE(run({"checkpoint", "materialize", base_, dir() + "/out", "--idempotency-key", "m"}).exit_status, 0);
}

}  // namespace replay_blob_proof_test
}  // namespace
}  // namespace quorl::cli::command_test
