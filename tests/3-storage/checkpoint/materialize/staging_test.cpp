// Staging: a Checkpoint built in a private prepare directory, verified and
// published under the operation's keyed stage name without replacing
// anything; a failed or losing build removes its prepare directory.
#include "checkpoint/materialize/staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checkpoint/materialize/destination.hpp"
#include "checkpoint/materialize_fixture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace staging_test {

namespace fault = unix_fs::fault;
using local_operation::LocalOperationId;
using local_operation::LocalOperationRequestDigest;
using quorl::test::outcome;
using test::describe;
using test::dir;
using test::file;
using test::MaterializeFixture;
using test::mode_of;
using test::names_in;
using test::sym;

TEST(MaterializationStageName, IsThePrefixAndBothDigestsInHex) {
  const std::string name =
      materialization_stage_name(LocalOperationId::from_bytes(quorl::test::filled(0)),
                                 LocalOperationRequestDigest::from_bytes(quorl::test::filled(0xff)));
  // The prefix is 22 characters and each 32-byte digest 64 hex digits, so 22 + 64 + 1 + 64 = 151.
  EXPECT_EQ(name, ".quorl-materialize-v1-" + std::string(64, '0') + "-" + std::string(64, 'f'));
  EXPECT_EQ(name.size(), 151u);
}

// A stored Checkpoint, its inspection and a target in out() for one operation.
class Staging : public ::testing::Test {
 protected:
  // Each step needs the one before: the inspection reads the stored Checkpoint, and the stage path
  // needs the stage name. operation_ and digest_ are already set by their member initialisers when
  // this runs.
  void SetUp() override {
    checkpoint_ = fx_.checkpoint(fx_.tree_of({file("a", "alpha"), dir("d", {file("x", "x", true), sym("l", "../a")})}));
    inspection_ = inspect_checkpoint_for_expansion(fx_.repo(), checkpoint_).value();
    target_ = resolve_materialization_target(fx_.repo(), fx_.out("dest")).value();
    stage_name_ = materialization_stage_name(operation_, digest_);
    stage_path_ = fx_.out(stage_name_);
  }

  // Each call aims at the same stage name, so a second call in one test meets the result of the
  // first. Tests that want a fresh build rename the finished stage away beforehand.
  Result<unix_fs::DirFd> build() {
    return build_materialization_stage(fx_.repo(), inspection_, *target_, operation_, stage_name_, stage_path_, 0700);
  }

  // What describe() gives for the finished stage, in path order. The root is not listed, so its
  // mode has to be checked separately.
  const std::vector<std::string> kLines = {"f 644 a = alpha", "d 755 d", "l d/l -> ../a", "f 755 d/x = x"};

  MaterializeFixture fx_;
  id::ObjectId checkpoint_;
  CheckpointInspection inspection_;
  // Optional so that the fixture can be constructed before SetUp has a repository path to resolve.
  std::optional<MaterializationTarget> target_;
  const LocalOperationId operation_ = LocalOperationId::for_key("key").value();
  const LocalOperationRequestDigest digest_ = LocalOperationRequestDigest::from_bytes(quorl::test::filled(7));
  std::string stage_name_;
  std::string stage_path_;
};

TEST_F(Staging, PublishesTheVerifiedTreeUnderTheKeyedStageNameOnly) {
  // Under this mask a plain create with 0644 would end as 0600 and one with 0755 as 0700. Finding
  // 644 and 755 in kLines shows that the modes do not depend on the caller's umask.
  test::ScopedUmask mask(077);
  fault::reset_counts();
  auto stage = build();
  ASSERT_EQ(outcome(stage), "ok");
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});
  EXPECT_EQ(describe(stage_path_), kLines);
  EXPECT_EQ(mode_of(stage_path_), 0700);
  struct stat named {};
  ASSERT_EQ(::lstat(stage_path_.c_str(), &named), 0);
  const struct stat held = stage->stat().value();
  // The returned descriptor must be the directory now found under the stage name, not merely one
  // with equal contents.
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(fault::calls(fault::Op::Rename), 1u);
}

