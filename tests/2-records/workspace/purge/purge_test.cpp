// The bounded purge of a tree moved aside into `tmp`: what goes and what
// stays (links are removed as links, their targets untouched), the depth
// and entry bounds, entries changed between their inspection and their
// removal, and a purge that failed part-way finished by the next one.
#include "workspace/purge/purge.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::workspace {
namespace {
namespace purge_test {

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
    write_file(target() + "/root/d/e/f/g", "g", 0444);
    ASSERT_EQ(::symlink(outside().c_str(), (target() + "/root/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((outside() + "/sentinel").c_str(), (target() + "/root/to-file").c_str()), 0);
  }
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
  const std::string outside = quorl::test::tree_state(s.outside());
  ASSERT_EQ(coded(s.purge()), "ok");
  EXPECT_FALSE(s.exists(s.target()));
  EXPECT_TRUE(quorl::test::names_in(s.tmp()).empty());
  EXPECT_EQ(quorl::test::tree_state(s.outside()), outside);
}

TEST(WorkspacePurge, ANonDirectoryTargetIsRemovedAsItIs) {
  PurgeLab s;
  ASSERT_EQ(::symlink(s.outside().c_str(), s.target().c_str()), 0);
  ASSERT_EQ(coded(s.purge()), "ok");
  EXPECT_FALSE(s.exists(s.target()));
  EXPECT_EQ(quorl::test::read_file(s.outside() + "/sentinel"), "keep");
}

TEST(WorkspacePurge, EmptyingADirectoryKeepsItAndChargesEveryListedName) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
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

TEST(WorkspacePurge, TheCallThatSpendsTheBudgetFailsAfterRemovingWhatItListedAndTheNextGoesOn) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  for (const char* name : {"a", "b", "c", "d"}) write_file(s.target() + "/" + name, "", 0600);
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
  std::uint64_t budget = 3;
  EXPECT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)),
            invalid("Workspace removal exceeds 1000000 entries"));
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(quorl::test::names_in(s.target()).size(), 1u) << "three listed names went before the refusal";
  budget = 1;
  EXPECT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)), "ok");
  EXPECT_EQ(budget, 0u) << "exactly the budget is enough";
  EXPECT_TRUE(quorl::test::names_in(s.target()).empty());
}

// A directory wider than the whole budget, its names in directories that
// are not empty, is removed over a few calls, each of which makes progress.
TEST(WorkspacePurge, ATreeWiderThanTheBudgetGoesOverRetries) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  constexpr int kDirs = 1500;
  for (int i = 0; i < kDirs; ++i) {
    const std::string d = s.target() + "/d" + std::to_string(i);
    make_dir(d, 0700);
    write_file(d + "/f", "", 0600);
  }
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
  std::size_t left = kDirs;
  int calls = 0;
  for (;;) {
    ++calls;
    std::uint64_t budget = 1000;  // less than the 3,000 names the tree holds
    auto result = purge_directory(target, s.target(), workspace(), false, budget);
    const std::size_t now = quorl::test::names_in(s.target()).size();
    if (result) break;
    ASSERT_EQ(coded(result), invalid("Workspace removal exceeds 1000000 entries"));
    ASSERT_LT(now, left) << "call " << calls << " removed nothing";
    left = now;
    ASSERT_LT(calls, 10);
  }
  EXPECT_TRUE(quorl::test::names_in(s.target()).empty());
  EXPECT_GE(calls, 3);
}

