// A sync stopped before each write step of its beginning and of the road
// after it, as a process stop leaves it and as a power cut leaves it: before
// the publication is durable only preparations are left and the root and
// the record are as they were; after it the operation is there and the next
// run finishes it. Either way the status answers and the retry reaches the
// uninterrupted outcome; at rest (nothing pending) the root is the before
// or the after Checkpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync_begin.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_begin_crash_test {

namespace fault = unix_fs::fault;
using quorl::test::names_in;
using quorl::test::read_file;
using test::SyncLab;

// Begins the lab's sync as the entry point does, under the exclusive lock.
std::string begin(SyncLab& l) {
  auto lock = ledger::lock_repository_control_with(l.repo(), true);
  if (!lock) return quorl::test::coded(lock);
  auto record = load_record(l.s.control_path(), l.control());
  if (!record || !*record) return "no record";
  auto mounts = scan_foreign_mounts(l.repo());
  if (!mounts) return quorl::test::coded(mounts);
  return quorl::test::coded(begin_sync_operation(l.repo(), *lock, **record, l.main.first_record(),
                                                 l.main.second_record(), mounts->mounts, mounts->paths,
                                                 l.receipt().identity));
}

// The whole sync: begin, then the road of what it published.
std::string sync(SyncLab& l) {
  const std::string begun = begin(l);
  return begun == "ok" ? l.road() : begun;
}

// Whatever the working copy has in `tmp` but preparations.
std::vector<std::string> operation_names(const SyncLab& l) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(l.tmp_path()))
    if (name.starts_with("working-copy-") && !name.starts_with(kSyncPreparePrefix) &&
        !name.starts_with(kExchangeProbePrefix))
      names.push_back(name);
  return names;
}

class WorkingCopySyncBeginCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(WorkingCopySyncBeginCrash, EveryStepLeavesBeforeOrAfterAndTheRetryFinishes) {
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  fault::reset_counts();
  ASSERT_EQ(begin(l), "ok");
  const std::uint64_t begin_steps = fault::calls(fault::Op::Any);
  ASSERT_EQ(l.road(), "ok");
  const std::uint64_t total = fault::calls(fault::Op::Any);
  const std::string after = test::root_state(l.repo().root);
  ASSERT_EQ(after, l.after_state);

  for (std::uint64_t n = 1; n <= fault::crash_points(crash, total); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    l.reattach();
    auto end = fault::run_crashed_at(crash, {l.repo().root}, fault::Op::Any, n, [&] { (void)sync(l); });
    ASSERT_EQ(end, fault::end_at(n, total));
    // While an operation is pending the root may stand between the two;
    // otherwise it is one of them.
    const std::string root = test::root_state(l.repo().root);
    const bool pending = !operation_names(l).empty();
    if (!pending) {
      EXPECT_TRUE(root == l.before_state || root == l.after_state) << root;
    }
    const bool switched = read_file(l.s.record_path()) == l.main.second_record().encode();
    if (!pending && !switched) {
      // Nothing was published, or its publication was lost with the power
      // before it was acknowledged.
      EXPECT_LE(n, begin_steps) << "a publication acknowledged, then lost";
      EXPECT_EQ(root, l.before_state);
      EXPECT_EQ(read_file(l.s.record_path()), l.main.first_record().encode());
    }
    if (n > begin_steps) {
      EXPECT_TRUE(pending || switched) << "a publication acknowledged, then lost";
    }
    auto status = working_copy_status(l.repo());
    ASSERT_TRUE(status) << status.error().message();

    const std::string retried = pending || switched ? l.finish() : sync(l);
    EXPECT_TRUE(retried == "ok" || retried == "none") << retried;
    EXPECT_EQ(l.finish(), "none");
    EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
    EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
    EXPECT_EQ(operation_names(l), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopySyncBeginCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace sync_begin_crash_test
}  // namespace
}  // namespace quorl::working_copy
