// Building a new Workspace container in `tmp`, publishing it into
// `workspaces` and validating what an earlier attempt left: the exact
// container, every refusal with its text, each write step failed once, and
// names replaced behind the process at each identity check.
#include "workspace/container/create_staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/create_staging_lab.hpp"

namespace quorl::workspace {
namespace {
namespace create_staging_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::mode_of;
using quorl::test::read_file;
using test::StagingLab;

// Builds the whole expected text, with the system's own wording for the errno and its number, so a
// comparison pins action, path and cause at once. EIO, for one, ends in "(os error 5)".
std::string io(const std::string& action, const std::string& path, int error) {
  return "IO_ERROR: I/O failure while attempting to " + action + " " + path + ": " + std::string(::strerror(error)) +
         " (os error " + std::to_string(error) + ")";
}
std::string invalid(const std::string& reason) { return "INVALID_WORKSPACE: invalid Workspace state: " + reason; }
std::string changed(const std::string& path) {
  return "SOURCE_CHANGED: source changed while it was being captured: " + path;
}

// The name is a fixed prefix of 18 characters plus what is left of the operation ID once its own
// prefix is cut off. The total of 82 therefore requires 64 characters of ID, so a shortened ID
// would fail here.
TEST(WorkspaceCreateStaging, StagingNameCarriesTheWholeOperationId) {
  StagingLab s;
  EXPECT_EQ(s.staging_name, ".workspace-create-" + s.operation.to_string().substr(std::string("local-operation:v1:b3:").size()));
  EXPECT_EQ(s.staging_name.size(), 82u);
}

// Runs the full path once without faults: build, validate as staging, publish, validate as a
// container, then load. The modes are masked with 07777 to drop the file type bits that stat
// reports beside the permissions.
TEST(WorkspaceCreateStaging, BuildsTheExactContainerAndPublishesItWhole) {
  StagingLab s;
  ASSERT_EQ(coded(s.build()), "ok");
  EXPECT_EQ(quorl::test::names_in(s.staging_path()), (std::vector<std::string>{"record", "root"}));
  EXPECT_EQ(mode_of(s.staging_path()) & 07777, 0700);
  EXPECT_EQ(mode_of(s.staging_path() + "/record") & 07777, 0600);
  EXPECT_EQ(read_file(s.staging_path() + "/record"), s.request.record().encode());
  EXPECT_EQ(mode_of(s.staging_path() + "/root") & 07777, 0755);
  EXPECT_EQ(read_file(s.staging_path() + "/root/a.txt"), "alpha");
  EXPECT_EQ(mode_of(s.staging_path() + "/root/bin") & 07777, 0755);
  EXPECT_EQ(read_file(s.staging_path() + "/root/d/e"), "inner");
  // readlink writes no terminator. The zeroed buffer and the one byte held back keep `target` a
  // valid C string for the comparison below, and the expected 5 is the length of "a.txt".
  char target[16] = {};
  ASSERT_EQ(::readlink((s.staging_path() + "/root/l").c_str(), target, sizeof target - 1), 5);
  EXPECT_STREQ(target, "a.txt");
  EXPECT_FALSE(s.exists(s.published_path()));
  EXPECT_EQ(coded(s.validate(true)), "ok");

  // Taken before publication and compared with the published root afterwards, so publishing has to
  // carry over the tree that was built instead of producing one that merely validates.
  const std::string staged = StagingLab::root_state(s.staging_path());
  ASSERT_EQ(coded(s.publish()), "ok");
  EXPECT_FALSE(s.exists(s.staging_path()));
  EXPECT_EQ(StagingLab::root_state(s.published_path()), staged);
  EXPECT_EQ(coded(s.validate(false)), "ok");
  auto loaded = s.load(s.request.workspace_id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->last_checkpoint_id, s.last);
  EXPECT_EQ(loaded->run_id, s.road.run);
}

// Both steps must fail with EEXIST instead of merging into or replacing what holds the name. The
// first block occupies the staging name before the build, the second occupies the container name
// between build and publication.
TEST(WorkspaceCreateStaging, NeitherBuildingNorPublishingTakesAnExistingName) {
  {
    StagingLab s;
    quorl::test::make_dir(s.staging_path(), 0700);
    EXPECT_EQ(coded(s.build()), io("create Workspace operation staging", s.staging_path(), EEXIST));
    EXPECT_TRUE(quorl::test::names_in(s.staging_path()).empty()) << "nothing written into the existing entry";
  }
  {
    StagingLab s;
    ASSERT_EQ(coded(s.build()), "ok");
    s.write_container(s.request.record());
    // Both trees are captured before the refused publication. Comparing only the published one
    // would miss a publication that damaged or dropped the staging entry while failing.
    const std::string staged = quorl::test::tree_state(s.staging_path());
    const std::string published = quorl::test::tree_state(s.published_path());
    EXPECT_EQ(coded(s.publish()), io("publish Workspace", s.published_path(), EEXIST));
    EXPECT_EQ(quorl::test::tree_state(s.staging_path()), staged) << "the staging entry stays in tmp";
    EXPECT_EQ(quorl::test::tree_state(s.published_path()), published);
  }
}

// One state found on a later attempt and the verdict on it. `staged` picks both the directory that
// `change` damages and the mode in which validation runs.
struct LeftOver {
  const char* name;
  bool staged;
  std::function<void(const StagingLab&, const std::string& container)> change;
  std::string expected;  // "" for a prefix check against `prefix`
  std::string prefix;
};

// The same damage is judged differently on the two sides of publication. A staged root must still
// equal its Checkpoint, so a missing `d/e` or a 0700 root is refused. A published root may have
// been edited since, so the same changes give "ok". The rule of exactly `record` and `root` holds
// on both sides.
TEST(WorkspaceCreateStaging, ValidationJudgesWhatAnEarlierAttemptLeft) {
  const std::string exactly = invalid("Workspace container must contain exactly `record` and `root`");
  const std::string source = invalid("Workspace create staging source does not match its retained Checkpoint");
  const std::string cannot_open = invalid("cannot open Workspace create target without crossing mounts: ");
  // A failed ASSERT inside a lambda returns from the lambda only. The row then carries on to its
  // validation, but the test is already marked as failed.
  auto unlink = [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0) << path; };
  auto replace_by = [](const std::string& path, const std::function<void()>& make) {
    std::filesystem::remove_all(path);
    make();
  };
  const std::vector<LeftOver> rows = {
      {"complete staging", true, [](auto&, auto&) {}, "ok", ""},
      {"complete container", false, [](auto&, auto&) {}, "ok", ""},
      {"staged root lacks a file", true, [&](auto&, auto& c) { unlink(c + "/root/d/e"); }, source, ""},
      {"published root lacks a file", false, [&](auto&, auto& c) { unlink(c + "/root/d/e"); }, "ok", ""},
      // The root is made 0755 last: a build cut off right before it holds
      // every entry but is not finished.
      {"staged root still 0700", true, [](auto&, auto& c) { ASSERT_EQ(::chmod((c + "/root").c_str(), 0700), 0); },
       source, ""},
      {"published root made 0700 by its user", false,
       [](auto&, auto& c) { ASSERT_EQ(::chmod((c + "/root").c_str(), 0700), 0); }, "ok", ""},
      {"staged file edited", true, [](auto&, auto& c) { quorl::test::write_file(c + "/root/a.txt", "beta"); },
       source, ""},
      {"staged container with an extra entry", true,
       [](auto&, auto& c) { quorl::test::write_file(c + "/extra", "", 0600); }, exactly, ""},
      {"published container with an extra entry", false,
       [](auto&, auto& c) { quorl::test::write_file(c + "/extra", "", 0600); }, exactly, ""},
      {"staged container without its root", true, [](auto&, auto& c) { std::filesystem::remove_all(c + "/root"); },
       exactly, ""},
      {"staged record torn", true,
       [](const StagingLab& s, auto& c) { quorl::test::write_file(c + "/record", s.request.record().encode().substr(0, 100)); },
       "", invalid("Workspace record must be a mode 0600 file of exactly 154 bytes")},
      {"staging is a link to a container", true,
       [&](const StagingLab& s, auto& c) {
         // The genuine container stays reachable through the relative link, since both names are
         // in `tmp`. Its contents would pass, so the refusal can only come from the link itself.
         ASSERT_EQ(::rename(c.c_str(), (s.tmp_path() + "/aside").c_str()), 0);
         ASSERT_EQ(::symlink("aside", c.c_str()), 0);
       },
       "", cannot_open},
      {"container is a file", false,
       [&](auto&, auto& c) { replace_by(c, [&] { quorl::test::write_file(c, "", 0600); }); }, "", cannot_open},
  };
  for (const LeftOver& row : rows) {
    SCOPED_TRACE(row.name);
    StagingLab s;
    ASSERT_EQ(coded(s.build()), "ok");
    // Rows about a published container go through a real publication first, so the damage lands on
    // what `publish` leaves and not on a hand-made directory.
    if (!row.staged) {
      ASSERT_EQ(coded(s.publish()), "ok");
    }
    row.change(s, row.staged ? s.staging_path() : s.published_path());
    const std::string got = coded(s.validate(row.staged));
    // Rows with an empty `expected` compare only the start of the answer, leaving the rest of the
    // message open, such as the path and cause after "without crossing mounts: ".
    if (row.expected.empty()) {
      EXPECT_TRUE(got.starts_with(row.prefix)) << got;
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
}

// The entry on disk is intact and only the request differs, in one field: its last Checkpoint is
// the base instead of `s.last`. Validation must therefore compare the stored record with the
// request and not just check that the container is well formed.
TEST(WorkspaceCreateStaging, ValidationRefusesAContainerOfAnotherRequest) {
  for (const bool staged : {true, false}) {
    SCOPED_TRACE(staged ? "staged" : "published");
    StagingLab s;
    ASSERT_EQ(coded(s.build()), "ok");
    if (!staged) {
      ASSERT_EQ(coded(s.publish()), "ok");
    }
    WorkspaceCreateRequest other = s.request;
    other.last_checkpoint = s.road.base;
    EXPECT_EQ(coded(s.validate(staged, other)),
              invalid("Workspace create target does not match its retained request"));
  }
}

// A name replaced by another entry of the same type right when the process
// looks at it again: the look must tell it from the one it made.
struct Swap {
  const char* name;
  bool publish;  // the publication's check, else the build's
  // The bare entry name as the read observer receives it, while `path` below gives the full path
  // expected in the error.
  std::function<std::string(const StagingLab&)> watched;
  std::function<void(const StagingLab&)> swap;
  std::function<std::string(const StagingLab&)> path;
};

TEST(WorkspaceCreateStaging, ANameReplacedBeforeItsIdentityCheckIsSourceChanged) {
  // The replacement is again a directory of mode 0700, so neither type nor mode gives it away. The
  // original is moved aside, not deleted, so it goes on existing and its inode number cannot be
  // given to the replacement.
  auto swap_dir = [](const std::string& path, const std::string& aside) {
    ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  };
  const std::vector<Swap> rows = {
      {"record", false, [](auto&) { return std::string("record"); },
       [](const StagingLab& s) {
         // The new file has the same bytes and mode as the one just written. A check by content
         // would accept it; only the file's identity differs.
         const std::string record = s.staging_path() + "/record";
         ASSERT_EQ(::rename(record.c_str(), (s.tmp_path() + "/old-record").c_str()), 0);
         quorl::test::write_file(record, s.request.record().encode(), 0600);
       },
       [](const StagingLab& s) { return s.staging_path() + "/record"; }},
      {"staging directory", false, [](const StagingLab& s) { return s.staging_name; },
       [&](const StagingLab& s) { swap_dir(s.staging_path(), s.tmp_path() + "/aside"); },
       [](const StagingLab& s) { return s.staging_path(); }},
      {"published container", true, [](const StagingLab& s) { return s.request.workspace_id.to_string(); },
       [&](const StagingLab& s) { swap_dir(s.published_path(), s.tmp_path() + "/aside"); },
       [](const StagingLab& s) { return s.published_path(); }},
  };
  for (const Swap& row : rows) {
    SCOPED_TRACE(row.name);
    StagingLab s;
    if (row.publish) {
      ASSERT_EQ(coded(s.build()), "ok");
    }
    const std::string watched = row.watched(s);
    bool swapped = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      // Acts on the first Lstat of the watched name only. A second swap would move the replacement
      // aside in its turn and disturb the state under test.
      if (step != fault::ReadStep::Lstat || name != watched || swapped) return;
      swapped = true;
      row.swap(s);
    });
    auto result = row.publish ? s.publish() : s.build();
    // The observer holds references to locals of this loop pass, so it has to be removed before
    // they go out of scope.
    fault::observe_reads({});
    // Tells a run in which the name was never looked at again from one in which the look happened
    // and missed the replacement.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(coded(result), changed(row.path(s)));
  }
}

TEST(WorkspaceCreateStaging, EachWriteStepFailedOnceNamesItsActionAndPath) {
  fault::DisarmOnExit disarm;
  // The last three directory syncs of a build are addressed from the end, so their total is first
  // counted in a clean run. With a total of 7, the root would be sync 5, the staging directory 6
  // and `tmp` 7.
  std::uint64_t build_dir_syncs = 0;
  {
    StagingLab s;
    // Reset after the lab is set up, so that only the build's own calls are counted.
    fault::reset_counts();
    ASSERT_EQ(coded(s.build()), "ok");
    build_dir_syncs = fault::calls(fault::Op::SyncDir);
  }
  // With fewer than three syncs, the unsigned `build_dir_syncs - 2` below would be 0 or wrap
  // around. With exactly three it gives 1, the first call.
  ASSERT_GE(build_dir_syncs, 3u);
  struct Row {
    bool publish;
    fault::Op op;
    std::uint64_t nth;
    std::string action;
    std::function<std::string(const StagingLab&)> path;
  };
  auto staging = [](const StagingLab& s) { return s.staging_path(); };
  auto record = [](const StagingLab& s) { return s.staging_path() + "/record"; };
  auto root = [](const StagingLab& s) { return s.staging_path() + "/root"; };
  auto tmp = [](const StagingLab& s) { return s.tmp_path(); };
  // The rows also fix the order of durability. A build syncs the record, then the root, the
  // staging directory and `tmp`; a publication renames, then syncs `tmp` and after it
  // `workspaces`. Moving a sync changes which path the nth failure names.
  const std::vector<Row> rows = {
      {false, fault::Op::CreateDir, 1, "create Workspace operation staging", staging},
      {false, fault::Op::CreateFile, 1, "create Workspace record", record},
      {false, fault::Op::Write, 1, "write Workspace record", record},
      {false, fault::Op::SyncFile, 1, "sync Workspace record", record},
      {false, fault::Op::CreateDir, 2, "create Workspace root", root},
      {false, fault::Op::SyncDir, build_dir_syncs - 2, "sync Workspace root", root},
      {false, fault::Op::SyncDir, build_dir_syncs - 1, "sync Workspace staging", staging},
      {false, fault::Op::SyncDir, build_dir_syncs, "sync Workspace operation staging directory", tmp},
      {true, fault::Op::Rename, 1, "publish Workspace", [](const StagingLab& s) { return s.published_path(); }},
      {true, fault::Op::SyncDir, 1, "sync Workspace operation staging directory", tmp},
      {true, fault::Op::SyncDir, 2, "sync published Workspace directory",
       [](const StagingLab& s) { return s.workspaces_path(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    StagingLab s;
    if (row.publish) {
      // Built before the fault is armed, so that the fault falls in the publication and `nth`
      // counts that call's steps alone.
      ASSERT_EQ(coded(s.build()), "ok");
    }
    fault::arm({.op = row.op, .nth = row.nth, .action = fault::Action::Fail, .error = EIO});
    auto result = row.publish ? s.publish() : s.build();
    fault::disarm();
    EXPECT_EQ(coded(result), io(row.action, row.path(s), EIO));
  }
}

// Purging goes by name and does not require a valid container: partial and foreign shapes are
// removed as well as complete ones. The neighbour `elsewhere` must survive in each row.
TEST(WorkspaceCreateStaging, PurgeTakesWhateverTheOperationLeftUnderItsOwnNameAndNothingElse) {
  struct Row {
    const char* name;
    std::function<void(const StagingLab&)> leave;
    // The value expected from the purge: false when the name was absent, which is a success and
    // not an error.
    bool found;
  };
  const std::vector<Row> rows = {
      {"nothing", [](auto&) {}, false},
      {"complete staging", [](const StagingLab& s) { ASSERT_EQ(coded(s.build()), "ok"); }, true},
      {"torn record, no root",
       [](const StagingLab& s) {
         quorl::test::make_dir(s.staging_path(), 0700);
         quorl::test::write_file(s.staging_path() + "/record", s.request.record().encode().substr(0, 9), 0600);
       },
       true},
      {"root partly materialised",
       [](const StagingLab& s) {
         // Starts from a complete build and then shortens `e` from "inner" to "in" and closes its
         // parent to 0700, the look of a tree whose writing stopped halfway.
         ASSERT_EQ(coded(s.build()), "ok");
         quorl::test::write_file(s.staging_path() + "/root/d/e", "in", 0600);
         ASSERT_EQ(::chmod((s.staging_path() + "/root/d").c_str(), 0700), 0);
       },
       true},
      {"a link in its place", [](const StagingLab& s) { ASSERT_EQ(::symlink("elsewhere", s.staging_path().c_str()), 0); },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StagingLab s;
    // Serves as a bystander in most rows and as the link's target in the last one, where `keep`
    // would vanish if the purge followed the link.
    quorl::test::make_dir(s.tmp_path() + "/elsewhere", 0700);
    quorl::test::write_file(s.tmp_path() + "/elsewhere/keep", "keep", 0600);
    row.leave(s);
    auto purged = purge_workspace_create_staging(s.control_path(), s.tmp(), s.staging_name, s.request.workspace_id);
    ASSERT_EQ(coded(purged), "ok");
    EXPECT_EQ(*purged, row.found);
    EXPECT_EQ(quorl::test::names_in(s.tmp_path()), std::vector<std::string>{"elsewhere"});
    EXPECT_EQ(read_file(s.tmp_path() + "/elsewhere/keep"), "keep");
    // A build refuses a name that is taken, so its success proves that the purge left nothing
    // behind under that name.
    ASSERT_EQ(coded(s.build()), "ok") << "the name is free to build again";
    EXPECT_EQ(coded(s.validate(true)), "ok");
  }
}

}  // namespace create_staging_test
}  // namespace
}  // namespace quorl::workspace
