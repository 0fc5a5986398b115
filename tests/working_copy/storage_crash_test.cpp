// Interrupted publication of the record and of a receipt: a forked child is
// stopped before each write step in turn, as a crash would stop it, or cut
// off with what no sync covered undone, as a power cut would leave it. The
// name then holds nothing or the whole file, never a torn one; what a
// returned publication acknowledged survives a power cut; and publishing
// again reaches what an uninterrupted run leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/storage_lab.hpp"

namespace quorl::working_copy {
namespace {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using quorl::test::outcome;
using test::StorageLab;

const WorkingCopyRecord kBound{test_fixture::kCheckpointB, test_fixture::kEvent};
const WorkingCopyRecord kUnbound{test_fixture::kCheckpointA, std::nullopt};

class WorkingCopyStorageCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

TEST_P(WorkingCopyStorageCrash, RecordIsAbsentOrWholeAfterEveryStep) {
  DisarmOnExit disarm;
  std::uint64_t steps = 0;
  {
    StorageLab s;
    fault::reset_counts();
    ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), kBound)), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 5u);
  std::map<bool, int> found;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    StorageLab s;
    auto end = fault::run_crashed_at(crash(), {s.repo().root}, fault::Op::Any, n, [&] {
      (void)publish_initial_record(s.repo(), s.control(), kBound);
    });
    ASSERT_EQ(end, fault::end_at(n, steps));
    auto loaded = load_record(s.control_path(), s.control());
    ASSERT_TRUE(loaded) << loaded.error().message();
    if (n > steps) {
      EXPECT_TRUE(loaded->has_value()) << "acknowledged, then lost";
    }
    found[loaded->has_value()]++;
    if (loaded->has_value()) {
      EXPECT_EQ((*loaded)->record, kBound);
    } else {
      ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), kBound)), "ok");
    }
    auto settled = load_record(s.control_path(), s.control());
    ASSERT_TRUE(settled && settled->has_value());
    EXPECT_EQ((*settled)->record, kBound);
  }
  EXPECT_GT(found[false], 0);
  EXPECT_GT(found[true], 0);
}

TEST_P(WorkingCopyStorageCrash, ReceiptIsAbsentOrWholeAfterEveryStep) {
  DisarmOnExit disarm;
  const WorkingCopyOperationReceipt receipt = test::sync_receipt(test_fixture::kActor, "crash", kUnbound, kBound);
  const WorkingCopyOperationId& id = receipt.identity.operation_id();
  // With the operation directory still to be made, and with it in place.
  for (bool directory_exists : {false, true}) {
    SCOPED_TRACE(directory_exists ? "directory in place" : "directory to be made");
    auto prepare = [&](const StorageLab& s) {
      if (directory_exists) {
        ASSERT_TRUE(open_operation_directory(s.control_path(), s.control(), true));
      }
    };
    std::uint64_t steps = 0;
    {
      StorageLab s;
      prepare(s);
      fault::reset_counts();
      ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
      steps = fault::calls(fault::Op::Any);
    }
    ASSERT_GE(steps, 5u);
    std::map<bool, int> found;
    for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
      SCOPED_TRACE("crashed before step " + std::to_string(n));
      StorageLab s;
      prepare(s);
      auto end = fault::run_crashed_at(crash(), {s.repo().root}, fault::Op::Any, n, [&] {
        (void)publish_operation_receipt(s.repo(), s.control(), receipt);
      });
      ASSERT_EQ(end, fault::end_at(n, steps));
      auto loaded = load_operation_receipt(s.control_path(), s.control(), id);
      ASSERT_TRUE(loaded) << loaded.error().message();
      if (n > steps) {
        EXPECT_TRUE(loaded->has_value()) << "acknowledged, then lost";
      }
      found[loaded->has_value()]++;
      if (loaded->has_value()) {
        EXPECT_EQ((*loaded)->receipt, receipt);
      }
      // Publishing again finishes or confirms it.
      ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
      auto settled = load_operation_receipt(s.control_path(), s.control(), id);
      ASSERT_TRUE(settled && settled->has_value());
      EXPECT_EQ((*settled)->receipt, receipt);
    }
    EXPECT_GT(found[false], 0);
    EXPECT_GT(found[true], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyStorageCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace
}  // namespace quorl::working_copy