// A chain of `levels` directories "n" below `top`, a file at the bottom;
// made one level at a time through descriptors, since a deep chain's path
// is longer than any path the system takes.
void chain(const std::string& top, int levels) {
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(dir, "n", 0700), 0);
    const int next = ::openat(dir, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  const int leaf = ::openat(dir, "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(leaf, 0);
  ::close(leaf);
  ::close(dir);
}

// Depth is counted from the purge root, a container's own `root` left out;
// a directory below 1,024 levels is lifted under the purge root and purged
// from there, so no depth stops a purge.
TEST(WorkspacePurge, ATreeDeeperThanTheLimitIsLiftedAndPurged) {
  struct Row {
    const char* name;
    bool container;
    const char* below;  // the chain hangs below this directory of the target
    int levels;
    bool lifted;
  };
  const std::vector<Row> rows = {
      {"1024 levels", false, "", 1024, false},
      {"1025 levels", false, "", 1025, true},
      {"1024 levels below a container's root", true, "root", 1024, false},
      {"root counts outside a container", false, "root", 1024, true},
      {"another name counts in a container", true, "other", 1024, true},
      {"three times the limit", false, "", 3100, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PurgeLab s;
    make_dir(s.target(), 0700);
    std::string top = s.target();
    if (*row.below) {
      top += std::string("/") + row.below;
      make_dir(top, 0700);
    }
    chain(top, row.levels);
    const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
    std::uint64_t budget = kPurgeEntryLimit;
    int lifts = 0;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::Lstat && name.starts_with(kPurgeLiftedPrefix)) ++lifts;
    });
    auto result = purge_directory(target, s.target(), workspace(), row.container, budget);
    fault::observe_reads({});
    EXPECT_EQ(coded(result), "ok");
    EXPECT_TRUE(quorl::test::names_in(s.target()).empty());
    EXPECT_EQ(lifts > 0, row.lifted);
  }
}

// A lift cut off before the lifted tree was purged leaves it under its
// reserved name below the purge root, where the next purge takes it.
TEST(WorkspacePurge, ALiftedDirectoryLeftByAFailedPurgeIsTakenByTheNext) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  chain(s.target(), 1100);
  const unix_fs::DirFd target = unix_fs::DirFd::open_ambient(s.target()).value();
  bool failed_once = false;
  fault::DisarmOnExit disarm;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (failed_once || step != fault::ReadStep::Lstat || !name.starts_with(kPurgeLiftedPrefix)) return;
    failed_once = true;
    fault::arm({.op = fault::Op::Any, .nth = 1, .action = fault::Action::Fail, .error = EIO});
  });
  std::uint64_t budget = kPurgeEntryLimit;
  auto first = purge_directory(target, s.target(), workspace(), false, budget);
  fault::observe_reads({});
  fault::disarm();
  ASSERT_TRUE(failed_once);
  EXPECT_TRUE(coded(first).starts_with("IO_ERROR: ")) << coded(first);
  bool lifted_left = false;
  for (const std::string& name : quorl::test::names_in(s.target()))
    lifted_left = lifted_left || name.starts_with(kPurgeLiftedPrefix);
  EXPECT_TRUE(lifted_left);
  budget = kPurgeEntryLimit;
  EXPECT_EQ(coded(purge_directory(target, s.target(), workspace(), false, budget)), "ok");
  EXPECT_TRUE(quorl::test::names_in(s.target()).empty());
}

TEST(WorkspacePurge, AnEntryChangedBetweenItsInspectionAndItsRemovalStays) {
  struct Row {
    const char* name;
    std::string watched;  // the entry whose second look triggers the change
    std::function<void(const PurgeLab&)> change;
    std::string changed;  // the path named in the refusal, below the target
    std::string kept;     // what must still exist
  };
  const std::vector<Row> rows = {
      {"file replaced by another", "f",
       [](const PurgeLab& s) {
         write_file(s.tmp() + "/new", "new", 0600);
         ASSERT_EQ(::rename((s.tmp() + "/new").c_str(), (s.target() + "/d/f").c_str()), 0);
       },
       "/d/f", "/d/f"},
      {"file mode changed", "f", [](const PurgeLab& s) { ASSERT_EQ(::chmod((s.target() + "/d/f").c_str(), 0644), 0); },
       "/d/f", "/d/f"},
      {"directory replaced before its removal", "d",
       [](const PurgeLab& s) {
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
      if (++looks == trigger) row.change(s);
    });
    auto result = s.purge();
    fault::observe_reads({});
    EXPECT_EQ(coded(result), "SOURCE_CHANGED: source changed while it was being captured: " + s.target() + row.changed);
    EXPECT_TRUE(s.exists(s.target() + row.kept));
  }
}

