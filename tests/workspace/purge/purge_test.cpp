// The bounded purge of a tree moved aside into `tmp`: what goes and what
// stays (links are removed as links, their targets untouched), the depth
// and entry bounds, entries changed between their inspection and their
// removal, and a purge that failed part-way finished by the next one.
#include "workspace/purge/purge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::workspace {
namespace {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::write_file;

WorkspaceId workspace() {
  WorkspaceId id;
  id.bytes.fill(0x7a);
  return id;
}

std::string invalid(const std::string& reason) { return "INVALID_WORKSPACE: invalid Workspace state: " + reason; }

// `outside` is a sibling of `tmp`, so a purge can reach its sentinel only by following a link. The
// constructor body may use the path helpers because `dir`, though declared last, is already built
// when the body runs.
struct PurgeLab {
  PurgeLab() {
    make_dir(tmp(), 0700);
    make_dir(outside(), 0755);
    write_file(outside() + "/sentinel", "keep", 0644);
  }
  std::string tmp() const { return dir.path() + "/tmp"; }
  std::string outside() const { return dir.path() + "/outside"; }
  std::string target() const { return tmp() + "/target"; }
  unix_fs::DirFd tmp_fd() const { return unix_fs::DirFd::open_ambient(tmp()).value(); }
  bool exists(const std::string& path) const {
    // lstat looks at the name itself, so a link counts as existing whatever it points to; stat
    // would report on the link's target instead.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // A container-shaped tree: files, an empty and a full directory, links to
  // a file and a directory outside, a read-only file.
  void tree() const {
    make_dir(target(), 0700);
    write_file(target() + "/record", "r", 0600);
    make_dir(target() + "/root", 0755);
    write_file(target() + "/root/a", "a", 0644);
    make_dir(target() + "/root/empty", 0755);
    make_dir(target() + "/root/d", 0755);
    make_dir(target() + "/root/d/e", 0755);
    make_dir(target() + "/root/d/e/f", 0755);
    // Mode 0444 does not prevent removal: unlinking a file needs write permission on its
    // directory, not on the file.
    write_file(target() + "/root/d/e/f/g", "g", 0444);
    ASSERT_EQ(::symlink(outside().c_str(), (target() + "/root/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((outside() + "/sentinel").c_str(), (target() + "/root/to-file").c_str()), 0);
  }
  // Opens the target first and hands the opened entry over to the purge, so a failure of either
  // stage comes back through the same Result. `parent` is a local passed by reference and stays
  // open until the purge returns.
  Result<void> purge() const {
    const unix_fs::DirFd parent = tmp_fd();
    auto opened = open_removal_target(parent, "target", target());
    if (!opened) return fail(std::move(opened).error());
    return purge_named_target_as(tmp(), parent, "target", target(), std::move(*opened), workspace());
  }
  quorl::test::TempDir dir;
};

TEST(WorkspacePurge, RemovesTheWholeTargetAndNothingALinkLeadsTo) {
  PurgeLab s;
  s.tree();
  // Taken before the purge, since the comparison at the end has to show that nothing in the
  // outside tree changed, not merely that it still exists.
  const std::string outside = quorl::test::tree_state(s.outside());
  ASSERT_EQ(coded(s.purge()), "ok");
  EXPECT_FALSE(s.exists(s.target()));
  EXPECT_TRUE(quorl::test::names_in(s.tmp()).empty());
  EXPECT_EQ(quorl::test::tree_state(s.outside()), outside);
}

TEST(WorkspacePurge, ANonDirectoryTargetIsRemovedAsItIs) {
  PurgeLab s;
  // Here the target itself is the link. Its name must go while the directory behind it keeps its
  // sentinel.
  ASSERT_EQ(::symlink(s.outside().c_str(), s.target().c_str()), 0);
  ASSERT_EQ(coded(s.purge()), "ok");
  EXPECT_FALSE(s.exists(s.target()));
  EXPECT_EQ(quorl::test::read_file(s.outside() + "/sentinel"), "keep");
}

TEST(WorkspacePurge, EmptyingADirectoryKeepsItAndChargesEveryListedName) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  // One descriptor serves both purges below, which works because `purge_directory` empties the
  // directory and leaves it in place.
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
  // Passed by reference and lowered by the purge, so what is left carries over into the second
  // call: 10 after the first, then 10 - 2 - 2 = 6.
  std::uint64_t budget = 10;
  ASSERT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)), "ok");
  EXPECT_EQ(budget, 10u) << "an empty directory costs nothing";

