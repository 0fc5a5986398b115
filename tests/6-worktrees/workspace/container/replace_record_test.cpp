// Replacing a Workspace's record: the new record is staged in `tmp`, synced
// and renamed over the old one, so the container always holds one whole
// record; each failing step is reported with its action and path, and the
// record is the old one before the rename and the new one after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/container/loading.hpp"

namespace quorl::workspace {
namespace {
namespace replace_record_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::coded;
using test::ContainerLab;
using test::workspace_of;

const WorkspaceId kA = workspace_of(0xa1);

// The names in `tmp` that a record replacement stages.
std::vector<std::string> staging_names(const ContainerLab& s) {
  std::vector<std::string> found;
  for (const std::string& name : quorl::test::names_in(s.tmp_path()))
    if (name.starts_with(kRecordStagingPrefix)) found.push_back(name);
  return found;
}

Result<void> replace(const ContainerLab& s, const LoadedWorkspace& loaded, const WorkspaceRecord& record) {
  return replace_record(s.repo(), s.repo().control_dir, s.workspaces(), loaded.container, record);
}

TEST(WorkspaceRecordReplacement, LoadingAfterwardsFindsTheNewLastCheckpoint) {
  ContainerLab s;
  s.write_container(s.record(kA));
  const LoadedWorkspace loaded = s.load(kA).value();
  const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
  fault::reset_counts();
  ASSERT_EQ(coded(replace(s, loaded, s.record(kA, next))), "ok");
  // Staged, written, synced, renamed; then the container and `tmp` synced.
  EXPECT_EQ(fault::calls(fault::Op::CreateFile), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncFile), 1u);
  EXPECT_EQ(fault::calls(fault::Op::Rename), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 2u);
  EXPECT_EQ(staging_names(s), std::vector<std::string>{});
  EXPECT_EQ(quorl::test::mode_of(s.record_path(kA)), 0600);
  EXPECT_EQ(s.load(kA).value().last_checkpoint_id, next);
  EXPECT_EQ(s.record_bytes(kA), s.record(kA, next).encode());
  // The value loaded before holds the retired record open.
  EXPECT_EQ(coded(verify_loaded_identity(s.control_path(), s.workspaces(), loaded)),
            "SOURCE_CHANGED: source changed while it was being captured: " + s.root_path(kA));
}

TEST(WorkspaceRecordReplacement, ReplacedContainerIsRefusedBeforeAnythingIsWritten) {
  ContainerLab s;
  s.write_container(s.record(kA));
  const LoadedWorkspace loaded = s.load(kA).value();
  fs::rename(s.container_path(kA), s.workspaces_path() + "/moved");
  s.write_container(s.record(kA));
  const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
  fault::reset_counts();
  EXPECT_EQ(coded(replace(s, loaded, s.record(kA, next))),
            "SOURCE_CHANGED: source changed while it was being captured: " + s.container_path(kA));
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u);
  EXPECT_EQ(s.record_bytes(kA), s.record(kA).encode());
  EXPECT_EQ(quorl::test::read_file(s.workspaces_path() + "/moved/record"), s.record(kA).encode());
}

TEST(WorkspaceRecordReplacement, EachFailingStepNamesItsActionAndLeavesAWholeRecord) {
  struct Row {
    fault::Op op;
    std::uint64_t nth;
    std::string action;
    std::string place;  // "tmp", "record" or "container"
    bool published;     // the new record is in place after the failure
  } rows[] = {
      {fault::Op::CreateFile, 1, "create Workspace record staging file", "tmp", false},
      {fault::Op::Write, 1, "write Workspace record staging file", "tmp", false},
      {fault::Op::SyncFile, 1, "sync Workspace record staging file", "tmp", false},
      {fault::Op::Rename, 1, "publish updated Workspace record", "record", false},
      {fault::Op::SyncDir, 1, "sync Workspace after record update", "container", true},
      {fault::Op::SyncDir, 2, "sync repository temporary directory after Workspace record update", "tmp", true},
  };
  for (const Row& r : rows) {
    ContainerLab s;
    s.write_container(s.record(kA));
    const LoadedWorkspace loaded = s.load(kA).value();
    const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
    const std::string place = r.place == "tmp" ? s.tmp_path() : r.place == "record" ? s.record_path(kA)
                                                                                     : s.container_path(kA);
    {
      fault::DisarmOnExit disarm;
      fault::arm({.op = r.op, .nth = r.nth, .action = fault::Action::Fail, .error = EIO});
      EXPECT_EQ(coded(replace(s, loaded, s.record(kA, next))),
                "IO_ERROR: I/O failure while attempting to " + r.action + " " + place + ": Input/output error (os error 5)")
          << r.action;
    }
    auto reloaded = s.load(kA);
    ASSERT_TRUE(reloaded) << r.action << ": " << reloaded.error().message();
    EXPECT_EQ(reloaded->last_checkpoint_id, r.published ? next : s.road.base) << r.action;
    // A retry completes whatever the failure left.
    ASSERT_EQ(coded(replace(s, *reloaded, s.record(kA, next))), "ok") << r.action;
    EXPECT_EQ(s.load(kA).value().last_checkpoint_id, next);
  }
}

}  // namespace replace_record_test
}  // namespace
}  // namespace quorl::workspace
