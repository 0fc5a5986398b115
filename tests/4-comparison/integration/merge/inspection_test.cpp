// Expansion inspections answered from inspections made without the bounds:
// only where the counts prove every bound, the wrapped inspector asked for
// every other Checkpoint and for every one the caller could not inspect.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/merge/inspection.hpp"

namespace quorl::integration {
namespace {
namespace inspection_test {

using checkpoint::CheckpointInspection;
using checkpoint::MaterializeStats;

constexpr std::uint64_t kWrapping = std::numeric_limits<std::uint64_t>::max();

// Expanded entries are the files, links and directories below the root.
TEST(ProvenExpansion, CountsProveTheBoundsUpToTheirLimitsAndNoFurther) {
  struct Row {
    std::string name;
    MaterializeStats stats;  // files, directories (the root included), links, file bytes
    bool within;
  };
  const std::vector<Row> rows = {
      {"an empty root", {0, 1, 0, 0}, true},
      {"a million entries of every kind", {999'000, 1'000, 1, 0}, true},
      {"one entry more", {999'001, 1'000, 1, 0}, false},
      {"a million directories below the root", {0, 1'000'001, 0, 0}, true},
      {"one directory more", {0, 1'000'002, 0, 0}, false},
      {"a million links", {0, 1, 1'000'000, 0}, true},
      {"file bytes at their bound", {1, 1, 0, checkpoint::kMaxExpandedFileBytes}, true},
      {"one byte more", {1, 1, 0, checkpoint::kMaxExpandedFileBytes + 1}, false},
      {"counts whose sum wraps", {kWrapping, 1, 1, 0}, false},
      {"directories whose sum wraps", {1, kWrapping, 0, 0}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(counts_within_expansion_bounds(row.stats), row.within) << row.name;
}

// Answers every inspection with an error naming itself, counting the calls.
class FailingInspector final : public CheckpointInspector {
 public:
  Result<CheckpointInspection> inspect(const id::ObjectId&) override {
    ++calls;
    return fail(error::Error::invalid_argument("asked the wrapped inspector"));
  }
  int calls = 0;
};

TEST(ProvenExpansion, ARememberedInspectionStandsInOnlyWhereItProvesTheBounds) {
  const id::ObjectId checkpoint_id{id::ObjectKind::Checkpoint, {}};
  const CheckpointInspection small{checkpoint_id, id::ObjectId{id::ObjectKind::Tree, {}}, {}, {3, 2, 0, 10}};
  CheckpointInspection large = small;
  large.stats.regular_files = checkpoint::kMaxExpandedTreeEntries + 1;
  struct Row {
    std::string name;
    std::optional<CheckpointInspection> remembered;
    bool expansion;
    bool answered_from_memory;
  };
  const std::vector<Row> rows = {
      {"nothing remembered", std::nullopt, true, false},
      {"nothing remembered, no bounds", std::nullopt, false, false},
      {"within the bounds", small, true, true},
      {"beyond the bounds", large, true, false},
      {"beyond the bounds, none asked", large, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FailingInspector wrapped;
    ProvenExpansionInspector inspector([&](const id::ObjectId&) { return row.remembered; }, wrapped, row.expansion);
    const Result<CheckpointInspection> answer = inspector.inspect(checkpoint_id);
    if (row.answered_from_memory) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_EQ(*answer, *row.remembered);
      EXPECT_EQ(wrapped.calls, 0);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_NE(answer.error().message().find("asked the wrapped inspector"), std::string::npos);
      EXPECT_EQ(wrapped.calls, 1);
    }
  }
}

}  // namespace inspection_test
}  // namespace
}  // namespace quorl::integration
