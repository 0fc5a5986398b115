// Legacy removal residue in `tmp`: every shape of one Workspace's lifecycle
// entries with what the probe and the rollback make of it, the bulk rollback
// over well and badly formed names, and a rollback stopped or cut off at
// every write step, then finished by the next call.
#include "workspace/container/legacy_residue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {
namespace {
namespace legacy_residue_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using test::ContainerLab;
using test::workspace_of;

const WorkspaceId kW = workspace_of(0x5e);

// Adds the two residue names in `tmp` to the container lab and wraps the calls under test, which
// receive freshly opened directory handles each time.
struct Lab : ContainerLab {
  unix_fs::DirFd tmp() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }
  std::string pending_path(const WorkspaceId& id) const { return tmp_path() + "/" + pending_name(id); }
  std::string deleting_path(const WorkspaceId& id) const { return tmp_path() + "/" + deleting_name(id); }
  // A container moved out of `workspaces` under `path`, marked by a file
  // named after it so that its arrival elsewhere can be told.
  void moved_container(const std::string& path, const std::string& mark) const {
    // Mode 0700 is set here so that the rollback can later be shown to have kept it; the `mark`
    // text tells which directory arrived.
    quorl::test::make_dir(path, 0700);
    quorl::test::write_file(path + "/mark", mark, 0600);
  }
  bool exists(const std::string& path) const {
    struct stat st {};
    // lstat does not follow links, so a link counts as present even when its target is gone.
    return ::lstat(path.c_str(), &st) == 0;
  }
  Result<bool> probe(const WorkspaceId& id) const {
    return workspace_removal_pending(control_path(), workspaces(), tmp(), id);
  }
  Result<bool> restore(const WorkspaceId& id) const { return restore_pending(control_path(), workspaces(), tmp(), id); }
  Result<void> restore_all() const { return restore_all_pending(control_path(), workspaces(), tmp()); }
};

// The probe and the rollback share this text: both refuse as soon as two of the three entries
// exist, because neither can tell which one is the Workspace.
const std::string kMultiple =
    "INVALID_WORKSPACE: invalid Workspace state: multiple lifecycle entries exist for one Workspace ID";

// `pending` is text because the kind of entry matters, not just its presence. `probed` and
// `restored` hold the expected outcome texts; the boolean results are derived from `pending` in
// the loop.
struct Shape {
  const char* name;
  bool container;
  const char* pending;  // "", "dir", "file" or "link"
  bool deleting;
  std::string probed;
  std::string restored;
  // After the rollback: container, pending, deleting present.
  bool container_after, pending_after, deleting_after;
};

