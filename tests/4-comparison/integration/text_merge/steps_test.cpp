// The steps of the text merge on edits made by hand: the overlap rule, the
// bounds of version 2's comparison of side edits (the region bound of two
// sides cannot be reached through whole texts, whose comparison work keeps
// each side's edits too few) and the consistency checks of the assembly,
// which edits the merges build never fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/text_merge/text_merge.hpp"

namespace quorl::integration {
namespace {
namespace steps_test {

ExactLine nl(std::string bytes) { return {std::move(bytes), true}; }

// An edit of base lines [start, end) whose side range is [side_start,
// side_start + lines) with lines "r<side_start>"...
LineEdit edit(std::uint64_t start, std::uint64_t end, std::uint64_t side_start, std::uint64_t lines = 1) {
  LineEdit e{start, end, side_start, side_start + lines, {}};
  for (std::uint64_t i = 0; i < lines; ++i) e.replacement.push_back(nl("r" + std::to_string(side_start + i)));
  return e;
}

TEST(TextMergeSteps, TheOverlapRule) {
  struct Case {
    std::string name;
    LineEdit a;
    LineEdit b;
    bool overlap;
  };
  const std::vector<Case> cases = {
      {"insertions at one position", edit(3, 3, 0), edit(3, 3, 5), true},
      {"insertions at neighbouring positions", edit(3, 3, 0), edit(4, 4, 0), false},
      {"insertion directly before a range", edit(2, 2, 0), edit(2, 4, 0), true},
      {"insertion inside a range", edit(3, 3, 0), edit(2, 4, 0), true},
      {"insertion directly after a range", edit(4, 4, 0), edit(2, 4, 0), true},
      {"insertion one line after a range", edit(5, 5, 0), edit(2, 4, 0), false},
      {"insertion one line before a range", edit(1, 1, 0), edit(2, 4, 0), false},
      {"range then insertion after it", edit(2, 4, 0), edit(4, 4, 0), true},
      {"ranges that touch", edit(2, 4, 0), edit(4, 6, 0), false},
      {"ranges that touch, other order", edit(4, 6, 0), edit(2, 4, 0), false},
      {"ranges sharing one line", edit(2, 4, 0), edit(3, 5, 0), true},
      {"range inside a range", edit(1, 6, 0), edit(3, 4, 0), true},
      {"deletions of one line", edit(3, 4, 0, 0), edit(3, 4, 0, 0), true},
      {"disjoint ranges", edit(0, 1, 0), edit(2, 3, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edits_overlap(c.a, c.b), c.overlap);
    EXPECT_EQ(edits_overlap(c.b, c.a), c.overlap);
  }
}

TEST(TextMergeSteps, ARegionSpansBothBaseRangesAndKeepsEachSideRange) {
  const TextConflictRegion region = overlap_region(edit(4, 4, 4, 1), edit(2, 4, 2, 3)).value();
  EXPECT_EQ(region, TextConflictRegion::make(2, 4, 4, 5, 2, 5).value());
}

// `count` insertions at base positions first, first + 2, ...
std::vector<LineEdit> insertions(std::uint64_t first, std::uint64_t count) {
  std::vector<LineEdit> edits;
  edits.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) edits.push_back(edit(first + 2 * i, first + 2 * i, i));
  return edits;
}

std::string outcome_of(const Result<SideEditComparison>& comparison) {
  if (!comparison) return comparison.error().message();
  if (std::holds_alternative<SideEditsAgree>(*comparison)) return "agree";
  if (std::holds_alternative<TextOverLimit>(*comparison)) return "over limit";
  return "conflict with " + std::to_string(std::get<TextConflict>(*comparison).regions.size()) + " regions";
}

TEST(TextMergeSteps, EveryPairOfEditsOfTwoSidesCountsAgainstOneBudget) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> edits_per_side;
    std::string outcome;
  };
  // Side i inserts at positions congruent to i modulo the number of sides,
  // so no two edits overlap and only the count decides.
  const std::vector<Case> cases = {
      {"2,000 x 2,000 pairs", {2000, 2000}, "agree"},
      {"2,001 x 2,000 pairs", {2001, 2000}, "over limit"},
      {"three sides, 1,000,000 + 1,500,000 + 1,500,000 pairs", {1000, 1000, 1500}, "agree"},
      {"three sides, one pair more than 4,000,000 in the last", {1000, 1000, 1501}, "over limit"},
      {"one side compares nothing", {100'000}, "agree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t k = c.edits_per_side.size();
    std::vector<std::vector<LineEdit>> sides;
    for (std::uint64_t i = 0; i < k; ++i) {
      std::vector<LineEdit> side;
      for (std::uint64_t n = 0; n < c.edits_per_side[i]; ++n) side.push_back(edit(i + n * k, i + n * k, n));
      sides.push_back(std::move(side));
    }
    EXPECT_EQ(outcome_of(compare_side_edits(sides)), c.outcome);
  }
}

TEST(TextMergeSteps, AConflictDoesNotStopTheCountOfPairs) {
  // Sides 0 and 1 conflict at their first pair (insertions at 0); the pairs
  // of sides 0-2 and 1-2 are still counted: 2,000 + 2,000 x 1,998 + 1,998
  // = 3,999,998, then 2,000 + 2,000 x 1,999 + 1,999 = 4,001,999.
  std::vector<std::vector<LineEdit>> sides(3);
  for (std::uint64_t n = 0; n < 2000; ++n) sides[0].push_back(edit(4 * n, 4 * n, n));
  sides[1].push_back(edit(0, 0, 7));
  for (std::uint64_t n = 0; n < 1998; ++n) sides[2].push_back(edit(1 + 2 * n, 1 + 2 * n, n));
  EXPECT_EQ(outcome_of(compare_side_edits(sides)), "conflict with 0 regions");
  sides[2].push_back(edit(4001, 4001, 0));
  EXPECT_EQ(outcome_of(compare_side_edits(sides)), "over limit");
}

TEST(TextMergeSteps, TwoSidesRecordAtMost4096Regions) {
  // One replacement of the whole base against insertions at every other
  // line of it: every pair conflicts, each with its own region.
  for (std::uint64_t count : {4096u, 4097u}) {
    SCOPED_TRACE(count);
    const std::vector<std::vector<LineEdit>> sides = {{edit(0, 2 * count, 0, 3)}, insertions(0, count)};
    const Result<SideEditComparison> comparison = compare_side_edits(sides);
    if (count == 4096) {
      ASSERT_EQ(outcome_of(comparison), "conflict with 4096 regions");
      const std::vector<TextConflictRegion>& regions = std::get<TextConflict>(*comparison).regions;
      EXPECT_EQ(regions.front(), TextConflictRegion::make(0, 8192, 0, 3, 0, 1).value());
      EXPECT_EQ(regions.back(), TextConflictRegion::make(0, 8192, 0, 3, 4095, 4096).value());
      EXPECT_TRUE(std::is_sorted(regions.begin(), regions.end()));
    } else {
      EXPECT_EQ(outcome_of(comparison), "over limit");
    }
  }
}

TEST(TextMergeSteps, RegionsCountBeforeTheirDuplicatesAreDropped) {
  // The same insertion repeated gives the same region every time.
  for (std::uint64_t copies : {4096u, 4097u}) {
    SCOPED_TRACE(copies);
    const std::vector<std::vector<LineEdit>> sides = {{edit(0, 10, 0, 0)},
                                                      std::vector<LineEdit>(copies, edit(5, 5, 0))};
    const Result<SideEditComparison> comparison = compare_side_edits(sides);
    if (copies == 4096) {
      ASSERT_EQ(outcome_of(comparison), "conflict with 1 regions");
      EXPECT_EQ(std::get<TextConflict>(*comparison).regions.front(), TextConflictRegion::make(0, 10, 0, 0, 0, 1).value());
    } else {
      EXPECT_EQ(outcome_of(comparison), "over limit");
    }
  }
}

TEST(TextMergeSteps, MoreThanTwoSidesConflictWithoutRegions) {
  const std::vector<std::vector<LineEdit>> sides = {{}, {edit(1, 2, 1)}, {edit(1, 2, 1, 2)}};
  EXPECT_EQ(outcome_of(compare_side_edits(sides)), "conflict with 0 regions");
}

TEST(TextMergeSteps, TheSameChangeAtOtherSideLinesIsNoConflict) {
  LineEdit shifted = edit(2, 3, 0);
  shifted.side_start = 5;
  shifted.side_end = 6;
  const std::vector<std::vector<LineEdit>> sides = {{edit(2, 3, 0)}, {shifted}};
  EXPECT_EQ(outcome_of(compare_side_edits(sides)), "agree");
}

TEST(TextMergeSteps, AssemblyRefusesEditsThatOverlapOrLeaveTheBase) {
  const std::vector<ExactLine> base = {nl("a"), nl("b"), nl("c")};
  struct Case {
    std::string name;
    std::vector<LineEdit> edits;
    std::uint16_t version;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"overlap, version 1", {edit(0, 2, 0), edit(1, 3, 0)}, 1,
       "invalid argument: deterministic text merge produced overlapping edits"},
      {"overlap, version 2", {edit(0, 2, 0), edit(1, 3, 0)}, 2,
       "invalid argument: v2 text merge produced overlapping edits"},
      {"insertion inside an earlier range", {edit(0, 2, 0), edit(1, 1, 0)}, 2,
       "invalid argument: v2 text merge produced overlapping edits"},
      {"past the end", {edit(2, 4, 0)}, 1, "invalid argument: text merge edit lies outside its base"},
      {"reversed", {edit(2, 1, 0)}, 2, "invalid argument: text merge edit lies outside its base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<TextMerge> merged = assemble_merged_text(base, c.edits, c.version);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(merged.error().message(), c.message);
  }
  // Touching edits and an insertion at the end are fine.
  const std::vector<LineEdit> fine = {edit(0, 1, 0), edit(1, 2, 1), edit(3, 3, 2)};
  const Result<TextMerge> merged = assemble_merged_text(base, fine, 1);
  ASSERT_TRUE(merged);
  EXPECT_EQ(std::get<TextMerged>(*merged).bytes, "r0\nr1\nc\nr2\n");
}

}  // namespace steps_test
}  // namespace
}  // namespace quorl::integration