// A mount below the target is never entered nor removed: the purge stops
// there and what lies on the mounted file system stays.
TEST(WorkspacePurge, AMountBelowTheTargetStopsThePurgeAndKeepsWhatItHolds) {
  PurgeLab s;
  s.tree();
  make_dir(s.target() + "/root/mnt", 0755);
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    quorl::test::bind_mount(s.outside(), s.target() + "/root/mnt");
    const std::string answer = coded(s.purge());
    return answer + "\n" + quorl::test::read_file(s.outside() + "/sentinel") + "\n" +
           (s.exists(s.target() + "/root/mnt/sentinel") ? "mounted" : "gone");
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  EXPECT_TRUE(text->starts_with("IO_ERROR: I/O failure while attempting to ")) << *text;
  EXPECT_NE(text->find(s.target() + "/root/mnt"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("\nkeep\nmounted")) << *text;
  EXPECT_EQ(quorl::test::read_file(s.outside() + "/sentinel"), "keep");
}

// The two removals of a named target differ in how closely a file target
// is compared: a restore tombstone must keep its size and modification
// time, a removal target its device, inode and mode.
TEST(WorkspacePurge, ARestoreTombstoneIsComparedByItsWholeStatus) {
  struct Row {
    const char* name;
    std::function<void(const std::string&)> change;  // applied to the target after it was opened
    const char* removal;
    const char* tombstone;
  };
  const std::vector<Row> rows = {
      {"unchanged", [](const std::string&) {}, "ok", "ok"},
      {"bytes appended", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, "ok", "SOURCE_CHANGED"},
      {"mode changed", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }, "SOURCE_CHANGED",
       "SOURCE_CHANGED"},
  };
  for (const Row& row : rows) {
    for (const bool tombstone : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (tombstone ? " tombstone" : " removal"));
      PurgeLab s;
      write_file(s.target(), "old", 0644);
      const unix_fs::DirFd parent = s.tmp_fd();
      RemovalTarget target = open_removal_target(parent, "target", s.target()).value();
      ASSERT_EQ(removal_target_identity(target, s.target()).value().kind, object::EntryKind::File);
      row.change(s.target());
      auto result = tombstone ? purge_restore_target(parent, "target", std::move(target), s.target(), workspace())
                              : purge_named_target_as(s.tmp(), parent, "target", s.target(), std::move(target),
                                                      workspace());
      const std::string expected = tombstone ? row.tombstone : row.removal;
      EXPECT_TRUE(coded(result).starts_with(expected)) << coded(result);
      EXPECT_EQ(s.exists(s.target()), expected != std::string("ok"));
    }
  }
}

TEST(WorkspacePurge, ATargetIsIdentifiedByItsKindAndVerifiedUnderItsNewName) {
  PurgeLab s;
  make_dir(s.target(), 0700);
  const unix_fs::DirFd parent = s.tmp_fd();
  RemovalTarget dir = open_removal_target(parent, "target", s.target()).value();
  const RemovalTargetIdentity identity = removal_target_identity(dir, s.target()).value();
  EXPECT_EQ(identity.kind, object::EntryKind::Directory);
  ASSERT_EQ(::rename(s.target().c_str(), (s.tmp() + "/moved").c_str()), 0);
  EXPECT_EQ(coded(verify_removal_target(parent, "moved", dir, s.tmp() + "/moved")), "ok");
  make_dir(s.target(), 0700);
  EXPECT_EQ(coded(verify_removal_target(parent, "target", dir, s.target())),
            "SOURCE_CHANGED: source changed while it was being captured: " + s.target());

  ASSERT_EQ(::symlink("nowhere", (s.tmp() + "/link").c_str()), 0);
  RemovalTarget link = open_removal_target(parent, "link", s.tmp() + "/link").value();
  EXPECT_EQ(removal_target_identity(link, s.tmp() + "/link").value().kind, object::EntryKind::Symlink);
  ASSERT_EQ(::mkfifo((s.tmp() + "/fifo").c_str(), 0600), 0);
  RemovalTarget fifo = open_removal_target(parent, "fifo", s.tmp() + "/fifo").value();
  EXPECT_EQ(coded(removal_target_identity(fifo, s.tmp() + "/fifo")),
            "UNSUPPORTED_FILE_TYPE: unsupported filesystem entry at " + s.tmp() + "/fifo");
}