// However the tree is made durable, all of it is before the prepare
// directory is renamed to the keyed stage name, and the parent is synced
// after.
TEST_F(Staging, TheTreeIsDurableBeforeItTakesTheKeyedStageName) {
  using fault::FilesystemSync;
  struct Syncs {
    std::uint64_t file, dir, fs;
    bool operator==(const Syncs&) const = default;
  };
  // A snapshot of the three sync counters, taken once inside the build and once after it, so the
  // two can be compared.
  const auto syncs = [] {
    return Syncs{fault::calls(fault::Op::SyncFile), fault::calls(fault::Op::SyncDir), fault::calls(fault::Op::SyncFs)};
  };
  struct Case {
    FilesystemSync filesystem;
    Syncs before_rename;
  };
  const Case cases[] = {
      // Two files and the directory below the root, synced together after
      // the walk, then the root.
      {FilesystemSync::Reliable, {2, 2, 0}},
      // Two files, the directory below the root, then the root.
      {FilesystemSync::Unreliable, {2, 2, 0}},
  };
  // The observer set in the loop captures the loop's own variables by reference. This clears it
  // even when an ASSERT leaves the test early, so it can't be called after they are gone.
  const fault::StopObservingReads stop;
  for (const Case& c : cases) {
    SCOPED_TRACE(fault::to_string(c.filesystem));
    fault::ScopedFilesystemSync filesystem(c.filesystem);
    // Publication looks the prepare directory up by name right before
    // renaming it.
    Syncs seen{};
    // Each matching lookup overwrites seen, so the last one before the rename counts. If no lookup
    // happened, seen would stay all zero and the comparison below would fail.
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::Lstat && name.starts_with(kPrepareNamePrefix)) seen = syncs();
    });
    fault::reset_counts();
    ASSERT_EQ(outcome(build()), "ok");
    fault::observe_reads({});
    EXPECT_EQ(seen, c.before_rename);
    // One more directory sync and nothing else: {2, 2, 0} before the rename becomes {2, 3, 0} at
    // the end.
    Syncs after = c.before_rename;
    ++after.dir;
    EXPECT_EQ(syncs(), after) << "the parent, after the rename";
    EXPECT_EQ(describe(stage_path_), kLines);
    // Moves the stage out of the way so that the next case builds and publishes its own instead of
    // finding this one.
    ASSERT_EQ(::rename(stage_path_.c_str(), fx_.out(fault::to_string(c.filesystem)).c_str()), 0);
  }
}

TEST_F(Staging, APrepareNameCarriesTheOperationTheProcessAndSixteenHexDigits) {
  fault::DisarmOnExit disarm;
  // The build runs in a child that ends at its first file creation without cleaning up, which
  // leaves the prepare directory behind for its name and mode to be examined.
  auto end = fault::run_stopped_at(fault::Op::CreateFile, 1, [&] { (void)build(); });
  ASSERT_EQ(end, fault::ChildEnd::Stopped);
  const std::vector<std::string> names = names_in(fx_.out());
  ASSERT_EQ(names.size(), 1u);
  const std::string prefix = ".quorl-materialize-prepare-v1-" + operation_.hex() + "-";
  ASSERT_TRUE(names[0].starts_with(prefix)) << names[0];
  const std::string rest = names[0].substr(prefix.size());
  // Splits the rest at its first dash. For "4242-0123456789abcdef" the dash is at 4 and the length
  // 21, so 21 - 4 - 1 = 16 digits follow.
  const std::size_t dash = rest.find('-');
  ASSERT_NE(dash, std::string::npos);
  // The name has to carry the child's process id, so it can't be that of the test process.
  EXPECT_NE(rest.substr(0, dash), std::to_string(::getpid()));
  EXPECT_EQ(rest.substr(0, dash).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(rest.size() - dash - 1, 16u);
  EXPECT_EQ(rest.substr(dash + 1).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mode_of(fx_.out(names[0])), 0700);
}

TEST_F(Staging, ATakenPrepareNameIsDroppedForTheNext) {
  fault::DisarmOnExit disarm;
  // EEXIST on the first directory creation stands for a name already in use. The build must try
  // another name and still succeed.
  fault::arm({.op = fault::Op::CreateDir, .nth = 1, .action = fault::Action::Fail, .error = EEXIST});
  ASSERT_EQ(outcome(build()), "ok");
  fault::disarm();
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});

  // Any other failure to create it ends the build.
  const std::string other =
      materialization_stage_name(operation_, LocalOperationRequestDigest::from_bytes(quorl::test::filled(8)));
  fault::arm({.op = fault::Op::CreateDir, .nth = 1, .action = fault::Action::Fail, .error = EACCES});
  // The same operation with another request digest gives a different stage name, so the stage
  // published above is not in the way. The error names the prepare directory, not the stage.
  auto failed = build_materialization_stage(fx_.repo(), inspection_, *target_, operation_, other, fx_.out(other), 0700);
  fault::disarm();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "I/O failure while attempting to create operation materialization staging directory " + fx_.out() +
      "/.quorl-materialize-prepare-v1-"))
      << failed.error().message();
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});
}

