// The capture of the repository root beside a sync. A real sync, stopped or
// cut off at every write step, leaves its operation in each of its pending
// states; in every one of them a root capture and an attach are refused
// with the recovery they wait for, and write nothing, while a key that
// already captured answers what it recorded; once the operation is
// recovered, the refused key captures the root the sync went to. A capture
// and a sync in two processes never meet halfway: whichever comes second
// waits for the first to end.
#include "working_copy/root_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "object/object.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/flock_wait.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/attach_lab.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace root_capture_test {

namespace fault = unix_fs::fault;
namespace fs = std::filesystem;
using fault::DisarmOnExit;
using quorl::test::coded;
using quorl::test::read_file;
using test::describe;
using test::SyncLab;

Result<checkpoint::KeyedCaptureOutcome> capture(const SyncLab& l, std::string_view key) {
  return capture_root_checkpoint_keyed(l.repo(), std::nullopt, key);
}

// The outcome in one line: the Checkpoint, its root Tree and whether the
// receipt answered it.
std::string describe(const checkpoint::KeyedCaptureOutcome& o) {
  return "captured " + o.outcome.checkpoint_id.to_string() + " tree " + o.outcome.root_tree_id.to_string() +
         " operation " + o.operation_id.to_string() + (o.replayed ? " replayed" : " fresh");
}
std::string describe(const Result<checkpoint::KeyedCaptureOutcome>& r) { return r ? describe(*r) : coded(r); }

// The line of a capture under `key` whose root is `checkpoint`'s.
std::string captured(const SyncLab& l, std::string_view key, const id::ObjectId& checkpoint, bool replayed) {
  const id::ObjectId tree = checkpoint::inspect_checkpoint(l.repo(), checkpoint).value().root_tree_id;
  const auto operation = local_operation::LocalOperationId::for_key(key).value();
  return "captured " + object::Checkpoint::make(tree, {}).value().id().to_string() + " tree " +
         tree.to_string() + " operation " + operation.to_string() + (replayed ? " replayed" : " fresh");
}

const std::string kRefused =
    "WORKING_COPY_RECOVERY_REQUIRED: " + error::Error::working_copy_recovery_required().message();

// Where a stopped sync left its operation, read from the disk: the states
// of a published sync in the order it passes them, or "nothing pending".
std::string pending_state(const SyncLab& l) {
  std::optional<std::string> operation;
  bool final_cleanup = false;
  for (const std::string& name : l.working_copy_names()) {
    if (name.starts_with(kSyncCleanupFinalPrefix))
      final_cleanup = true;
    else if (name == kSyncActiveName || name.starts_with(kSyncCleanupPrefix))
      operation = name;
  }
  if (final_cleanup) return "its final cleanup journal";
  if (!operation) return "nothing pending";
  if (*operation != kSyncActiveName) return "retired, not cleaned up";
  if (read_file(l.s.record_path()) == l.main.second_record().encode()) return "the record exchanged, not retired";
  const std::string directory = l.tmp_path() + "/" + *operation;
  const std::vector<std::string> tomb = quorl::test::names_in(directory + "/tomb");
  const std::vector<std::string> staged = quorl::test::names_in(directory + "/stage");
  if (tomb.empty()) return "published, nothing moved";
  for (const std::string& name : tomb)
    if (std::find(staged.begin(), staged.end(), name) != staged.end())
      return "an entry in its tomb, the staged one not in its place";
  return "every entry moved, the record not exchanged";
}

// Each crash mode of the sync.
class WorkingCopyRootCaptureBesideSync : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(WorkingCopyRootCaptureBesideSync, APendingSyncRefusesRootCaptureAndAttachUntilItIsRecovered) {
  DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  // A key that captured the root before any sync: its answer is recorded.
  const std::string done = describe(capture(l, "done"));
  ASSERT_EQ(done, captured(l, "done", l.main.first_result, false));
  fault::reset_counts();
  ASSERT_EQ(describe(l.sync("k")), l.synced("k", l.main.first_record(), false));
  const std::uint64_t steps = fault::calls(fault::Op::Any);

