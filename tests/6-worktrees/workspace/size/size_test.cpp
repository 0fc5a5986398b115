// The disk a retained Workspace occupies: every entry below its container
// counted, each inode's bytes once, a link as itself, never a mount
// crossed; an entry that changes between its inspections, a tree too deep
// and a sum that would overflow refused rather than answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/size/size.hpp"

namespace quorl::workspace {
namespace {
namespace size_test {

namespace fault = unix_fs::fault;
using test::ContainerLab;

const WorkspaceId kMeasured = test::workspace_of(0x51);

class WorkspaceSize : public ::testing::Test {
 protected:
  // Each test starts from a container that holds a record and an empty root, so two entries are
  // there before it adds its own.
  WorkspaceSize() { l.write_container(l.record(kMeasured)); }

  std::string at(const std::string& path) const { return l.root_path(kMeasured) + "/" + path; }
  Result<WorkspaceRetentionSize> measure() const { return measure_workspace_size(l.load(kMeasured).value()); }

  // lstat does not follow a link, so a symbolic link reports its own size, as the measurement
  // must. The failure check is an EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  static struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  static std::uint64_t bytes_of(const std::string& path) { return static_cast<std::uint64_t>(status_of(path).st_size); }
  static std::uint64_t blocks_of(const std::string& path) {
    // st_blocks is counted in units of 512 bytes, whatever block size the file system itself uses.
    return 512 * static_cast<std::uint64_t>(status_of(path).st_blocks);
  }

