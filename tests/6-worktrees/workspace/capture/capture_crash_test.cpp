// An interrupted capture: a forked child is stopped before each write step
// in turn (objects, the Event, the record rewrite), or cut off with what no
// sync covered undone. Afterwards history loads, the Workspace loads, the
// user's files are untouched, and the retry with the same key reaches the
// uninterrupted answer: the same Checkpoint on the same parent, recorded
// once, the record naming it, exactly what was acknowledged when the child
// answered before it ended, and nothing left in `tmp`; also where the
// capture finds the parent's objects stored and leaves their shards
// unflushed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/capture/capture_lab.hpp"

namespace quorl::workspace {
namespace {
namespace capture_crash_test {

namespace fault = unix_fs::fault;
using test::CaptureLab;
using test::kCaptured;

constexpr const char* kKey = "capture-key";

// A Workspace whose root was edited: a new file the policy tracks, in a
// directory, and "f" changed, or kept as the parent has it (its Blob is
// then found stored, of the parent's graph, and its shard left unflushed
// where the objects go through one batch).
void add_file(CaptureLab& l) {
  const capture_policy::CapturePolicy tracked = capture_policy::CapturePolicy::make({"d", "d/g", "f"}, {}).value();
  l.set_policy(kCaptured, tracked);
  quorl::test::make_dir(l.root() + "/d");
  l.put("d/g", "new file");
}

void edit(CaptureLab& l) {
  add_file(l);
  l.put("f", "edited");
}

struct Edit {
  const char* what;
  void (*apply)(CaptureLab&);
  fault::FilesystemSync filesystem;
};
const Edit kEdits[] = {
    {"f edited", edit, fault::FilesystemSync::Detect},
    {"f kept, through one batch", add_file, fault::FilesystemSync::Reliable},
};

std::string answer_of(const Result<WorkspaceCaptureResult>& r) {
  return r ? r->capture_event_id.to_string() + " " + r->outcome.checkpoint_id.to_string() : std::string();
}

class WorkspaceCaptureCrash : public ::testing::TestWithParam<fault::Crash> {};

void sweep(fault::Crash crash, void (*edit)(CaptureLab&));

TEST_P(WorkspaceCaptureCrash, TheRetryReachesTheUninterruptedAnswer) {
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.what);
    const fault::ScopedFilesystemSync filesystem(e.filesystem);
    sweep(GetParam(), e.apply);
  }
}

void sweep(fault::Crash crash, void (*edit)(CaptureLab&)) {
  fault::DisarmOnExit disarm;
  WorkspaceCaptureResult reference;
  std::uint64_t steps = 0;
  {
    CaptureLab l;
    edit(l);
    fault::reset_counts();
    reference = l.take(kKey).value();
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GT(steps, 5u);
  int replayed = 0;
  int captured_again = 0;
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the capture never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " (about " +
                 std::to_string(steps) + " steps)");
    CaptureLab l;
    edit(l);
    const std::string files = quorl::test::tree_state(l.root());
    const auto [end, acknowledged] = fault::run_crashed_call(crash, {l.repo().root}, fault::Op::Any, n,
                                                             [&] { return answer_of(l.take(kKey)); });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
    EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);

    EXPECT_EQ(quorl::test::tree_state(l.root()), files);
    {
      const ledger::HistoryLock held = l.lock();
      auto history = ledger::locked_history_snapshot(l.repo());
      ASSERT_TRUE(history) << history.error().message();
    }
    auto loaded = l.load(kCaptured);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const bool recorded = !l.captures().empty();

    auto retried = l.take(kKey);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->replayed, recorded);
    EXPECT_EQ(retried->outcome.checkpoint_id, reference.outcome.checkpoint_id);
    EXPECT_EQ(retried->outcome.root_tree_id, reference.outcome.root_tree_id);
    EXPECT_EQ(retried->outcome.parent, reference.outcome.parent);
    EXPECT_EQ(retried->outcome.stats.regular_files, reference.outcome.stats.regular_files);
    EXPECT_EQ(retried->outcome.stats.directories, reference.outcome.stats.directories);
    EXPECT_EQ(retried->outcome.stats.file_bytes, reference.outcome.stats.file_bytes);
    if (!acknowledged.empty()) {
      EXPECT_EQ(answer_of(retried), acknowledged);
    }
    EXPECT_EQ(l.captures().size(), 1u);
    EXPECT_EQ(l.stored_record().last_checkpoint, reference.outcome.checkpoint_id);
    EXPECT_EQ(quorl::test::tree_state(l.root()), files);
    EXPECT_EQ(quorl::test::control_tmp_entries(l.repo().root), std::vector<std::string>{});
    (recorded ? replayed : captured_again)++;
    if (end == fault::ChildEnd::Completed) break;
  }
  // Both sides of the Event were met.
  EXPECT_GT(replayed, 0);
  EXPECT_GT(captured_again, 0);
}

// A write step that fails instead: the capture reports the failure, never
// success, and the retry with the same key reaches the uninterrupted answer.
// A step whose failure costs only time (a derived file) may fail without
// failing the capture, which has then recorded exactly its answer; where
// such steps fall among the others may vary from run to run.
TEST(WorkspaceCaptureFailedStep, TheRetryReachesTheUninterruptedAnswer) {
  WorkspaceCaptureResult reference;
  std::uint64_t steps = 0;
  {
    CaptureLab l;
    edit(l);
    fault::reset_counts();
    reference = l.take(kKey).value();
    steps = fault::calls(fault::Op::Any);
  }
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the capture never completed";
    SCOPED_TRACE("failed step " + std::to_string(n) + " (about " + std::to_string(steps) + " steps)");
    CaptureLab l;
    edit(l);
    const std::string files = quorl::test::tree_state(l.root());
    Result<WorkspaceCaptureResult> failed = fail(error::Error::invalid_argument("not called"));
    bool reached = false;
    {
      fault::DisarmOnExit disarm;
      fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
      failed = l.take(kKey);
      reached = fault::calls(fault::Op::Any) >= n;
    }
    if (!reached) {  // this run took fewer than n steps
      ASSERT_TRUE(failed) << failed.error().message();
      break;
    }
    if (failed) {
      EXPECT_EQ(failed->outcome.checkpoint_id, reference.outcome.checkpoint_id);
      EXPECT_EQ(l.captures().size(), 1u);
    } else {
      EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
    }
    EXPECT_EQ(quorl::test::tree_state(l.root()), files);
    auto retried = l.take(kKey);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->outcome.checkpoint_id, reference.outcome.checkpoint_id);
    EXPECT_EQ(retried->outcome.parent, reference.outcome.parent);
    EXPECT_EQ(l.captures().size(), 1u);
    EXPECT_EQ(l.stored_record().last_checkpoint, reference.outcome.checkpoint_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceCaptureCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace capture_crash_test
}  // namespace
}  // namespace quorl::workspace
