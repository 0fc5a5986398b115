// Status and entry diffs know the recorded Checkpoint's regular-file Blobs
// by their files' status and frame headers instead of reading them whole,
// and by one status of each file where the root's stat cache kept the
// frame's size. With the proof switched off (QUORL_TEST_IGNORE_STATUS_PROOF=1),
// the cache ignored (QUORL_TEST_IGNORE_STAT_CACHE=1), or both, they answer
// exactly the same, also when a Blob's file is missing, truncated or grown
// and when the cache is damaged or another root's; only a Blob damaged
// without a change of size may go unseen, and `fsck` still finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "support/bytes.hpp"
#include "support/stat_cache_truth.hpp"

namespace quorl::cli::command_test {
namespace {
namespace status_blob_proof_test {

constexpr const char* kProofSwitch = "QUORL_TEST_IGNORE_STATUS_PROOF";
constexpr const char* kCacheSwitch = "QUORL_TEST_IGNORE_STAT_CACHE";

struct WithoutProof : Switched {
  WithoutProof() : Switched({kProofSwitch}) {}
};

// Every way of turning the shortcuts off.
const std::vector<std::vector<std::string>> kSwitchSets = {{kProofSwitch}, {kCacheSwitch}, {kProofSwitch, kCacheSwitch}};

class StatusBlobProof : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    mkdir((root_ + "/src").c_str(), 0755);
    mkdir((root_ + "/src/deep").c_str(), 0755);
    write_file(root_ + "/src/a.c", "int a = 1;\n");
    write_file(root_ + "/src/deep/b.c", "int b = 2;\n");
    write_file(root_ + "/src/deep/run.sh", "#!/bin/sh\necho run\n", 0755);
    ASSERT_EQ(::symlink("src/a.c", (root_ + "/link").c_str()), 0);
    base_ = create_checkpoint(root_, "base");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    workspace_ = new_workspace("");
    // A change in the Workspace, so its status and diff have entries to show.
    write_file(root_ + "/.quorl/workspaces/" + workspace_ + "/root/src/a.c", "int a = 3;\n");
  }

  // The Workspace of a new Run on the base Checkpoint, its keys ending in `key`.
  std::string new_workspace(const std::string& key) const {
    const std::string change = ok({"change", "create", "--actor", actor_, "--intent", "i", "--idempotency-key",
                                   "c" + key},
                                  "change.create")["change_id"];
    const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                   "--idempotency-key", "r" + key},
                                  "run.start")["run_id"];
    return ok({"workspace", "create", "--run", run_id, "--idempotency-key", "w" + key},
              "workspace.create")["workspace_id"];
  }

  std::string object_path(const std::string& bytes) const {
    const std::string hex = id::encode_hex(test::blob_id(bytes).digest);
    return root_ + "/.quorl/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  }

  std::vector<std::vector<std::string>> reads() const {
    return {{"working-copy", "status"},
            {"workspace", "status", workspace_},
            {"workspace", "status", workspace_, "--entries", "all"},
            {"workspace", "diff", workspace_},
            {"workspace", "diff", workspace_, "--checkpoint", base_}};
  }

  // Every read answers the same with the shortcuts and with each way of
  // turning them off; the exit statuses of the reads, in order.
  std::vector<int> expect_same_both_ways() const {
    std::vector<int> statuses;
    for (const std::vector<std::string>& args : reads()) {
      SCOPED_TRACE(joined(args));
      const test::ProcessResult proved = run(args);
      for (const std::vector<std::string>& off : kSwitchSets) {
        SCOPED_TRACE(joined(off));
        test::ProcessResult read;
        {
          Switched switched(off);
          read = run(args);
        }
        EXPECT_EQ(proved.exit_status, read.exit_status);
        EXPECT_EQ(proved.out, read.out);
        EXPECT_EQ(proved.err, read.err);
      }
      statuses.push_back(proved.exit_status);
    }
    return statuses;
  }

  std::string cache_path(const std::string& workspace) const { return root_ + "/.quorl/stat-cache/" + workspace; }

  std::string actor_;
  std::string base_;
  std::string workspace_;
};

TEST_F(StatusBlobProof, StatusAndDiffAnswerTheSameWithoutTheProof) {
  // The created Workspace's cache keeps the frame of every file's Blob, so
  // its status proves them by one status each.
  const std::vector<std::string> framed = quorl::test::entries_with_frames(cache_path(workspace_));
  for (const char* file : {"src/a.c", "src/deep/b.c", "src/deep/run.sh"})
    EXPECT_NE(std::find(framed.begin(), framed.end(), file), framed.end()) << file;
  EXPECT_EQ(std::find(framed.begin(), framed.end(), "link"), framed.end()) << "a link's Blob is read";
  for (int status : expect_same_both_ways()) EXPECT_EQ(status, 0);
}