  make_dir(s.target() + "/empty", 0700);
  make_dir(s.target() + "/full", 0700);
  write_file(s.target() + "/full/a", "", 0600);
  write_file(s.target() + "/full/b", "", 0600);
  ASSERT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)), "ok");
  EXPECT_EQ(budget, 6u) << "two names at the top, two below the full directory; the empty one is not listed";
  EXPECT_TRUE(s.exists(s.target()));
  EXPECT_TRUE(quorl::test::names_in(s.target()).empty());
}

TEST(WorkspacePurge, TooManyEntriesAreRefusedBeforeAnythingIsRemoved) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  for (const char* name : {"a", "b", "c", "d"}) write_file(s.target() + "/" + name, "", 0600);
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
  // One less than the four names in the directory. The refusal still quotes the fixed limit of
  // 1000000, not the allowance passed in.
  std::uint64_t budget = 3;
  EXPECT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)),
            invalid("Workspace removal exceeds 1000000 entries"));
  // All four files remain, so the names of a directory are charged before the first of them is
  // removed.
  EXPECT_EQ(quorl::test::names_in(s.target()).size(), 4u);
  // An allowance equal to the number of names is enough; the bound is inclusive and ends at
  // exactly 0.
  budget = 4;
  EXPECT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)), "ok");
  EXPECT_EQ(budget, 0u);
}

// A chain of `levels` directories "n" below `top`, a file at the bottom.
void chain(const std::string& top, int levels) {
  std::string path = top;
  for (int i = 0; i < levels; ++i) {
    // One-letter names keep the deepest path, 1025 levels, near 2 KiB, which fits the path length
    // Linux accepts in one call.
    path += "/n";
    make_dir(path, 0700);
  }
  write_file(path + "/leaf", "", 0600);
}

