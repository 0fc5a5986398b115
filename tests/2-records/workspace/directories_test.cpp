// The control directory's `workspaces` and `tmp` as Workspace work opens
// them: never through a link or across a mount, `workspaces` exactly 0700
// (only the nine permission bits judged), made durably when missing; and
// the probe of one lifecycle entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {
namespace {
namespace directories_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::outcome;

// Runs the three ways of opening `workspaces` against the same directory states and compares their
// answers as text. They differ when the directory is missing: one reports the named Workspace as
// not found, one answers that there is nothing, and one creates it. On a wrong mode, a link, a
// plain file or a foreign mount they must give the same refusal. Further tests cover the identity
// check after an open, the temporary directory and the entry probe, using counted and injected
// file system calls where the outcome alone would not show enough.
WorkspaceId some_workspace() {
  WorkspaceId id;
  id.bytes.fill(0x5a);
  return id;
}

// The temporary directory itself plays the control directory. GoogleTest builds a new fixture for
// each test, so `workspaces` is missing until a test makes it.
class WorkspaceDirectories : public testing::Test {
 protected:
  std::string control_path() const { return dir_.path(); }
  std::string workspaces_path() const { return control_path() + "/workspaces"; }
  // Opens the directory afresh on each call, so no descriptor is carried from one check to the
  // next.
  unix_fs::DirFd control() const { return unix_fs::DirFd::open_ambient(control_path()).value(); }

  // open_workspaces, open_existing_workspaces and open_or_create_workspaces,
  // each as "ok" or its coded failure.
  std::string named() const { return coded(open_workspaces(control_path(), control(), some_workspace())); }
  // There are three answers: a coded failure, "absent" when the call succeeds with an empty
  // optional, and "ok" when it holds a directory.
  std::string existing() const {
    auto opened = open_existing_workspaces(control_path(), control());
    if (!opened) return coded(opened);
    return opened->has_value() ? "ok" : "absent";
  }
  std::string made() const { return coded(open_or_create_workspaces(control_path(), control())); }

  quorl::test::TempDir dir_;
};

TEST_F(WorkspaceDirectories, MissingWorkspacesIsNotFoundNothingOrMade) {
  // The two calls that must not create anything run before `made()`, and the directory is checked
  // to be still missing after them.
  EXPECT_EQ(named(), "WORKSPACE_NOT_FOUND: Workspace " + some_workspace().to_string() + " does not exist");
  EXPECT_EQ(existing(), "absent");
  EXPECT_FALSE(std::filesystem::exists(workspaces_path()));

  // Clears the counts so that the numbers below belong to the one `made()` call.
  fault::reset_counts();
  EXPECT_EQ(made(), "ok");
  EXPECT_EQ(quorl::test::mode_of(workspaces_path()), 0700);
  // The new directory, then the control directory holding its name.
  EXPECT_EQ(fault::calls(fault::Op::CreateDir), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 2u);

  fault::reset_counts();
  EXPECT_EQ(made(), "ok");
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u) << "an existing directory is only opened";
  EXPECT_EQ(named(), "ok");
  EXPECT_EQ(existing(), "ok");
}

TEST_F(WorkspaceDirectories, OnlyThePermissionBitsMustBe0700) {
  make_dir(workspaces_path(), 0700);
  const std::string refused = "INVALID_WORKSPACE: invalid Workspace state: " + workspaces_path() +
                              " must be a mode 0700 directory";
  struct Row {
    mode_t mode;
    std::string answer;
  } rows[] = {
      {0700, "ok"}, {02700, "ok"}, {01700, "ok"}, {04700, "ok"},
      {0750, refused}, {0701, refused}, {0500, refused}, {0777, refused},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(::chmod(workspaces_path().c_str(), r.mode), 0);
    EXPECT_EQ(named(), r.answer) << std::oct << r.mode;
    EXPECT_EQ(existing(), r.answer) << std::oct << r.mode;
    EXPECT_EQ(made(), r.answer) << std::oct << r.mode;
  }
  // The refusal of a command about one Workspace carries its ID.
  auto opened = open_workspaces(control_path(), control(), some_workspace());
  // The directory still has mode 0777 from the table's last row, so this open must fail before
  // `error()` can be read.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().variant(), error::Variant::InvalidWorkspace);
}

TEST_F(WorkspaceDirectories, LinksAndFilesInPlaceOfWorkspacesAreRefusedAtTheOpen) {
  const std::string elsewhere = control_path() + "/elsewhere";
  // The link's target is a proper 0700 directory, and the plain file below has mode 0700 too, so
  // the mode cannot be what causes the refusal.
  make_dir(elsewhere, 0700);
  const std::string prefix = "INVALID_WORKSPACE: invalid Workspace state: cannot open " + workspaces_path() +
                             " without following links or crossing mounts: ";
  for (bool link : {true, false}) {
    // Removes nothing on the first pass. On the second it removes the link itself and leaves
    // `elsewhere` in place.
    std::filesystem::remove(workspaces_path());
    if (link) {
      ASSERT_EQ(::symlink("elsewhere", workspaces_path().c_str()), 0);
    } else {
      quorl::test::write_file(workspaces_path(), "", 0700);
    }
    // Only the prefix is compared, because the system's reason at the end differs between a link
    // and a plain file.
    for (const std::string& answer : {named(), existing(), made()}) EXPECT_TRUE(answer.starts_with(prefix)) << answer;
  }
  EXPECT_EQ(quorl::test::names_in(elsewhere), std::vector<std::string>{}) << "nothing was made through the link";
}

