// Merge state: derivations are retained only when their path fits the
// budget, the effective base and source of each operation, and the order of
// a derivation's Runs.
#include <gtest/gtest.h>

#include <vector>

#include "error/error.hpp"
#include "integration/merge/state.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace state_test {

using id::ObjectKind;
using test::coded;
using test::oid;
using test::typed;

TEST(MergeState, ARetentionOverThePathBudgetAppendsNothingUnderVersionTwoOnly) {
  for (std::uint16_t version : {1, 2}) {
    MergeState state(version);
    EXPECT_EQ(state.algorithm_version(), version);
    // Leaves room for exactly three bytes: "abc" fills it, and "d" would bring the total to
    // 268435456 + 1.
    ASSERT_TRUE(state.path_budget.charge(kMaxIntegrationPathBytes - 3));
    EXPECT_EQ(coded(state.retain_derivation({"abc", {}, false})), "ok");
    const auto over = state.retain_derivation({"d", {typed<history::RunId>(1)}, true});
    if (version == 1) {
      EXPECT_EQ(coded(over), "ok");
      EXPECT_EQ(state.derivations.size(), 2u);
      // Under version 1 the budget counts nothing, not even the large charge made directly above.
      EXPECT_EQ(state.path_budget.charged(), 0u);
    } else {
      EXPECT_EQ(coded(over),
                "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268435457, maximum 268435456");
      // The path is charged before the derivation is appended, so the refused "d" is missing from
      // the list while "abc" stays.
      ASSERT_EQ(state.derivations.size(), 1u);
      EXPECT_EQ(state.derivations[0], (IntegrationDerivation{"abc", {}, false}));
    }
  }
}

TEST(MergeState, RevertSwapsTheEffectiveBaseAndSource) {
  const IntegrationSource source = IntegrationSource::make(typed<history::RunId>(1), oid(ObjectKind::Event, 2),
                                                           oid(ObjectKind::Checkpoint, 3), oid(ObjectKind::Checkpoint, 4))
                                       .value();
  // The source names Checkpoint 3 as base and 4 as source. Integrate and Transplant use them as
  // given; Revert goes from 4 back to 3, which undoes the change.
  const EffectiveCheckpoints forward{oid(ObjectKind::Checkpoint, 3), oid(ObjectKind::Checkpoint, 4)};
  const EffectiveCheckpoints backward{oid(ObjectKind::Checkpoint, 4), oid(ObjectKind::Checkpoint, 3)};
  EXPECT_EQ(effective_checkpoints(IntegrationOperation::Integrate, source), forward);
  EXPECT_EQ(effective_checkpoints(IntegrationOperation::Transplant, source), forward);
  EXPECT_EQ(effective_checkpoints(IntegrationOperation::Revert, source), backward);
}

TEST(MergeState, DerivationRunsAscendByDigestWithoutRepeats) {
  const auto run = [](std::uint8_t n) { return typed<history::RunId>(n); };
  // Both repeats are apart from their first occurrence, so dropping adjacent duplicates without
  // sorting would not be enough. Run 200 must come last, which holds only if digest bytes compare
  // as unsigned.
  EXPECT_EQ(sorted_unique_run_ids({run(9), run(2), run(9), run(200), run(2)}),
            (std::vector<history::RunId>{run(2), run(9), run(200)}));
  EXPECT_TRUE(sorted_unique_run_ids({}).empty());
}

}  // namespace state_test
}  // namespace
}  // namespace quorl::integration