TEST(WorkspacePurge, APurgeStoppedPartWayIsFinishedByTheNextOne) {
  fault::DisarmOnExit disarm;
  std::uint64_t steps = 0;
  {
    PurgeLab s;
    s.tree();
    fault::reset_counts();
    ASSERT_EQ(coded(s.purge()), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 10u);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    PurgeLab s;
    s.tree();
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    auto failed = s.purge();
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

// A tree whose directories have siblings at every level, so that emptied
// directories wait to be synced side by side, or, where one sync commits
// every removal before it, are removed unsynced: a crash at any step, as a
// process stop or a power cut, leaves what the next purge finishes, and
// nothing outside the target goes.
TEST(WorkspacePurge, APurgeCrashedAtAnyStepIsFinishedByTheNextOne) {
  const auto wide_tree = [](const PurgeLab& s) {
    make_dir(s.target(), 0700);
    write_file(s.target() + "/record", "r", 0600);
    make_dir(s.target() + "/root", 0755);
    for (const char* a : {"a", "b", "c"}) {
      const std::string top = s.target() + "/root/" + a;
      make_dir(top, 0755);
      write_file(top + "/file", a, 0644);
      for (const char* b : {"x", "y", "z"}) {
        make_dir(top + "/" + b, 0755);
        for (const char* c : {"1", "2"}) write_file(top + "/" + b + "/" + c, c, 0644);
      }
      make_dir(top + "/empty", 0755);
    }
  };
  // Where one flush of the file system is not trusted, every directory the
  // purge emptied is synced before it goes (the target, `root`, three and
  // nine below it; an empty one goes at once), and then the parent; where
  // it is, the target's own sync once it is empty and the parent's.
  struct Case {
    fault::FilesystemSync filesystem;
    std::uint64_t directory_syncs;
  };
  for (const Case& c : {Case{fault::FilesystemSync::Unreliable, 15}, Case{fault::FilesystemSync::Reliable, 2}}) {
    const fault::ScopedFilesystemSync assumed(c.filesystem);
    fault::DisarmOnExit disarm;
    std::uint64_t steps = 0;
    {
      PurgeLab s;
      wide_tree(s);
      fault::reset_counts();
      ASSERT_EQ(coded(s.purge()), "ok");
      steps = fault::calls(fault::Op::Any);
      EXPECT_EQ(fault::calls(fault::Op::SyncDir), c.directory_syncs) << fault::to_string(c.filesystem);
    }
    for (const fault::Crash crash : {fault::Crash::ProcessStop, fault::Crash::PowerCut}) {
      for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
        SCOPED_TRACE(std::string(fault::to_string(c.filesystem)) + ", " + fault::to_string(crash) + " at step " +
                     std::to_string(n));
        PurgeLab s;
        wide_tree(s);
        const auto end = fault::run_crashed_at(crash, {s.dir.path()}, fault::Op::Any, n, [&] { (void)s.purge(); });
        ASSERT_EQ(end, fault::end_at(n, steps));
        if (s.exists(s.target())) {
          ASSERT_EQ(coded(s.purge()), "ok");
        }
        EXPECT_FALSE(s.exists(s.target()));
        EXPECT_EQ(quorl::test::read_file(s.outside() + "/sentinel"), "keep");
      }
    }
  }
}

}  // namespace purge_test
}  // namespace
}  // namespace quorl::workspace