TEST_F(WorkspaceDirectories, WorkspacesOnAnotherMountIsRefused) {
  make_dir(workspaces_path(), 0700);
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    // The new mount hides the directory made above, so the mode is set again on the mount's own
    // root; otherwise the mode might be the reason for a refusal.
    quorl::test::mount_tmpfs(workspaces_path());
    ::chmod(workspaces_path().c_str(), 0700);
    // The answers are returned as one string and compared outside the namespace. An empty result
    // means that no namespace could be made, and the test is skipped.
    return named() + "\n" + existing() + "\n" + made();
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  const std::string refusal = "INVALID_WORKSPACE: invalid Workspace state: cannot open " + workspaces_path() +
                              " without following links or crossing mounts: Invalid cross-device link (os error 18)";
  EXPECT_EQ(*text, refusal + "\n" + refusal + "\n" + refusal);
}

TEST_F(WorkspaceDirectories, NamedIdentityCatchesADirectoryReplacedAfterItsOpen) {
  make_dir(workspaces_path(), 0700);
  const unix_fs::DirFd opened = unix_fs::DirFd::open_ambient(workspaces_path()).value();
  EXPECT_EQ(outcome(require_named_directory_identity(control(), "workspaces", opened, std::nullopt, workspaces_path())),
            "ok");
  // `opened` still refers to the moved directory, while the name now leads to a new one. Both have
  // mode 0700, so only the directory's identity tells them apart.
  std::filesystem::rename(workspaces_path(), control_path() + "/moved");
  make_dir(workspaces_path(), 0700);
  EXPECT_EQ(coded(require_named_directory_identity(control(), "workspaces", opened, std::nullopt, workspaces_path())),
            "SOURCE_CHANGED: source changed while it was being captured: " + workspaces_path());
  // With the name gone there is nothing to compare with, so the answer is an invalid Workspace and
  // not a changed source.
  std::filesystem::remove(workspaces_path());
  EXPECT_TRUE(coded(require_named_directory_identity(control(), "workspaces", opened, some_workspace(),
                                                     workspaces_path()))
                  .starts_with("INVALID_WORKSPACE: invalid Workspace state: cannot verify managed directory " +
                               workspaces_path() + ": No such file or directory"));
}

TEST_F(WorkspaceDirectories, TemporaryDirectoryIsOpenedWithoutFollowingALink) {
  // The link leads to a usable directory, so the refusal can come only from the link.
  make_dir(control_path() + "/real-tmp", 0700);
  ASSERT_EQ(::symlink("real-tmp", (control_path() + "/tmp").c_str()), 0);
  EXPECT_TRUE(coded(open_temporary(control_path(), control()))
                  .starts_with("INVALID_WORKSPACE: invalid Workspace state: cannot open repository temporary directory " +
                               control_path() + "/tmp without following links or crossing mounts: "));
  std::filesystem::remove(control_path() + "/tmp");
  make_dir(control_path() + "/tmp", 0755);
  EXPECT_EQ(coded(open_temporary(control_path(), control())), "ok") << "no mode is required of tmp";
}

TEST_F(WorkspaceDirectories, ProbeAnswersForAnyEntryAndReportsOtherFailuresAtTheContainer) {
  const std::string dir = control_path();
  quorl::test::write_file(dir + "/file", "x");
  make_dir(dir + "/directory", 0700);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  struct Row {
    std::string name;
    // The dangling link counts as present: the probe asks about the entry itself, not about what
    // it points to.
    std::string answer;
  } rows[] = {{"missing", "no"}, {"file", "yes"}, {"directory", "yes"}, {"dangling", "yes"}};
  for (const Row& r : rows) {
    auto found = entry_exists(control(), r.name, control_path(), some_workspace());
    // `found` says whether the probe worked and `*found` whether the entry exists; a missing entry
    // is a successful "no".
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found ? "yes" : "no", r.answer) << r.name;
  }
  // Declared before the fault is armed, so its destructor clears the fault however the test ends
  // and later tests do not meet it.
  fault::DisarmOnExit disarm;
  // Fails the first lstat with EACCES. `file` exists, so an answer of "no" would hide the failure.
  // The message gives the path built from the control directory and the Workspace ID, not the name
  // that was probed.
  fault::arm_reads({.steps = fault::read_steps({fault::ReadStep::Lstat}), .nth = 1, .error = EACCES});
  EXPECT_EQ(coded(entry_exists(control(), "file", control_path(), some_workspace())),
            "IO_ERROR: I/O failure while attempting to inspect Workspace lifecycle entry " + control_path() +
                "/workspaces/" + some_workspace().to_string() + ": Permission denied (os error 13)");
}

}  // namespace directories_test
}  // namespace
}  // namespace quorl::workspace
