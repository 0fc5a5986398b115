// Loading Blobs for analysis under a query's budget: the per-Blob and total
// limits decided from the header before any payload is read, refusals and
// loads remembered for the query, and the split of bytes into lines.
#include "origin/budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl::origin {
namespace {
namespace budget_test {

using id::ObjectId;
using quorl::test::coded;
using namespace checkpoint::test_support;

TEST(LineOffsets, SplitsAfterEachLineFeed) {
  using Lines = std::vector<std::pair<std::size_t, std::size_t>>;
  const std::pair<std::string, Lines> rows[] = {
      {"", {}},
      {"a", {{0, 1}}},
      {"a\n", {{0, 2}}},
      {"\n\n", {{0, 1}, {1, 2}}},
      {"a\nb", {{0, 2}, {2, 3}}},
      {"a\r\nb\r", {{0, 3}, {3, 5}}},
  };
  for (const auto& [bytes, lines] : rows) EXPECT_EQ(line_offsets(bytes), lines) << bytes;
}

class AnalysisBlobs : public ::testing::Test {
 protected:
  ObjectGraph g;
};

// A Blob of exactly the per-Blob limit loads; one byte more is refused from
// its header and stays refused without the store being asked again, even
// once the object is gone. A loaded Blob is served from the cache.
TEST_F(AnalysisBlobs, PerBlobLimitIsDecidedOnceAndLoadsAreCachedAndChargedOnce) {
  const ObjectId fits = g.blob(std::string(kMaxAnalysisBlobBytes, 'a'));
  const ObjectId over = g.blob(std::string(kMaxAnalysisBlobBytes + 1, 'b'));
  OriginWorkBudget budget({0, 0, 0, 64 * 1024 * 1024, 0});

  auto refused = budget.load_analysis_blob(g.repo(), over);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_FALSE(refused->has_value());
  EXPECT_TRUE(budget.skipped_blobs.contains(over));
  g.remove(over);
  auto again = budget.load_analysis_blob(g.repo(), over);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->has_value());

  auto loaded = budget.load_analysis_blob(g.repo(), fits);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((**loaded)->size(), kMaxAnalysisBlobBytes);
  g.remove(fits);
  auto cached = budget.load_analysis_blob(g.repo(), fits);
  ASSERT_TRUE(cached && cached->has_value());
  EXPECT_EQ(cached->value().get(), loaded->value().get()) << "shared, not copied";

  EXPECT_EQ(budget.source_bytes, kMaxAnalysisBlobBytes);
  EXPECT_EQ(budget.considered_blobs, (std::unordered_set<ObjectId>{fits, over}));
  EXPECT_EQ(budget.skipped_blobs, (std::unordered_set<ObjectId>{over}));
}

TEST_F(AnalysisBlobs, TotalSourceBytesAdmitABlobThatFillsThemExactly) {
  const ObjectId six = g.blob("123456");
  const ObjectId four = g.blob("1234");
  const ObjectId one = g.blob("1");
  OriginWorkBudget budget({0, 0, 0, 10, 0});
  EXPECT_TRUE(budget.load_analysis_blob(g.repo(), six).value().has_value());
  EXPECT_FALSE(budget.load_analysis_blob(g.repo(), g.blob("12345")).value().has_value());
  EXPECT_TRUE(budget.load_analysis_blob(g.repo(), four).value().has_value());
  EXPECT_FALSE(budget.load_analysis_blob(g.repo(), one).value().has_value());
  EXPECT_EQ(budget.source_bytes, 10u);
  EXPECT_EQ(budget.considered_blobs.size(), 4u);
}

TEST_F(AnalysisBlobs, UnreadableBlobsFailWithTheStoresErrors) {
  const ObjectId tree = g.tree({});
  EXPECT_EQ(coded(load_blob(g.repo(), tree)),
            "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected blob");
  OriginWorkBudget budget({0, 0, 0, 100, 0});
  const ObjectId damaged = g.blob("some bytes");
  g.damage(damaged);
  const std::string expected = coded(g.repo().objects.read(damaged));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(budget.load_analysis_blob(g.repo(), damaged)), expected);
  const ObjectId missing = g.blob("gone");
  g.remove(missing);
  EXPECT_EQ(coded(budget.load_analysis_blob(g.repo(), missing)), coded(g.repo().objects.read(missing)));
}

}  // namespace budget_test
}  // namespace
}  // namespace quorl::origin