TEST(WorkspacePurge, DepthIsBoundedAndAContainersRootIsNotALevel) {
  struct Row {
    const char* name;
    // Passed on to `purge_directory`. With it set, a top-level directory called `root` is not
    // counted, so 1024 levels below it still pass; without it `root` is one level more, making
    // 1025.
    bool container;
    const char* below;  // the chain hangs below this directory of the target
    int levels;
    bool purged;
  };
  const std::vector<Row> rows = {
      {"1024 levels", false, "", 1024, true},
      {"1025 levels", false, "", 1025, false},
      {"1024 levels below a container's root", true, "root", 1024, true},
      {"root counts outside a container", false, "root", 1024, false},
      {"another name counts in a container", true, "other", 1024, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PurgeLab s;
    make_dir(s.target(), 0700);
    std::string top = s.target();
    // An empty `below` hangs the chain straight from the target.
    if (*row.below) {
      top += std::string("/") + row.below;
      make_dir(top, 0700);
    }
    chain(top, row.levels);
    const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
    // A chain needs little more than a thousand entries, so with the full allowance only the depth
    // bound can refuse a row.
    std::uint64_t budget = kPurgeEntryLimit;
    auto result = purge_directory(target, s.target(), workspace(), row.container, budget);
    EXPECT_EQ(coded(result), row.purged ? "ok" : invalid("Workspace removal depth exceeds 1024"));
    EXPECT_EQ(quorl::test::names_in(s.target()).empty(), row.purged);
  }
}

TEST(WorkspacePurge, AnEntryChangedBetweenItsInspectionAndItsRemovalStays) {
  struct Row {
    const char* name;
    std::string watched;  // the entry whose second look triggers the change
    // Takes the lab as an argument because the table is built before the lab of each row exists.
    std::function<void(const PurgeLab&)> change;
    std::string changed;  // the path named in the refusal, below the target
    std::string kept;     // what must still exist
  };
  const std::vector<Row> rows = {
      {"file replaced by another", "f",
       [](const PurgeLab& s) {
         // The new file is written while the old one still exists, so the two cannot share an
         // inode number; the rename then swaps it in without the name ever being absent.
         write_file(s.tmp() + "/new", "new", 0600);
         ASSERT_EQ(::rename((s.tmp() + "/new").c_str(), (s.target() + "/d/f").c_str()), 0);
       },
       "/d/f", "/d/f"},
      {"file mode changed", "f", [](const PurgeLab& s) { ASSERT_EQ(::chmod((s.target() + "/d/f").c_str(), 0644), 0); },
       "/d/f", "/d/f"},
      {"directory replaced before its removal", "d",
       [](const PurgeLab& s) {
         // Moved aside rather than deleted, which keeps the old inode in use, so the new directory
         // of the same name is certain to have another identity.
         ASSERT_EQ(::rename((s.target() + "/d").c_str(), (s.tmp() + "/moved").c_str()), 0);
         make_dir(s.target() + "/d", 0700);
       },
       "/d", "/d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PurgeLab s;
    make_dir(s.target(), 0700);
    make_dir(s.target() + "/d", 0700);
    write_file(s.target() + "/d/f", "old", 0600);
    write_file(s.target() + "/d/g", "g", 0600);  // keeps d non-empty while f is looked at
    int looks = 0;
    const int trigger = row.watched == "d" ? 3 : 2;  // d: inspected, verified, then reverified from its parent
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step != fault::ReadStep::Lstat || name != row.watched) return;
      // The count rises before the change runs and must equal the trigger, so the change happens
      // once however many looks follow. For `f`, the first look is the inspection and the second
      // is the check before removal.
      if (++looks == trigger) row.change(s);
    });
    auto result = s.purge();
    // The observer holds references to `looks`, `row` and `s`, so it has to be cleared before they
    // go out of scope at the end of the round.
    fault::observe_reads({});
    EXPECT_EQ(coded(result), "SOURCE_CHANGED: source changed while it was being captured: " + s.target() + row.changed);
    EXPECT_TRUE(s.exists(s.target() + row.kept));
  }
}

TEST(WorkspacePurge, APurgeStoppedPartWayIsFinishedByTheNextOne) {
  // Clears an armed fault even when an ASSERT leaves the test early, so it cannot leak into later
  // tests.
  fault::DisarmOnExit disarm;
  std::uint64_t steps = 0;
  {
    PurgeLab s;
    s.tree();
    fault::reset_counts();
    ASSERT_EQ(coded(s.purge()), "ok");
    // A clean run counts the steps that can fail, which sets the range of the loop below.
    steps = fault::calls(fault::Op::Any);
  }
  // Guards the loop: with a count of zero it would run no round and the test would pass without
  // checking anything.
  ASSERT_GE(steps, 10u);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    // A fresh lab and tree for each round, so step `n` falls on the same work as in the counted
    // run.
    PurgeLab s;
    s.tree();
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    auto failed = s.purge();
    // Disarmed before the second purge, which has to run without injected failures.
    fault::disarm();
    EXPECT_TRUE(coded(failed).starts_with("IO_ERROR: ")) << coded(failed);
    // Only the last step, the parent's sync, fails after the target is gone.
    if (n < steps || s.exists(s.target())) {
      ASSERT_EQ(coded(s.purge()), "ok");
    }
    EXPECT_FALSE(s.exists(s.target()));
    EXPECT_EQ(quorl::test::read_file(s.outside() + "/sentinel"), "keep");
  }
}

}  // namespace
}  // namespace quorl::workspace
