// Whole-path steps: creating a missing directory with its parents counts
// every write through the fault seam and makes each created entry durable
// before it answers.
#include "unix_fs/whole_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fault.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::unix_fs {
namespace {
namespace whole_path_test {

namespace fs = std::filesystem;

struct Steps {
  std::uint64_t create = 0;
  std::uint64_t sync = 0;
  std::uint64_t any = 0;
  bool operator==(const Steps&) const = default;
};

Steps steps() {
  return {fault::calls(fault::Op::CreateDir), fault::calls(fault::Op::SyncDir), fault::calls(fault::Op::Any)};
}

TEST(UnixFsCreateDirectories, EachCreatedDirectoryIsFollowedBySyncingItsParent) {
  test::TempDir tmp("quorl-whole-path");
  fs::create_directory(tmp.path() + "/a");
  fault::reset_counts();
  ASSERT_TRUE(create_directories(tmp.path() + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/a/b/c"));
  // b in a, then c in b: one creation and one sync of its parent each;
  // nothing is written for the components that existed.
  EXPECT_EQ(steps(), (Steps{2, 2, 4}));

  fault::reset_counts();
  ASSERT_TRUE(create_directories(tmp.path() + "/a/b/c/"));
  EXPECT_EQ(steps(), (Steps{0, 0, 0}));
}

// A failed sync is a failed call: nothing below a directory whose entry is
// not known to be durable is created, and the caller is not told it worked.
TEST(UnixFsCreateDirectories, StopsAtTheFirstFailedStepAndReportsIt) {
  fault::DisarmOnExit disarm;
  struct Case {
    fault::Op op;
    std::uint64_t nth;
    bool b_exists;
  };
  const Case cases[] = {
      {fault::Op::CreateDir, 1, false},  // creating b
      {fault::Op::SyncDir, 1, true},     // syncing a after b
      {fault::Op::CreateDir, 2, true},   // creating c
      {fault::Op::SyncDir, 2, true},     // syncing b after c
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(c.nth));
    test::TempDir tmp("quorl-whole-path");
    fs::create_directory(tmp.path() + "/a");
    fault::arm({.op = c.op, .nth = c.nth, .action = fault::Action::Fail, .error = EIO});
    auto made = create_directories(tmp.path() + "/a/b/c");
    fault::disarm();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().is(EIO));
    EXPECT_EQ(fs::exists(tmp.path() + "/a/b"), c.b_exists);
  }
}

// Crashed at any step, the directories made so far are there after a stop
// from their creation on, and after a power cut only from their parent's
// sync on (an unsynced creation vanishes with it); either way the retry
// makes the whole path.
class UnixFsCreateDirectoriesCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(UnixFsCreateDirectoriesCrash, ARetryAfterACrashAtAnyStepMakesTheWholePath) {
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  constexpr std::uint64_t kSteps = 4;  // create b, sync a, create c, sync b
  // The first step after which each is there: its creation when stopped,
  // its parent's sync when the power is cut.
  const std::uint64_t b_from = crash == fault::Crash::ProcessStop ? 1 : 2;
  const std::uint64_t c_from = crash == fault::Crash::ProcessStop ? 3 : 4;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, kSteps); ++n) {
    SCOPED_TRACE(testing::Message() << "crashed at step " << n);
    test::TempDir tmp("quorl-whole-path");
    fs::create_directory(tmp.path() + "/a");
    const std::string c = tmp.path() + "/a/b/c";
    const auto end = fault::run_crashed_at(crash, {tmp.path()}, fault::Op::Any, n, [&] { (void)create_directories(c); });
    EXPECT_STREQ(fault::to_string(end), fault::to_string(fault::end_at(n, kSteps)));
    EXPECT_EQ(fs::exists(tmp.path() + "/a/b"), n > b_from);
    EXPECT_EQ(fs::exists(c), n > c_from);
    ASSERT_TRUE(create_directories(c));
    EXPECT_TRUE(fs::is_directory(c));
  }
}