TEST(LegacyRemovalResidue, EachShapeOfOneWorkspaceProbesAndRollsBackAsWritten) {
  const std::string not_dir = "INVALID_WORKSPACE: invalid Workspace state: pending removal entry is not a no-follow directory: ";
  // Only a lone pending directory is moved back. A lone deleting entry is left where it is and
  // counts as success, and in the refused rows the presence flags after the call equal those
  // before it.
  const std::vector<Shape> shapes = {
      {"nothing", false, "", false, "ok", "ok", false, false, false},
      {"container only", true, "", false, "ok", "ok", true, false, false},
      {"pending only", false, "dir", false, "ok", "ok", true, false, false},
      {"deleting only", false, "", true, "ok", "ok", false, false, true},
      {"container and pending", true, "dir", false, kMultiple, kMultiple, true, true, false},
      {"container and deleting", true, "", true, kMultiple, kMultiple, true, false, true},
      {"pending and deleting", false, "dir", true, kMultiple, kMultiple, false, true, true},
      {"all three", true, "dir", true, kMultiple, kMultiple, true, true, true},
      {"pending is a file", false, "file", false, "ok", not_dir, false, true, false},
      {"pending is a link to a directory", false, "link", false, "ok", not_dir, false, true, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Lab s;
    if (shape.container) s.write_container(s.record(kW));
    const std::string pending = s.pending_path(kW);
    if (std::string_view(shape.pending) == "dir") s.moved_container(pending, "pending");
    if (std::string_view(shape.pending) == "file") quorl::test::write_file(pending, "x", 0600);
    if (std::string_view(shape.pending) == "link") {
      // The link leads to a real directory, so a check that followed it would find nothing wrong
      // and would move the link into `workspaces`.
      s.moved_container(s.tmp_path() + "/elsewhere", "elsewhere");
      ASSERT_EQ(::symlink("elsewhere", pending.c_str()), 0);
    }
    if (shape.deleting) s.moved_container(s.deleting_path(kW), "deleting");

    auto probed = s.probe(kW);
    EXPECT_EQ(coded(probed), shape.probed);
    if (probed) {
      // The probe answers true for a file or a link as well: it reports that the pending name
      // exists and leaves judging its type to the rollback.
      EXPECT_EQ(*probed, std::string_view(shape.pending) != "");
    }
    auto restored = s.restore(kW);
    const std::string got = coded(restored);
    // Here the message goes on with a cause after the colon, so only its start is compared.
    if (shape.restored == not_dir) {
      EXPECT_TRUE(got.starts_with(not_dir)) << got;
    } else {
      EXPECT_EQ(got, shape.restored);
    }
    if (restored) {
      // True means that a directory was really moved back. "nothing", "container only" and
      // "deleting only" succeed with false.
      EXPECT_EQ(*restored, std::string_view(shape.pending) == "dir");
    }
    EXPECT_EQ(s.exists(s.container_path(kW)), shape.container_after);
    EXPECT_EQ(s.exists(pending), shape.pending_after);
    EXPECT_EQ(s.exists(s.deleting_path(kW)), shape.deleting_after);
    if (std::string_view(shape.pending) == "dir" && !shape.pending_after) {
      // The very directory came back, its content with it, at its mode.
      EXPECT_EQ(quorl::test::read_file(s.container_path(kW) + "/mark"), "pending");
      EXPECT_EQ(quorl::test::mode_of(s.container_path(kW)) & 07777, 0700);
      EXPECT_EQ(coded(s.probe(kW)), "ok");
      EXPECT_FALSE(s.probe(kW).value());
      EXPECT_FALSE(s.restore(kW).value()) << "a second rollback finds nothing to do";
    }
  }
}

// Two good pending entries, one deleting entry and six malformed names lie side by side. The entry
// for `c` is made before the one for `a`, so creation order differs from ID order.
TEST(LegacyRemovalResidue, BulkRollbackTakesWellFormedPendingNamesInIdOrderAndIgnoresTheRest) {
  Lab s;
  const WorkspaceId a = workspace_of(0x01), b = workspace_of(0x02), c = workspace_of(0x03);
  s.moved_container(s.pending_path(c), "c");
  s.moved_container(s.pending_path(a), "a");
  s.moved_container(s.deleting_path(b), "b");
  // A well-formed suffix is 32 lowercase hex digits. The row with "\xff" puts one bad byte before
  // 31 digits, which makes 32 bytes again, so a check of length alone would let it through.
  const std::string hex32(32, 'a');
  const std::vector<std::string> ignored = {
      std::string(kLegacyPendingPrefix) + hex32.substr(1),          // 31 digits
      std::string(kLegacyPendingPrefix) + hex32 + "a",              // 33 digits
      std::string(kLegacyPendingPrefix) + std::string(32, 'A'),     // upper case
      std::string(kLegacyPendingPrefix) + "\xff" + hex32.substr(1),  // not UTF-8
      std::string(kLegacyPendingPrefix),                            // no suffix
      ".remove-pendingX" + hex32,
  };
  // Each malformed name belongs to a directory just like the good ones, so the name is the only
  // reason to pass it over.
  for (const std::string& name : ignored) s.moved_container(s.tmp_path() + "/" + name, name);
  // Captured in full because the later comparison must show that the deleting entry kept its
  // contents, not merely its name.
  const std::string before_b = quorl::test::tree_state(s.deleting_path(b));

  ASSERT_EQ(coded(s.restore_all()), "ok");
  EXPECT_EQ(quorl::test::read_file(s.container_path(a) + "/mark"), "a");
  EXPECT_EQ(quorl::test::read_file(s.container_path(c) + "/mark"), "c");
  EXPECT_FALSE(s.exists(s.container_path(b)));
  EXPECT_EQ(quorl::test::tree_state(s.deleting_path(b)), before_b) << "a deleting entry is never touched";
  for (const std::string& name : ignored) EXPECT_TRUE(s.exists(s.tmp_path() + "/" + name)) << name;
  // The malformed names and the deleting entry are still there, and they must not turn a repeated
  // call into a failure.
  EXPECT_EQ(coded(s.restore_all()), "ok") << "nothing left to roll back";
}

// IDs are handled in ascending order: `a` is moved back, `b` is refused because its container
// exists, and `c` is not reached. The first rollback is not undone, so a caller must expect
// partial progress after an error.
TEST(LegacyRemovalResidue, BulkRollbackStopsAtTheFirstFailureInIdOrderKeepingEarlierRollbacks) {
  Lab s;
  const WorkspaceId a = workspace_of(0x01), b = workspace_of(0x02), c = workspace_of(0x03);
  s.moved_container(s.pending_path(a), "a");
  s.moved_container(s.pending_path(b), "b");
  s.write_container(s.record(b));  // b has its container too: two lifecycle entries
  s.moved_container(s.pending_path(c), "c");

  auto result = s.restore_all();
  ASSERT_FALSE(result);
  EXPECT_EQ(coded(result), kMultiple);
  ASSERT_TRUE(result.error().message().find("multiple") != std::string::npos);
  EXPECT_TRUE(s.exists(s.container_path(a))) << "the rollback before the failure stays done";
  EXPECT_FALSE(s.exists(s.pending_path(a)));
  EXPECT_TRUE(s.exists(s.pending_path(c))) << "nothing after the failure is tried";
  EXPECT_FALSE(s.exists(s.container_path(c)));
}

TEST(LegacyRemovalResidue, EachWriteStepOfARollbackFailedOnceNamesItsActionAndTheNextCallFinishes) {
  fault::DisarmOnExit disarm;
  struct Row {
    // Position among all write operations of one rollback, counted from 1 whatever their kind,
    // which is why the fault is armed with `Op::Any`.
    std::uint64_t step;
    std::string action;
    std::string path;  // below the control directory
    // Whether the rename had already happened when the step failed. A failed sync reports an
    // error, yet the container is back under its own name.
    bool moved;
  };
  // The destination directory is synced before `tmp`. The new name is thus made durable before the
  // removal of the old one, so a power cut in between cannot lose both.
  const std::vector<Row> rows = {
      {1, "restore pending Workspace removal", "/tmp/" + pending_name(kW), false},
      {2, "sync restored Workspace", "/workspaces", true},
      {3, "sync temporary directory after Workspace restoration", "/tmp", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    Lab s;
    s.moved_container(s.pending_path(kW), "w");
    fault::arm({.op = fault::Op::Any, .nth = row.step, .action = fault::Action::Fail, .error = EIO});
    auto failed = s.restore(kW);
    fault::disarm();
    EXPECT_EQ(coded(failed), "IO_ERROR: I/O failure while attempting to " + row.action + " " + s.control_path() +
                                 row.path + ": " + std::string(::strerror(EIO)) + " (os error 5)");
    EXPECT_EQ(s.exists(s.container_path(kW)), row.moved);
    EXPECT_EQ(s.exists(s.pending_path(kW)), !row.moved);
    // After the first row this call does the move itself. After the other two it finds no pending
    // entry left and still has to answer "ok".
    ASSERT_EQ(coded(s.restore(kW)), "ok");
    EXPECT_EQ(quorl::test::read_file(s.container_path(kW) + "/mark"), "w");
  }
}

TEST(LegacyRemovalResidue, ADirectoryOtherThanTheOneOpenedUnderTheContainerNameIsRefused) {
  Lab s;
  s.moved_container(s.pending_path(kW), "w");
  const std::string container = kW.to_string();
  bool swapped = false;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (step != fault::ReadStep::Lstat || name != container || swapped) return;
    // The container name is first looked up while the Workspace is still pending. Swapping then
    // would fail for lack of anything to move, so the observer waits until the rename has put a
    // directory there.
    if (!s.exists(s.container_path(kW))) return;  // the residue probe, before the rename
    swapped = true;
    ASSERT_EQ(::rename(s.container_path(kW).c_str(), (s.tmp_path() + "/aside").c_str()), 0);
    // The impostor is made like the original, a 0700 directory with a `mark` file, so only its
    // identity can give it away.
    s.moved_container(s.container_path(kW), "other");
  });
  auto result = s.restore(kW);
  fault::observe_reads({});
  EXPECT_TRUE(swapped);
  EXPECT_EQ(coded(result), "SOURCE_CHANGED: source changed while it was being captured: " + s.container_path(kW));
}

class LegacyRollbackCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(LegacyRollbackCrash, EveryInterruptionLeavesOneEntryAndTheNextCallFinishes) {
  fault::DisarmOnExit disarm;
  // An uninterrupted run supplies the number of steps, so the loop below follows the code when a
  // write step is added.
  std::uint64_t steps = 0;
  {
    Lab s;
    s.moved_container(s.pending_path(kW), "w");
    fault::reset_counts();
    ASSERT_EQ(coded(s.restore(kW)), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 3u);  // the rename and the two syncs
  // The range depends on the kind of crash and can go past the last step, in which case the call
  // has completed before the crash.
  for (std::uint64_t n = 1; n <= fault::crash_points(GetParam(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    Lab s;
    s.moved_container(s.pending_path(kW), "w");
    // The result is dropped because a caller cut off here would not see it either; what counts is
    // the state left on disk.
    auto end = fault::run_crashed_at(GetParam(), {s.repo().root}, fault::Op::Any, n, [&] { (void)s.restore(kW); });
    ASSERT_EQ(end, fault::end_at(n, steps));
    const bool moved = s.exists(s.container_path(kW));
    // Exactly one name must exist. Both would block later calls with the multiple-entries error,
    // and neither would mean the Workspace is lost.
    EXPECT_NE(moved, s.exists(s.pending_path(kW))) << "exactly one of the two names";
    if (n > steps) {
      EXPECT_TRUE(moved) << "acknowledged, then lost";
    }
    // Recovery goes through the bulk call and has to end in the same state whether the move had
    // happened or not.
    ASSERT_EQ(coded(s.restore_all()), "ok");
    EXPECT_EQ(quorl::test::read_file(s.container_path(kW) + "/mark"), "w");
    EXPECT_FALSE(s.exists(s.pending_path(kW)));
  }
}

// The crash kind becomes part of the test's name, so `to_string` must yield only characters that
// GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Crashes, LegacyRollbackCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace legacy_residue_test
}  // namespace
}  // namespace quorl::workspace
