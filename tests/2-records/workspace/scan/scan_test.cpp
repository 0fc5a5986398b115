// The metadata scan on real trees: walk order and kinds, `.git` and
// `.quorl` at the root only, links never followed, mounts never crossed,
// each bound crossed with a lowered limit, and directories changed while
// they are walked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/scan/scan.hpp"

namespace quorl::workspace {
namespace {
namespace scan_test {

namespace fault = unix_fs::fault;
using quorl::test::make_dir;
using quorl::test::write_file;

static_assert(WorkspaceScanLimits{}.max_depth == 1024);
static_assert(WorkspaceScanLimits{}.max_entries == 1'000'000);
static_assert(WorkspaceScanLimits{}.max_path_bytes == 268'435'456);

class WorkspaceScan : public testing::Test {
 public:
  WorkspaceScan() {
    make_dir(root());
    make_dir(outside());
  }

  std::string root() const { return dir_.path() + "/root"; }
  std::string outside() const { return dir_.path() + "/outside"; }
  std::string at(const std::string& relative) const { return root() + "/" + relative; }
  unix_fs::DirFd open_root() const { return unix_fs::DirFd::open_ambient(root()).value(); }

  Result<std::vector<WorkspaceMetadataEntry>> scan(const WorkspaceScanLimits& limits = {}, bool path_budget = true) const {
    return scan_workspace_metadata_with_path_budget(open_root(), root(), path_budget, limits);
  }

  // A chain of `levels` directories "d" below the root.
  void chain(std::size_t levels) const {
    std::string path = root();
    for (std::size_t i = 0; i < levels; ++i) make_dir(path += "/d");
  }

  quorl::test::TempDir dir_{"quorl-workspace-scan"};
};

// Kinds taken from the listings, or every entry inspected, for the scope.
struct ListedTypes {
  explicit ListedTypes(bool used) { set_listed_types_ignored(!used); }
  ~ListedTypes() { set_listed_types_ignored(false); }
};

// Dates a directory's modification time far back, so that a change made
// within the clock tick that made it still shows.
void age(const std::string& path) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string listing(const std::vector<WorkspaceMetadataEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.path + " " + std::string(as_str(e.kind)) + "\n";
  return out;
}

TEST_F(WorkspaceScan, ListsEveryKindSortedAndNeverFollowsALink) {
  make_dir(at("a"));
  write_file(at("a/b"), "x");
  make_dir(at("a/.git"));
  write_file(at("a/.git/HEAD"), "ref");
  write_file(at("a/.quorl"), "below the root it is a name like any other");
  write_file(at("a-b"), "");
  make_dir(at(".git"));
  write_file(at(".git/config"), "hidden");
  write_file(outside() + "/secret", "never listed");
  ASSERT_EQ(::symlink(outside().c_str(), at("ln").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("p").c_str(), 0644), 0);

  auto sorted = scan();
  ASSERT_TRUE(sorted) << sorted.error().message();
  EXPECT_EQ(listing(*sorted),
            "a directory\n"
            "a-b file\n"
            "a/.git directory\n"
            "a/.git/HEAD file\n"
            "a/.quorl file\n"
            "a/b file\n"
            "ln symlink\n"
            "p unsupported\n");

  // The walk itself: depth first, parents before children, under a prefix.
  std::vector<WorkspaceMetadataEntry> walked;
  WorkspaceEntryBudget budget;
  ASSERT_EQ(quorl::test::outcome(scan_workspace_directory(open_root(), root(), "top", true, walked, true, budget)), "ok");
  EXPECT_EQ(listing(walked),
            "top/a directory\n"
            "top/a/.git directory\n"
            "top/a/.git/HEAD file\n"
            "top/a/.quorl file\n"
            "top/a/b file\n"
            "top/a-b file\n"
            "top/ln symlink\n"
            "top/p unsupported\n");
  EXPECT_EQ(budget.remaining, WorkspaceScanLimits{}.max_entries - 8);
}

// The kinds a listing reports stand for a status of each file, link and
// other entry but the first of its directory; every directory is still
// inspected and proved to be the one opened; the answer is the one every
// entry inspected gives.
TEST_F(WorkspaceScan, TakesKindsFromTheListingsButInspectsEachDirectory) {
  make_dir(at("a"));
  write_file(at("a/f1"), "x");
  write_file(at("a/f2"), "y");
  make_dir(at("a/sub"));
  write_file(at("a/sub/g"), "z");
  ASSERT_EQ(::symlink("f1", at("a/ln").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("a/p").c_str(), 0644), 0);
  make_dir(at("b"));
  write_file(at("c"), "");
  ASSERT_EQ(::symlink(outside().c_str(), at("d").c_str()), 0);

  const auto scanned_with = [&](bool listed_types, std::string& inspected) {
    const ListedTypes mode(listed_types);
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::Lstat) inspected += std::string(name) + " ";
    });
    auto scanned = scan();
    fault::observe_reads({});
    return scanned;
  };
  std::string every;
  std::string listed;
  auto written = scanned_with(false, every);
  auto taken = scanned_with(true, listed);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(listing(*taken), listing(*written));
  EXPECT_EQ(listing(*taken),
            "a directory\n"
            "a/f1 file\n"
            "a/f2 file\n"
            "a/ln symlink\n"
            "a/p unsupported\n"
            "a/sub directory\n"
            "a/sub/g file\n"
            "b directory\n"
            "c file\n"
            "d symlink\n");
  EXPECT_EQ(every, "a f1 f2 ln p sub g b c d ");
  EXPECT_EQ(listed, "a f1 sub g b ");
}

