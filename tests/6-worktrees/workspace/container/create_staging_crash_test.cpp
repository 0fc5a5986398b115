// A new container's staging and publication stopped, as a crash stops a
// process, or cut off, as a power cut leaves the disk, before each write
// step in turn. The next attempt does what a resumed creation does with
// what it finds: a published container is validated, a staged one is
// validated and published, a partly built one is purged and built again.
// Every crash point reaches the same published container, and nothing is
// left behind in `tmp`.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/create_staging.hpp"
#include "workspace/container/create_staging_lab.hpp"

namespace quorl::workspace {
namespace {
namespace create_staging_crash_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using test::StagingLab;

// What the attempt after a crash found, once it has published.
std::string resume(const StagingLab& s) {
  if (s.exists(s.published_path())) {
    EXPECT_FALSE(s.exists(s.staging_path())) << "one rename: never both names";
    const std::string valid = coded(s.validate(false));
    return valid == "ok" ? "published" : valid;
  }
  std::string found = "nothing";
  if (s.exists(s.staging_path())) {
    found = "staged";
    if (s.validate(true)) {
      const std::string published = coded(s.publish());
      return published == "ok" ? found : published;
    }
    found = "partly staged";
    const std::string purged = coded(purge_workspace_create_staging(s.control_path(), s.tmp(), s.staging_name,
                                                                    s.request.workspace_id));
    if (purged != "ok") return purged;
  }
  const std::string built = coded(s.build());
  if (built != "ok") return built;
  const std::string published = coded(s.publish());
  return published == "ok" ? found : published;
}

class WorkspaceCreateStagingCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(WorkspaceCreateStagingCrash, EveryCrashPointReachesTheSamePublishedContainer) {
  fault::DisarmOnExit disarm;
  std::uint64_t steps = 0;
  std::string reference;
  {
    StagingLab s;
    fault::reset_counts();
    ASSERT_EQ(coded(s.build()), "ok");
    ASSERT_EQ(coded(s.publish()), "ok");
    steps = fault::calls(fault::Op::Any);
    reference = StagingLab::root_state(s.published_path());
  }
  ASSERT_GE(steps, 10u);
  std::map<std::string, int> found;
  for (std::uint64_t n = 1; n <= fault::crash_points(GetParam(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    StagingLab s;
    auto end = fault::run_crashed_at(GetParam(), {s.repo().root}, fault::Op::Any, n, [&] {
      if (s.build()) (void)s.publish();
    });
    ASSERT_EQ(end, fault::end_at(n, steps));
    const std::string what = resume(s);
    if (n > steps) {
      EXPECT_EQ(what, "published") << "acknowledged, then lost";
    }
    found[what]++;
    EXPECT_EQ(coded(s.validate(false)), "ok");
    EXPECT_EQ(StagingLab::root_state(s.published_path()), reference);
    EXPECT_EQ(quorl::test::mode_of(s.published_path() + "/root"), 0755) << "a root published unfinished";
    EXPECT_EQ(quorl::test::read_file(s.published_path() + "/record"), s.request.record().encode());
    EXPECT_TRUE(quorl::test::names_in(s.tmp_path()).empty()) << "nothing left unreachable in tmp";
  }
  // Every state a crash can leave was met and carried to the end. A stopped
  // process leaves a staging entry partly built. A power cut keeps one only
  // where a flush of the whole file system made the materialised tree, and
  // with it the staging name, durable before the root got its final mode,
  // which depends on the file system holding the test.
  std::set<std::string> states = {"nothing", "staged", "published"};
  if (GetParam() == fault::Crash::ProcessStop) states.insert("partly staged");
  for (const std::string& state : states) EXPECT_GT(found[state], 0) << state;
  for (const auto& [state, count] : found)
    EXPECT_TRUE(states.contains(state) || (state == "partly staged" && GetParam() == fault::Crash::PowerCut))
        << "an attempt found " << state;
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceCreateStagingCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace create_staging_crash_test
}  // namespace
}  // namespace quorl::workspace