  std::map<std::string, int> reached;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE("sync crashed before step " + std::to_string(n));
    l.reattach();
    ASSERT_EQ(fault::run_crashed_at(crash, {l.repo().root}, fault::Op::Any, n, [&] { (void)l.sync("k"); }),
              fault::end_at(n, steps));
    const std::string state = pending_state(l);
    ++reached[state];
    const std::string key = "root-" + std::to_string(n);
    if (state == "nothing pending") {
      // Not begun, or finished: the root is one Checkpoint or the other.
      const std::string root = quorl::test::root_state(l.repo().root);
      ASSERT_TRUE(root == l.before_state || root == l.after_state) << root;
      EXPECT_EQ(describe(capture(l, key)),
                captured(l, key, root == l.after_state ? l.main.second_result : l.main.first_result, false));
      continue;
    }
    SCOPED_TRACE(state);
    const std::string left = test::state_without_objects(l.repo());
    EXPECT_EQ(describe(capture(l, key)), kRefused);
    EXPECT_EQ(describe(attach_working_copy_keyed(l.repo(), l.main.alice, "attach-" + key, l.main.second_result,
                                                 std::nullopt)),
              kRefused);
    EXPECT_EQ(test::state_without_objects(l.repo()), left);
    EXPECT_EQ(describe(capture(l, "done")), captured(l, "done", l.main.first_result, true));

    EXPECT_EQ(coded(recover_working_copy_operation(l.repo(), l.operation("k"))), "ok");
    EXPECT_EQ(describe(capture(l, key)), captured(l, key, l.main.second_result, false));
  }
  for (const char* state :
       {"published, nothing moved", "an entry in its tomb, the staged one not in its place",
        "every entry moved, the record not exchanged", "the record exchanged, not retired", "retired, not cleaned up",
        "its final cleanup journal", "nothing pending"}) {
    EXPECT_GT(reached[state], 0) << state;
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyRootCaptureBesideSync,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// A sync held right after it moved `a.txt` into its tomb, the root half
// switched and the exclusive lock held: a capture started then waits for
// the lock, and captures the root the sync leaves once it ends.
TEST(WorkingCopyRootCaptureRace, ACaptureWaitsForASyncMovingTheRoot) {
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  const std::string moved = l.root("a.txt");
  quorl::test::HeldChild sync({{fault::ReadStep::Lstat, [&](std::string_view) { return !fs::exists(moved); }}},
                              [&] { return describe(l.sync("k")); });
  ASSERT_TRUE(sync.wait_held());
  ASSERT_FALSE(fs::exists(moved));
  ASSERT_TRUE(fs::exists(l.tomb("a.txt")));
  quorl::test::HeldChild capturing({}, [&] { return describe(capture(l, "root")); });
  EXPECT_TRUE(quorl::test::waits_in_flock(capturing.pid(), [&] { return capturing.answered(); }));
  sync.release();
  EXPECT_EQ(sync.finish(), l.synced("k", l.main.first_record(), false));
  EXPECT_EQ(capturing.finish(), captured(l, "root", l.main.second_result, false));
}

// A capture held in the middle of reading the root, with the shared lock:
// a sync started then waits for it, and moves nothing until the capture,
// of the root as it was, has its answer.
TEST(WorkingCopyRootCaptureRace, ASyncWaitsForACaptureReadingTheRoot) {
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  quorl::test::HeldChild capturing({{fault::ReadStep::OpenRegular, quorl::test::named("a.txt")}},
                                   [&] { return describe(capture(l, "root")); });
  ASSERT_TRUE(capturing.wait_held());
  quorl::test::HeldChild sync({}, [&] { return describe(l.sync("k")); });
  EXPECT_TRUE(quorl::test::waits_in_flock(sync.pid(), [&] { return sync.answered(); }));
  EXPECT_EQ(quorl::test::root_state(l.repo().root), l.before_state);
  capturing.release();
  EXPECT_EQ(capturing.finish(), captured(l, "root", l.main.first_result, false));
  EXPECT_EQ(sync.finish(), l.synced("k", l.main.first_record(), false));
  EXPECT_EQ(quorl::test::root_state(l.repo().root), l.after_state);
}

}  // namespace root_capture_test
}  // namespace
}  // namespace quorl::working_copy