// A directory that may be read but not searched fails alike either way:
// its listing needs the search the status of each name needs.
TEST_F(WorkspaceScan, ADirectoryThatCannotBeSearchedFailsEitherWay) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  make_dir(at("a"));
  write_file(at("a/f1"), "");
  write_file(at("a/f2"), "");
  ASSERT_EQ(::chmod(at("a").c_str(), 0400), 0);
  std::string outcomes[2];
  for (const bool listed_types : {true, false}) {
    const ListedTypes mode(listed_types);
    outcomes[listed_types] = quorl::test::outcome(scan(), "IO_ERROR");
  }
  ASSERT_EQ(::chmod(at("a").c_str(), 0700), 0);
  EXPECT_EQ(outcomes[true], outcomes[false]);
  EXPECT_TRUE(outcomes[true].starts_with("I/O failure while attempting to enumerate Workspace status directory " + at("a")))
      << outcomes[true];
}

TEST_F(WorkspaceScan, RefusesTheControlDirectoryNameAtTheRoot) {
  make_dir(at("a"));
  write_file(at(".quorl"), "");
  EXPECT_EQ(quorl::test::outcome(scan(), "INVALID_PATH"),
            format("invalid repository path at {}: Workspace root contains reserved `.quorl` entry", at(".quorl")));
  // Without root rules the name is ordinary.
  std::vector<WorkspaceMetadataEntry> walked;
  WorkspaceEntryBudget budget;
  EXPECT_EQ(quorl::test::outcome(scan_workspace_directory(open_root(), root(), "", false, walked, true, budget)), "ok");
  EXPECT_EQ(walked.size(), 2u);
}

TEST_F(WorkspaceScan, EachBoundHoldsAtItsLimitAndFailsPastIt) {
  // Four listed names and 10 path bytes: d, d/d, d/d/d and f; `.git` is
  // hidden and counts for neither.
  chain(3);
  write_file(at("f"), "");
  write_file(at(".git"), "");
  const std::uint64_t path_bytes = 1 + 3 + 5 + 1;
  struct Case {
    const char* what;
    WorkspaceScanLimits limits;
    bool path_budget;
    std::string expected;
  };
  const Case cases[] = {
      {"depth at its limit", {.max_depth = 3}, true, "ok"},
      {"depth past its limit", {.max_depth = 2}, true,
       format("invalid repository path at {}: Workspace status depth exceeds 2", at("d/d/d"))},
      {"entries at their limit, .git not counted", {.max_entries = 4}, true, "ok"},
      {"entries past their limit", {.max_entries = 3}, true,
       format("invalid repository path at {}: Workspace status exceeds 3 entries", at("d/d"))},
      {"path bytes at their limit", {.max_path_bytes = path_bytes}, true, "ok"},
      {"path bytes past their limit", {.max_path_bytes = path_bytes - 1}, true,
       format("query bound `workspace_status_metadata_path_bytes` is {}, maximum {}", path_bytes, path_bytes - 1)},
      {"path bytes unbounded when not asked", {.max_path_bytes = 1}, false, "ok"},
  };
  for (const Case& c : cases) {
    auto scanned = scan(c.limits, c.path_budget);
    EXPECT_EQ(quorl::test::outcome(scanned), c.expected) << c.what;
    if (scanned) {
      EXPECT_EQ(scanned->size(), 4u) << c.what;
    }
  }
}

TEST_F(WorkspaceScan, ADirectoryChangedWhileWalkedIsRefused) {
  struct Case {
    const char* what;
    fault::ReadStep step;
    std::string name;
    std::function<void(const WorkspaceScan&)> change;
    std::string path;
  };
  const Case cases[] = {
      {"a name added while the directory is walked", fault::ReadStep::Lstat, "b",
       [](const WorkspaceScan& s) { write_file(s.at("a/new"), ""); }, "a"},
      {"the directory replaced between inspection and opening", fault::ReadStep::OpenDir, "a",
       [](const WorkspaceScan& s) {
         std::filesystem::rename(s.at("a"), s.at("a-old"));
         make_dir(s.at("a"));
       },
       "a"},
      {"a name added to the root while below it", fault::ReadStep::Lstat, "b",
       [](const WorkspaceScan& s) { write_file(s.at("z"), ""); }, ""},
  };
  // Each change is met whether the kinds are taken from the listings or
  // every entry is inspected.
  for (const bool listed_types : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(listed_types ? "kinds from the listings" : "every entry inspected");
    const ListedTypes mode(listed_types);
    std::filesystem::remove_all(root());
    make_dir(root());
    make_dir(at("a"));
    write_file(at("a/b"), "");
    write_file(at("a-b"), "");
    write_file(at("c"), "");
    age(at("a"));
    age(root());
    bool changed = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (changed || step != c.step || name != c.name) return;
      changed = true;
      c.change(*this);
    });
    auto scanned = scan();
    fault::observe_reads({});
    EXPECT_TRUE(changed);
    EXPECT_EQ(quorl::test::outcome(scanned, "SOURCE_CHANGED"),
              "source changed while it was being captured: " + (c.path.empty() ? root() : at(c.path)));
  }
}

TEST_F(WorkspaceScan, NeverCrossesAMount) {
  make_dir(at("mnt"));
  const std::string root_path = root();
  auto answer = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(root_path + "/mnt");
    auto root_dir = unix_fs::DirFd::open_ambient(root_path).value();
    return quorl::test::outcome(scan_workspace_metadata_with_path_budget(root_dir, root_path, true, {}), "IO_ERROR");
  });
  if (!answer) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(answer->starts_with("I/O failure while attempting to open Workspace status directory " + at("mnt") + ": "))
      << *answer;
}

}  // namespace scan_test
}  // namespace
}  // namespace quorl::workspace