INSTANTIATE_TEST_SUITE_P(BothCrashes, UnixFsCreateDirectoriesCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

TEST(UnixFsCreateDirectories, FollowsLinksOnTheWayAndHonoursTheUmask) {
  test::TempDir tmp("quorl-whole-path");
  fs::create_directory(tmp.path() + "/real");
  fs::create_directory_symlink(tmp.path() + "/real", tmp.path() + "/link");
  const mode_t saved = ::umask(027);
  auto made = create_directories(tmp.path() + "/link/x/./y/../z");
  ::umask(saved);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/real/x/y"));
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/real/x/z"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() + "/real/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(UnixFsCreateDirectories, RelativePathsStartAtTheWorkingDirectory) {
  test::TempDir tmp("quorl-whole-path");
  const fs::path saved = fs::current_path();
  fs::current_path(tmp.path());
  auto made = create_directories("p/q");
  fs::current_path(saved);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/p/q"));
}

TEST(UnixFsCreateDirectories, RefusesWhatCannotBeAPath) {
  EXPECT_TRUE(create_directories("").error().is(ENOENT));
  EXPECT_TRUE(create_directories(std::string("a\0b", 3)).error().is(EINVAL));
  test::TempDir tmp("quorl-whole-path");
  std::FILE* file = std::fopen((tmp.path() + "/file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_TRUE(create_directories(tmp.path() + "/file/x").error().is(ENOTDIR));
}

TEST(UnixFsReadLinkPath, ReadsTheWholeTargetOfALinkAtAPath) {
  test::TempDir tmp("quorl-whole-path");
  // Longer than the first buffer, which must then grow.
  const std::string target = tmp.path() + "/" + std::string(300, 'x');
  fs::create_symlink(target, tmp.path() + "/long");
  EXPECT_EQ(read_link_path(tmp.path() + "/long"), target);
  EXPECT_EQ(read_link_path("/proc/self/exe"), fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(read_link_path(tmp.path()).error().is(EINVAL));
  EXPECT_TRUE(read_link_path(tmp.path() + "/absent").error().is(ENOENT));
}

TEST(UnixFsChangeDirectory, MovesTheWorkingDirectory) {
  test::TempDir tmp("quorl-whole-path");
  const fs::path saved = fs::current_path();
  ASSERT_TRUE(change_directory(tmp.path()));
  EXPECT_EQ(fs::current_path(), fs::canonical(tmp.path()));
  EXPECT_TRUE(change_directory(tmp.path() + "/absent").error().is(ENOENT));
  EXPECT_EQ(fs::current_path(), fs::canonical(tmp.path()));
  fs::current_path(saved);
}

// Mount points strictly below a directory, as the mount table writes them;
// the directory's own mount and a sibling whose name merely starts alike
// are not below it.
TEST(UnixFsMountTable, FindsOnlyMountPointsStrictlyBelowTheDirectory) {
  const std::string table =
      "22 1 0:21 / / rw shared:1 - ext4 /dev/sda rw\n"
      "30 22 0:25 / /work/ws rw shared:2 - ext4 /dev/sdb rw\n"
      "31 22 0:26 / /work/ws-other rw shared:3 - tmpfs tmpfs rw\n"
      "32 22 0:27 /sub /work/with\\040space/in rw shared:4 - ext4 /dev/sda rw\n"
      "33 22 0:28 / /work/back\\134slash/in rw - tmpfs tmpfs rw\n";
  struct Case {
    const char* directory;
    bool below;
  };
  const Case cases[] = {
      {"/work/ws", false},         {"/work/ws/", false},          {"/work", true},
      {"/", true},                 {"/work/with space", true},    {"/work/with\\040space", false},
      {"/work/back\\slash", true}, {"/work/with space/in", false}, {"/elsewhere", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mount_table_lists_point_below(table, c.directory), c.below) << c.directory;
  EXPECT_TRUE(mount_table_lists_point_below("22 1 0:21 /\n", "/elsewhere")) << "a line cut short";
  EXPECT_FALSE(mount_table_lists_point_below("", "/"));
}

TEST(UnixFsMountTable, AFreshDirectoryHasNoMountBelowAndTheFileSystemRootHas) {
  test::TempDir tmp("quorl-whole-path");
  auto dir = DirFd::open_ambient(tmp.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(mount_point_may_lie_below(*dir), false);
  auto root = DirFd::open_ambient("/");
  ASSERT_TRUE(root);
  // Every system this runs on mounts /proc, which the check itself reads.
  EXPECT_EQ(mount_point_may_lie_below(*root), true);
}

}  // namespace whole_path_test
}  // namespace
}  // namespace quorl::unix_fs