  ContainerLab l;
};

TEST_F(WorkspaceSize, AnEmptyRootCountsTheRecordAndTheRootBelowTheContainer) {
  auto size = measure();
  ASSERT_TRUE(size) << size.error().message();
  const std::string container = l.container_path(kMeasured);
  const std::string root = l.root_path(kMeasured);
  // The record and the root. The container is no entry of its own, yet its bytes and blocks are
  // part of both sums below.
  EXPECT_EQ(size->filesystem_entries, 2u);
  EXPECT_EQ(size->hardlinks_deduplicated, 0u);
  // Three things add up here, as in the allocated sum below: the container, the root and the
  // record, for which 154 stands.
  EXPECT_EQ(size->apparent_bytes, 154 + bytes_of(container) + bytes_of(root));
  EXPECT_EQ(size->allocated_bytes,
            blocks_of(container) + blocks_of(root) + blocks_of(l.record_path(kMeasured)));
}

TEST_F(WorkspaceSize, AHardLinkCountsItsBytesOnceAndALinkIsItselfNotItsTarget) {
  quorl::test::write_file(at("one"), std::string(1000, 'x'), 0644);
  ASSERT_EQ(::link(at("one").c_str(), at("two").c_str()), 0);
  // Read only after both names exist, since adding names can change the size a directory reports.
  const std::uint64_t directories = bytes_of(l.container_path(kMeasured)) + bytes_of(l.root_path(kMeasured));
  auto size = measure();
  ASSERT_TRUE(size) << size.error().message();
  // The record, the root, "one" and "two". Both names count as entries, but they share one inode,
  // so the 1000 bytes are added once and the second name is counted as deduplicated.
  EXPECT_EQ(size->filesystem_entries, 4u);
  EXPECT_EQ(size->hardlinks_deduplicated, 1u);
  EXPECT_EQ(size->apparent_bytes, directories + 154 + 1000);

  // A link to the whole file system is one entry of its own size.
  ASSERT_EQ(::symlink("/", at("everything").c_str()), 0);
  // Read again because the new link may have changed the size of the root; the earlier sum could
  // be out of date.
  const std::uint64_t now = bytes_of(l.container_path(kMeasured)) + bytes_of(l.root_path(kMeasured));
  auto linked = measure();
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->filesystem_entries, 5u);
  EXPECT_EQ(linked->hardlinks_deduplicated, 1u);
  EXPECT_EQ(linked->apparent_bytes, now + 154 + 1000 + bytes_of(at("everything")));
}

TEST_F(WorkspaceSize, NestedDirectoriesAreWalkedWhateverTheirWidth) {
  // Many sibling directories, each with a file: every one is counted.
  for (int i = 0; i < 300; ++i) {
    const std::string dir = at("d" + std::to_string(i));
    quorl::test::make_dir(dir);
    quorl::test::write_file(dir + "/f", "12345", 0644);
  }
  auto size = measure();
  ASSERT_TRUE(size) << size.error().message();
  // The record and the root, then 300 directories and 300 files.
  EXPECT_EQ(size->filesystem_entries, 2u + 600u);
  EXPECT_EQ(size->hardlinks_deduplicated, 0u);
}

TEST_F(WorkspaceSize, ADirectoryAtTheDepthBoundIsRefused) {
  // The container is depth 0 and `root` depth 1: directories down to depth
  // 1,023 are walked, one at depth 1,024 is refused.
  int dir = ::open(l.root_path(kMeasured).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Each directory is made and opened relative to its parent's descriptor, and the parent is
  // closed before going on. No long path is built and only one descriptor is held, however deep
  // the tree gets.
  for (int depth = 2; depth <= 1023; ++depth) {
    ASSERT_EQ(::mkdirat(dir, "n", 0755), 0);
    const int next = ::openat(dir, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  auto deep_enough = measure();
  ASSERT_TRUE(deep_enough) << deep_enough.error().message();
  // The loop runs from depth 2 to 1,023 and so makes 1,022 directories; the record and the root
  // make 1,024 entries.
  EXPECT_EQ(deep_enough->filesystem_entries, 2u + 1022u);

  // `dir` is now the directory at depth 1,023, so this one lies at 1,024. The refusal reports
  // levels, not depth: with the container as level 1, depth 1,024 is level 1,025, one over the
  // maximum.
  ASSERT_EQ(::mkdirat(dir, "n", 0755), 0);
  ::close(dir);
  EXPECT_EQ(quorl::test::coded(measure()),
            "QUERY_LIMIT_EXCEEDED: query bound `workspace_retention_filesystem_depth` is 1025, maximum 1024");
}

TEST_F(WorkspaceSize, AFileRewrittenWhileItIsMeasuredIsSourceChanged) {
  quorl::test::write_file(at("busy"), "before", 0644);
  const std::string busy = at("busy");
  // Loaded before the observer is set, so that the observer sees only the reads of the
  // measurement.
  const LoadedWorkspace loaded = l.load(kMeasured).value();
  bool rewritten = false;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    // The rewrite happens at the step that opens the file, in the middle of its measurement. The
    // new text has 17 bytes against 6, so the size differs even if the timestamps were too coarse
    // to tell. The flag limits it to one rewrite.
    if (step == fault::ReadStep::OpenRegular && name == "busy" && !rewritten) {
      rewritten = true;
      quorl::test::write_file(busy, "after, and longer", 0644);
    }
  });
  auto size = measure_workspace_size(loaded);
  // The observer holds references to locals of this test, so it is cleared before they go out of
  // scope and before another test can read files.
  fault::observe_reads({});
  // Shows that the observer did fire; otherwise a changed step or name would leave the file
  // untouched and the next check would be hard to explain.
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(quorl::test::coded(size), "SOURCE_CHANGED: source changed while it was being captured: " + busy);
}

TEST_F(WorkspaceSize, AMountPointInsideTheRootIsNeverCrossed) {
  quorl::test::make_dir(at("mnt"));
  const std::string mount = at("mnt");
  const ContainerLab& lab = l;
  // The mount is made inside a mount namespace, so it stays out of the rest of the system.
  // Everything that has to see it, loading included, runs inside the callback, which returns only
  // a string to compare.
  auto answer = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(mount);
    quorl::test::write_file(mount + "/elsewhere", "not the Workspace's", 0644);
    auto loaded = lab.load(kMeasured);
    // A failed load hands back its own message, which then shows up in the failed comparison
    // below.
    if (!loaded) return loaded.error().message();
    return quorl::test::outcome(measure_workspace_size(*loaded), "IO_ERROR");
  });
  if (!answer) GTEST_SKIP() << "no mount namespace here";
  // Only the start is compared, up to the path of the mount point; the cause after the colon is
  // left open.
  EXPECT_TRUE(answer->starts_with("I/O failure while attempting to open Workspace directory " + mount + ": "))
      << *answer;
}

struct AccountRow {
  const char* name;
  // `size` and `blocks` go into the stat; `apparent` and `allocated` are the sums as they stand
  // before the call.
  off_t size;
  blkcnt_t blocks;
  std::uint64_t apparent;
  std::uint64_t allocated;
  std::string expected;
};

TEST(WorkspaceSizeAccount, SumsThatCannotBeHeldAreRefusedAndLeaveTheSumsAlone) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The limits are hit exactly. (2^64 - 2) + 2 is 2^64, one too many. 2^55 blocks of 512 bytes are
  // 2^64, so the multiplication itself overflows with the sum still at zero. One block on kMax -
  // 511 gives 2^64 and is refused, while on kMax - 512 it gives kMax and fits.
  const AccountRow rows[] = {
      {"an ordinary entry", 10, 8, 0, 0, "ok"},
      {"a negative size", -1, 0, 0, 0, "invalid argument: Workspace entry has a negative apparent size"},
      {"a negative block count", 0, -1, 0, 0,
       "invalid argument: Workspace entry has a negative allocated block count"},
      {"apparent bytes past 2^64", 2, 0, kMax - 1, 0, "invalid argument: Workspace apparent byte count overflowed"},
      {"2^55 blocks", 0, blkcnt_t{1} << 55, 0, 0, "invalid argument: Workspace allocated byte count overflowed"},
      {"allocated bytes past 2^64", 0, 1, 0, kMax - 511, "invalid argument: Workspace allocated byte count overflowed"},
      {"allocated bytes up to 2^64 - 1", 0, 1, 0, kMax - 512, "ok"},
  };
  for (const AccountRow& row : rows) {
    SCOPED_TRACE(row.name);
    struct stat st {};
    // Device and inode together identify a file. They stay fixed here, so the second call below
    // meets the same inode again.
    st.st_dev = 1;
    st.st_ino = 2;
    st.st_size = row.size;
    st.st_blocks = row.blocks;
    CountedInodes counted;
    std::uint64_t apparent = row.apparent;
    std::uint64_t allocated = row.allocated;
    std::uint64_t duplicates = 0;
    const auto counted_once = account_retention_stat(st, counted, apparent, allocated, duplicates);
    EXPECT_EQ(quorl::test::outcome(counted_once), row.expected);
    if (!counted_once) {
      EXPECT_EQ(apparent, row.apparent);
      EXPECT_EQ(allocated, row.allocated);
      // A refused entry must not be remembered either: if it were, the same inode met later would
      // pass as a duplicate and its bytes would be missing from the sums.
      EXPECT_TRUE(counted.empty());
      continue;
    }
    // The cast is sound because rows with a negative size or block count were refused and never
    // reach this line.
    EXPECT_EQ(apparent, row.apparent + static_cast<std::uint64_t>(row.size));
    EXPECT_EQ(allocated, row.allocated + 512 * static_cast<std::uint64_t>(row.blocks));
    // The same inode again: a duplicate, its bytes not added.
    ASSERT_TRUE(account_retention_stat(st, counted, apparent, allocated, duplicates));
    EXPECT_EQ(duplicates, 1u);
    EXPECT_EQ(apparent, row.apparent + static_cast<std::uint64_t>(row.size));
  }
  struct stat st {};
  // The zeroed stat has device 0 and inode 0, and that pair is already in the set. The call
  // therefore takes the duplicate path, where a counter at its maximum cannot be raised.
  CountedInodes counted{{0, 0}};
  std::uint64_t apparent = 0, allocated = 0, duplicates = kMax;
  EXPECT_EQ(quorl::test::outcome(account_retention_stat(st, counted, apparent, allocated, duplicates)),
            "invalid argument: Workspace hardlink deduplication count overflowed");
}

}  // namespace size_test
}  // namespace
}  // namespace quorl::workspace