TEST_F(Staging, AnyFailureLeavesNoPrepareDirectory) {
  fault::DisarmOnExit disarm;
  fault::reset_counts();
  ASSERT_EQ(outcome(build()), "ok");
  // The write steps of one clean build, which bound the loop below so that each of them fails
  // once.
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  // Later builds must find the stage name free, or they would meet this stage instead of
  // publishing their own.
  ASSERT_EQ(::rename(stage_path_.c_str(), fx_.out("first").c_str()), 0);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    auto stage = build();
    fault::disarm();
    EXPECT_FALSE(stage);
    std::vector<std::string> left = names_in(fx_.out());
    // The last step is the sync of the parent, so the rename has already happened and there is no
    // prepare directory left to remove. The build still reports failure.
    if (n == steps) {
      // Only the parent's sync follows the rename: the keyed stage stays,
      // complete, for the operation to resume from.
      EXPECT_EQ(left, (std::vector<std::string>{stage_name_, "first"}));
      EXPECT_EQ(describe(stage_path_), kLines);
      ASSERT_EQ(::rename(stage_path_.c_str(), fx_.out("last").c_str()), 0);
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"first"});
    }
  }
}

TEST_F(Staging, AnExactStagePublishedFirstIsAdoptedAndThePrepareDirectoryRemoved) {
  auto first = build();
  ASSERT_EQ(outcome(first), "ok");
  auto second = build();
  ASSERT_EQ(outcome(second), "ok");
  // Equal inodes mean that the second call returned the first stage and not its own copy. Both
  // descriptors are open here, so the number can't have been reused.
  EXPECT_EQ(first->stat()->st_ino, second->stat()->st_ino);
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});
}

TEST_F(Staging, AStageNameTakenByAnythingElseFailsAndThePrepareDirectoryGoes) {
  // An empty directory is the right type but lacks the Checkpoint's entries, so it is not adopted.
  // The regular file further down fails earlier in kind, with the error for a path that is no
  // directory.
  ASSERT_EQ(::mkdir(stage_path_.c_str(), 0700), 0);
  EXPECT_EQ(outcome(build()), "source changed while it was being captured: " + stage_path_);
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});
  // rmdir succeeds only on an empty directory, so this also shows that the failed build put
  // nothing into it.
  ASSERT_EQ(::rmdir(stage_path_.c_str()), 0);
  quorl::test::write_file(stage_path_, "");
  EXPECT_EQ(outcome(build()),
            "invalid repository path at " + stage_path_ + ": materialization operation path is not a directory");
  EXPECT_EQ(names_in(fx_.out()), std::vector<std::string>{stage_name_});
}

TEST(PublishDirectoryNoReplace, NeverReplacesAndChecksIdentityBeforeAndAfter) {
  MaterializeFixture fx;
  const unix_fs::DirFd parent = unix_fs::DirFd::open_ambient(fx.out()).value();
  const unix_fs::DirFd staged = fx.make_dir("staged", 0700);
  quorl::test::write_file(fx.out("file"), "");
  ASSERT_EQ(::mkdir(fx.out("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere", fx.out("link").c_str()), 0);
  // A plain rename would replace the file, the link and even the empty directory or fail with
  // varying errors; here each gives the same one. The link dangles, so a check that followed it
  // would take the name for free.
  for (const std::string taken : {"file", "dir", "link"}) {
    EXPECT_EQ(outcome(publish_directory_no_replace(parent, "staged", staged, taken, "P")),
              "materialization destination already exists: P");
  }
  EXPECT_EQ(names_in(fx.out()), (std::vector<std::string>{"dir", "file", "link", "staged"}));

  // The descriptor now belongs to "moved" while "staged" names a new directory. Publishing by that
  // name must be refused, and "new" must not appear.
  ASSERT_EQ(::rename(fx.out("staged").c_str(), fx.out("moved").c_str()), 0);
  ASSERT_EQ(::mkdir(fx.out("staged").c_str(), 0700), 0);
  EXPECT_EQ(outcome(publish_directory_no_replace(parent, "staged", staged, "new", "P")),
            "source changed while it was being captured: P");
  EXPECT_EQ(names_in(fx.out()), (std::vector<std::string>{"dir", "file", "link", "moved", "staged"}));

  // With the name and the descriptor in agreement again the same directory is published, and
  // "moved" becomes "new". The unrelated "staged" stays.
  EXPECT_EQ(outcome(publish_directory_no_replace(parent, "moved", staged, "new", "P")), "ok");
  EXPECT_EQ(names_in(fx.out()), (std::vector<std::string>{"dir", "file", "link", "new", "staged"}));
}

}  // namespace staging_test
}  // namespace
}  // namespace quorl::checkpoint
