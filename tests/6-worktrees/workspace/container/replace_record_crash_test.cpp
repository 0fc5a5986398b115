// An interrupted record replacement: a forked child is stopped before each
// write step in turn, as a crash would stop it, or cut off with what no sync
// covered undone, as a power cut would leave it. The container then holds
// the old or the new record, whole, never a torn one or none; what a
// returned replacement acknowledged survives a power cut; and replacing
// again reaches the new record.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/container/loading.hpp"

namespace quorl::workspace {
namespace {
namespace replace_record_crash_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using test::ContainerLab;
using test::workspace_of;

const WorkspaceId kA = workspace_of(0xa1);

class WorkspaceRecordReplacementCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

TEST_P(WorkspaceRecordReplacementCrash, RecordIsTheOldOrTheNewOneAfterEveryStep) {
  fault::DisarmOnExit disarm;
  auto replace = [](const ContainerLab& s, const LoadedWorkspace& loaded, const WorkspaceRecord& record) {
    return replace_record(s.repo(), s.repo().control_dir, s.workspaces(), loaded.container, record);
  };
  std::uint64_t steps = 0;
  {
    ContainerLab s;
    s.write_container(s.record(kA));
    const LoadedWorkspace loaded = s.load(kA).value();
    const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
    fault::reset_counts();
    ASSERT_EQ(coded(replace(s, loaded, s.record(kA, next))), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 5u);
  std::map<std::string, int> found;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    ContainerLab s;
    s.write_container(s.record(kA));
    const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
    {
      // Loaded here, so that the child only replaces.
      const LoadedWorkspace loaded = s.load(kA).value();
      auto end = fault::run_crashed_at(crash(), {s.repo().root}, fault::Op::Any, n,
                                       [&] { (void)replace(s, loaded, s.record(kA, next)); });
      ASSERT_EQ(end, fault::end_at(n, steps));
    }
    auto reloaded = s.load(kA);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    const bool published = reloaded->last_checkpoint_id == next;
    if (!published) {
      EXPECT_EQ(reloaded->last_checkpoint_id, s.road.base);
    }
    if (n > steps) {
      EXPECT_TRUE(published) << "acknowledged, then lost";
    }
    found[published ? "new" : "old"]++;
    ASSERT_EQ(coded(replace(s, *reloaded, s.record(kA, next))), "ok");
    EXPECT_EQ(s.load(kA).value().last_checkpoint_id, next);
  }
  EXPECT_GT(found["old"], 0);
  EXPECT_GT(found["new"], 0);
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceRecordReplacementCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace replace_record_crash_test
}  // namespace
}  // namespace quorl::workspace
