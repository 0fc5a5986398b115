// An interrupted Capture Policy update: a forked child is stopped before
// each write step in turn (the policy object, the Event), or cut off with
// what no sync covered undone, or the step fails. Afterwards history loads,
// the root is untouched, and the retry with the same key reaches the
// uninterrupted answer: the same new policy recorded once, exactly what was
// acknowledged when the child answered before it ended, and nothing left in
// `tmp`.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/policy/policy_lab.hpp"

namespace quorl::workspace {
namespace {
namespace policy_crash_test {

namespace fault = unix_fs::fault;
using test::Edit;
using test::PolicyLab;

constexpr const char* kKey = "policy-key";

void populate(const PolicyLab& l) {
  l.dir("d");
  l.put("d/a", "a");
  l.put("x", "excluded later");
}

const Edit kEdit{.track = {"d"}, .exclude = {"x"}};

std::string answer_of(const Result<WorkspacePolicyUpdateOutcome>& r) {
  return r ? r->event_id.to_string() + " " + r->capture_policy_id.to_string() : std::string();
}

class WorkspacePolicyUpdateCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(WorkspacePolicyUpdateCrash, TheRetryReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  std::optional<WorkspacePolicyUpdateOutcome> reference;
  std::uint64_t steps = 0;
  {
    PolicyLab l;
    populate(l);
    fault::reset_counts();
    reference = l.update(kEdit, kKey).value();
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GT(steps, 2u);
  int replayed = 0;
  int updated_again = 0;
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the update never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " (about " +
                 std::to_string(steps) + " steps)");
    PolicyLab l;
    populate(l);
    const std::string files = quorl::test::tree_state(l.root());
    const std::size_t events = l.lab.events();
    const auto [end, acknowledged] = fault::run_crashed_call(crash, {l.repo().root}, fault::Op::Any, n,
                                                             [&] { return answer_of(l.update(kEdit, kKey)); });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
    EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);
    EXPECT_EQ(quorl::test::tree_state(l.root()), files);
    const bool recorded = l.recorded_policy().has_value();

    auto retried = l.update(kEdit, kKey);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->replayed, recorded);
    EXPECT_EQ(retried->capture_policy_id, reference->capture_policy_id);
    EXPECT_EQ(retried->previous_policy_id, std::nullopt);
    if (!acknowledged.empty()) {
      EXPECT_EQ(answer_of(retried), acknowledged);
    }
    EXPECT_EQ(l.lab.events(), events + 1);
    EXPECT_EQ(l.recorded_policy(), reference->capture_policy_id);
    EXPECT_EQ(l.show().value().current.policy.id(), reference->capture_policy_id);
    EXPECT_EQ(quorl::test::control_tmp_entries(l.repo().root), std::vector<std::string>{});
    (recorded ? replayed : updated_again)++;
    if (end == fault::ChildEnd::Completed) break;
  }
  EXPECT_GT(replayed, 0);
  EXPECT_GT(updated_again, 0);
}

// A write step that fails instead: the update reports the failure, never
// success, and the retry with the same key reaches the uninterrupted answer.
// A step whose failure costs only time (a derived file) may fail without
// failing the update, which then must have recorded exactly its answer;
// which steps those are, and where they fall, may vary from run to run.
TEST(WorkspacePolicyUpdateFailedStep, TheRetryReachesTheUninterruptedAnswer) {
  std::optional<WorkspacePolicyUpdateOutcome> reference;
  std::uint64_t steps = 0;
  {
    PolicyLab l;
    populate(l);
    fault::reset_counts();
    reference = l.update(kEdit, kKey).value();
    steps = fault::calls(fault::Op::Any);
  }
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the update never completed";
    SCOPED_TRACE("failed step " + std::to_string(n) + " (about " + std::to_string(steps) + " steps)");
    PolicyLab l;
    populate(l);
    const std::size_t events = l.lab.events();
    Result<WorkspacePolicyUpdateOutcome> failed = fail(error::Error::invalid_argument("not called"));
    bool reached = false;
    {
      fault::DisarmOnExit disarm;
      fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
      failed = l.update(kEdit, kKey);
      reached = fault::calls(fault::Op::Any) >= n;
    }
    if (!reached) {  // this run took fewer than n steps
      ASSERT_TRUE(failed) << failed.error().message();
      break;
    }
    if (failed) {
      EXPECT_EQ(failed->capture_policy_id, reference->capture_policy_id);
      EXPECT_FALSE(failed->replayed);
    } else {
      EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
    }
    auto retried = l.update(kEdit, kKey);
    ASSERT_TRUE(retried) << retried.error().message();
    if (failed) {
      EXPECT_TRUE(retried->replayed);
      EXPECT_EQ(answer_of(retried), answer_of(failed));
    }
    EXPECT_EQ(retried->capture_policy_id, reference->capture_policy_id);
    EXPECT_EQ(l.lab.events(), events + 1);
    EXPECT_EQ(l.recorded_policy(), reference->capture_policy_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspacePolicyUpdateCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace policy_crash_test
}  // namespace
}  // namespace quorl::workspace