// A cache that fails its digest, or one of another root put in its place,
// keeps no frame: the Blobs are proved by their headers, and every answer,
// a damaged Blob's failure included, is the one without the cache.
TEST_F(StatusBlobProof, ADamagedOrForeignCacheLendsNoFrame) {
  const std::string own = read_file(cache_path(workspace_));
  const std::string other = new_workspace("2");
  std::string flipped = own;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string path = object_path("int b = 2;\n");
  const std::string blob = read_file(path);
  for (const auto& [name, cache] : {std::pair<std::string, std::string>{"damaged", flipped},
                                    std::pair<std::string, std::string>{"foreign", read_file(cache_path(other))}}) {
    SCOPED_TRACE(name);
    write_file(cache_path(workspace_), cache, 0600);
    for (int status : expect_same_both_ways()) EXPECT_EQ(status, 0);
    ::chmod(path.c_str(), 0644);
    write_file(path, blob + "x", 0444);
    const std::vector<int> statuses = expect_same_both_ways();
    for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_NE(statuses[i], 0) << joined(reads()[i]);
    ::chmod(path.c_str(), 0644);
    write_file(path, blob, 0444);
  }
}

// Each damage of a Blob's file that changes what its status shows is met
// with the very error a whole read reports, the proof on or off.
TEST_F(StatusBlobProof, AMissingTruncatedOrGrownBlobFailsAlikeBothWays) {
  struct Damage {
    const char* name;
    std::string blob;  // the canonical bytes of the damaged Blob
    std::function<void(const std::string& path, std::string bytes)> apply;
  };
  const auto rewrite = [](const std::string& path, const std::string& bytes) {
    ::chmod(path.c_str(), 0644);
    write_file(path, bytes, 0444);
  };
  const std::vector<Damage> damages = {
      {"missing file", "int b = 2;\n", [](const std::string& path, std::string) { fs::remove(path); }},
      {"truncated file", "int b = 2;\n",
       [&](const std::string& path, std::string bytes) { rewrite(path, bytes.substr(0, bytes.size() - 3)); }},
      {"grown file", "int b = 2;\n", [&](const std::string& path, std::string bytes) { rewrite(path, bytes + "x"); }},
      {"header only", "int b = 2;\n", [&](const std::string& path, std::string bytes) { rewrite(path, bytes.substr(0, 32)); }},
      {"missing link target Blob", "src/a.c", [](const std::string& path, std::string) { fs::remove(path); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = object_path(damage.blob);
    const std::string original = read_file(path);
    damage.apply(path, original);
    const std::vector<int> statuses = expect_same_both_ways();
    // The Workspace's base Checkpoint names the Blob: its status and diffs fail.
    for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_NE(statuses[i], 0) << joined(reads()[i]);
    rewrite(path, original);
    for (int status : expect_same_both_ways()) EXPECT_EQ(status, 0);
  }
}

// The damage contract: a Blob damaged in place without a change of its
// size is not read by a status that proves it by status, so it may go
// unseen there; a whole read, `fsck`, and every command that reads its bytes
// find it.
TEST_F(StatusBlobProof, ASameSizeDamageMayPassStatusButFsckFindsIt) {
  const std::string path = object_path("int b = 2;\n");
  std::string bytes = read_file(path);
  bytes.back() ^= 0x01;
  ::chmod(path.c_str(), 0644);
  write_file(path, bytes, 0444);
  const std::vector<std::string> status = {"workspace", "status", workspace_};
  EXPECT_EQ(run(status).exit_status, 0) << "the proof did not spare the read";
  {
    WithoutProof off;
    EXPECT_NE(run(status).exit_status, 0);
  }
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_NE(fsck.exit_status, 0) << fsck.out;
  EXPECT_NE(fsck.out.find(test::blob_id("int b = 2;\n").to_string()), std::string::npos) << fsck.out;
  const test::ProcessResult materialized =
      run({"checkpoint", "materialize", base_, dir() + "/out", "--idempotency-key", "m"});
  EXPECT_NE(materialized.exit_status, 0) << materialized.out;
}

}  // namespace status_blob_proof_test
}  // namespace
}  // namespace quorl::cli::command_test
