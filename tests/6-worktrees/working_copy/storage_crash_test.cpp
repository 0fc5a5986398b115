// Interrupted publication of the record and of a receipt: a forked child is
// stopped before each write step in turn, as a crash would stop it, or cut
// off with what no sync covered undone, as a power cut would leave it. The
// name then holds nothing or the whole file, never a torn one; what a
// returned publication acknowledged survives a power cut; publishing again
// reaches what an uninterrupted run leaves; and the status answers on
// whatever a crash left.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/status.hpp"
#include "working_copy/storage_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace storage_crash_test {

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

// One publication swept: `publish` on a lab that `prepare` readied, crashed
// before each of its steps in turn; `load` reads back what the name holds.
// Both outcomes must occur, and what a returned call acknowledged must
// survive. Publishing again settles an absent file; with `again_when_present`
// it must also confirm a present one (a record is published once, a receipt
// confirmed any number of times).
template <class Value>
void sweep_publication(fault::Crash crash, const std::function<void(const StorageLab&)>& prepare,
                       const std::function<Result<void>(const StorageLab&)>& publish,
                       const std::function<Result<std::optional<Value>>(const StorageLab&)>& load,
                       const Value& expected, bool again_when_present) {
  std::uint64_t steps = 0;
  {
    StorageLab s;
    prepare(s);
    fault::reset_counts();
    ASSERT_EQ(outcome(publish(s)), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 5u);
  std::map<bool, int> found;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    StorageLab s;
    prepare(s);
    auto end = fault::run_crashed_at(crash, {s.repo().root}, fault::Op::Any, n, [&] { (void)publish(s); });
    ASSERT_EQ(end, fault::end_at(n, steps));
    auto loaded = load(s);
    ASSERT_TRUE(loaded) << loaded.error().message();
    if (n > steps) {
      EXPECT_TRUE(loaded->has_value()) << "acknowledged, then lost";
    }
    found[loaded->has_value()]++;
    if (loaded->has_value()) {
      EXPECT_EQ(**loaded, expected);
    }
    if (!loaded->has_value() || again_when_present) {
      ASSERT_EQ(outcome(publish(s)), "ok");
    }
    auto settled = load(s);
    ASSERT_TRUE(settled && settled->has_value());
    EXPECT_EQ(**settled, expected);
  }
  EXPECT_GT(found[false], 0);
  EXPECT_GT(found[true], 0);
}

TEST_P(WorkingCopyStorageCrash, RecordIsAbsentOrWholeAfterEveryStep) {
  DisarmOnExit disarm;
  sweep_publication<WorkingCopyRecord>(
      crash(), [](const StorageLab&) {},
      [](const StorageLab& s) { return publish_initial_record(s.repo(), s.control(), kBound); },
      [](const StorageLab& s) -> Result<std::optional<WorkingCopyRecord>> {
        auto loaded = QUORL_TRY(load_record(s.control_path(), s.control()));
        if (!loaded) return std::nullopt;
        return loaded->record;
      },
      kBound, false);
}

TEST_P(WorkingCopyStorageCrash, ReceiptIsAbsentOrWholeAfterEveryStep) {
  DisarmOnExit disarm;
  const WorkingCopyOperationReceipt receipt = test::sync_receipt(test_fixture::kActor, "crash", kUnbound, kBound);
  const WorkingCopyOperationId& id = receipt.identity.operation_id();
  // With the operation directory still to be made, and with it in place.
  for (bool directory_exists : {false, true}) {
    SCOPED_TRACE(directory_exists ? "directory in place" : "directory to be made");
    sweep_publication<WorkingCopyOperationReceipt>(
        crash(),
        [&](const StorageLab& s) {
          if (directory_exists) {
            ASSERT_TRUE(open_operation_directory(s.control_path(), s.control(), true));
          }
        },
        [&](const StorageLab& s) { return publish_operation_receipt(s.repo(), s.control(), receipt); },
        [&](const StorageLab& s) -> Result<std::optional<WorkingCopyOperationReceipt>> {
          auto loaded = QUORL_TRY(load_operation_receipt(s.control_path(), s.control(), id));
          if (!loaded) return std::nullopt;
          return loaded->receipt;
        },
        receipt, true);
  }
}

// A record published over a root that holds its Checkpoint: whatever step
// the publication stopped at, the status answers, the root unregistered or
// clean, and once the record is published, clean.
TEST_P(WorkingCopyStorageCrash, StatusAnswersAfterEveryStepOfTheRecord) {
  DisarmOnExit disarm;
  const auto prepare = [](StorageLab& s) {
    quorl::test::write_file(s.repo().root + "/f", "held", 0644);
    return WorkingCopyRecord{s.checkpoint_with("f", "held"), std::nullopt};
  };
  const auto states = [](const Result<WorkingCopyStatusView>& status) {
    if (!status) return status.error().message();
    return std::string(source_state_text(status->source_state)) + "/" +
           std::string(canonical_state_text(status->canonical_state)) + "/" +
           std::string(recovery_state_text(status->recovery_state));
  };
  std::uint64_t steps = 0;
  {
    StorageLab s;
    const WorkingCopyRecord record = prepare(s);
    fault::reset_counts();
    ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), record)), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    StorageLab s;
    const WorkingCopyRecord record = prepare(s);
    auto end = fault::run_crashed_at(crash(), {s.repo().root}, fault::Op::Any, n,
                                     [&] { (void)publish_initial_record(s.repo(), s.control(), record); });
    ASSERT_EQ(end, fault::end_at(n, steps));
    const std::string found = states(working_copy_status(s.repo()));
    EXPECT_TRUE(found == "unregistered/unborn/none" || found == "clean/unborn/none") << found;
    if (found.starts_with("unregistered")) {
      ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), record)), "ok");
    }
    EXPECT_EQ(states(working_copy_status(s.repo())), "clean/unborn/none");
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyStorageCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace storage_crash_test
}  // namespace
}  // namespace quorl::working_copy
