// The memo a provenance query keeps of what it has read and verified: the
// projections of a walk that share one answer, charge and fail exactly as
// projections that read everything afresh; a Blob the memo holds is refused
// and charged as the store's answers would have it; a failed read is never
// kept; and what is kept stays within its bound, the oldest let go first.
#include "origin/query_memo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "origin/path_trees.hpp"
#include "origin/range_origin.hpp"
#include "support/result.hpp"

namespace quorl::origin {
namespace {
namespace query_memo_test {

using id::ObjectId;
using quorl::test::coded;
using test::TreePath;
using test::build_tree;
using namespace checkpoint::test_support;

std::string lines(int first, int count, const std::string& tag) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += "line " + std::to_string(i) + " of the shared text " + tag + "\n";
  return out;
}

// A projection's answer or failure: compared whole, shown by its counters.
struct Outcome {
  Result<OriginProjection> result;
  friend bool operator==(const Outcome& a, const Outcome& b) {
    if (a.result.has_value() != b.result.has_value()) return false;
    if (a.result) return *a.result == *b.result;
    return coded(a.result) == coded(b.result);
  }
};

std::string shown(const Outcome& o) {
  if (!o.result) return coded(o.result);
  const OriginUsage& u = o.result->usage;
  return "entries " + std::to_string(u.tree_entries_scanned) + " blobs " + std::to_string(u.source_blobs_considered) +
         " bytes " + std::to_string(u.source_bytes_scanned) + " cells " + std::to_string(u.comparison_cells) +
         " candidates " + std::to_string(u.candidates_returned) + " segments " +
         std::to_string(o.result->segments.size());
}

// A walk back along four Checkpoints: a shared library directory, a file
// `p` edited at every step, moved into place from `old/p` at the first, a
// symlink, and one step projected twice (as an alternative would be). Under
// every limit, each step through one shared memo gives what it gives
// without any memo; the limits are taken from the steps' own usage, so
// that each bound is met exactly and missed by one somewhere in the walk.
TEST(QueryMemo, AWalkThroughOneMemoAnswersAsFreshProjections) {
  ObjectGraph g;
  std::vector<TreePath> library;
  for (int i = 0; i < 12; ++i) library.push_back({"lib/f" + std::to_string(i), 'f', lines(i, 3, "lib")});
  library.push_back({"lib/link", 'l', "../p"});
  const auto checkpoint = [&](std::vector<TreePath> own, const std::vector<ObjectId>& parents) {
    own.insert(own.end(), library.begin(), library.end());
    return g.checkpoint(build_tree(g, own), parents);
  };
  const ObjectId c0 = checkpoint({{"old/p", 'f', lines(0, 40, "p")}}, {});
  const ObjectId c1 = checkpoint({{"p", 'f', lines(0, 40, "p") + "one\n"}}, {c0});
  const ObjectId c2 = checkpoint({{"p", 'f', "two\n" + lines(0, 40, "p") + "one\n"}}, {c1});
  const ObjectId c3 = checkpoint({{"p", 'f', "two\n" + lines(0, 39, "p") + "three\n"}}, {c2});
  struct Step {
    ObjectId before;
    ObjectId after;
    OriginSelector selector;
  };
  const std::vector<Step> steps = {
      {c2, c3, LineSelector{2, 12}},
      {c1, c2, ByteSelector{4, 300, ByteRangeSource::Attributed}},
      {c0, c1, ByteSelector{0, 280, ByteRangeSource::Attributed}},
      {c2, c3, ByteSelector{4, 300, ByteRangeSource::Attributed}},
      {c0, c3, LineSelector{1, 20}},
  };
  const auto fresh = [&](const Step& step, const OriginLimits& limits, QueryMemo* memo) {
    return Outcome{project_range_origin_with_limits(g.repo(), step.before, step.after, "p", step.selector, limits, memo)};
  };

  std::vector<OriginLimits> limits = {kDefaultOriginLimits};
  for (const Step& step : steps) {
    const Outcome unbounded = fresh(step, kDefaultOriginLimits, nullptr);
    ASSERT_TRUE(unbounded.result) << unbounded.result.error().message();
    const OriginUsage& u = unbounded.result->usage;
    for (const std::uint64_t less : {0, 1}) {
      OriginLimits l;
      l.maximum_tree_entries = u.tree_entries_scanned - less;
      limits.push_back(l);
      l = {};
      l.maximum_total_source_bytes = u.source_bytes_scanned - less;
      limits.push_back(l);
      l = {};
      l.maximum_comparison_cells = u.comparison_cells - less;
      limits.push_back(l);
    }
  }
  int failures = 0;
  for (std::size_t l = 0; l < limits.size(); ++l) {
    QueryMemo memo;
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const Outcome expected = fresh(steps[s], limits[l], nullptr);
      const Outcome memoised = fresh(steps[s], limits[l], &memo);
      EXPECT_EQ(memoised, expected) << "limits " << l << " step " << s << ": " << shown(memoised) << " against "
                                    << shown(expected);
      failures += expected.result ? 0 : 1;
    }
    EXPECT_GT(memo.kept_bytes(), 0u);
  }
  // The bounds were met and missed: some steps failed, most did not.
  EXPECT_GT(failures, 0);
}

// A Blob verified whole earlier in the query (kept by the memo) is refused
// over the per-Blob limit or past the total, and otherwise charged, exactly
// as a budget that asks the store decides.
TEST(QueryMemo, AKeptBlobIsRefusedAndChargedAsTheStoresAnswers) {
  ObjectGraph g;
  const ObjectId over = g.blob(std::string(kMaxAnalysisBlobBytes + 1, 'o'));
  const ObjectId ten = g.blob(std::string(10, 't'));
  const ObjectId six = g.blob(std::string(6, 's'));
  struct Row {
    std::uint64_t source_bytes;
    std::vector<ObjectId> loads;
  };
  const Row rows[] = {
      {64u << 20, {over, ten, over}},
      {16, {ten, six, ten}},   // fills the total exactly
      {15, {ten, six, six}},   // six no longer fits, and stays refused
      {9, {ten, six, ten}},
  };
  for (const Row& row : rows) {
    QueryMemo memo;
    for (const ObjectId& id : {over, ten, six}) ASSERT_TRUE(memo.blob(g.repo(), id));
    OriginWorkBudget plain({0, 0, 0, row.source_bytes, 0});
    OriginWorkBudget kept({0, 0, 0, row.source_bytes, 0});
    kept.memo = &memo;
    for (const ObjectId& id : row.loads) {
      const auto a = plain.load_analysis_blob(g.repo(), id);
      const auto b = kept.load_analysis_blob(g.repo(), id);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->has_value(), b->has_value()) << row.source_bytes;
      if (a->has_value()) {
        EXPECT_EQ(***a, ***b);
      }
      EXPECT_EQ(plain.blob_length(g.repo(), id).value(), kept.blob_length(g.repo(), id).value());
    }
    EXPECT_EQ(kept.source_bytes, plain.source_bytes) << row.source_bytes;
    EXPECT_EQ(kept.considered_blobs, plain.considered_blobs) << row.source_bytes;
    EXPECT_EQ(kept.skipped_blobs, plain.skipped_blobs) << row.source_bytes;
  }
}

// A read that fails is made again next time; past its bound the memo lets
// its oldest entries go, and a Blob let go is read from the store again.
TEST(QueryMemo, FailuresAreNotKeptAndTheOldestGoFirst) {
  ObjectGraph g;
  const ObjectId later = ObjectId::for_payload(id::ObjectKind::Blob, "stored later");
  // Room for two of the 300-byte Blobs below, not three.
  QueryMemo memo(800);
  const auto missing = memo.blob(g.repo(), later);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "OBJECT_NOT_FOUND");
  ASSERT_EQ(g.blob("stored later"), later);
  EXPECT_EQ(*memo.blob(g.repo(), later).value(), "stored later");

  const ObjectId first = g.blob(std::string(300, '1'));
  const ObjectId second = g.blob(std::string(300, '2'));
  ASSERT_TRUE(memo.blob(g.repo(), first));
  ASSERT_TRUE(memo.blob(g.repo(), second));
  EXPECT_FALSE(memo.kept_blob(later));  // the oldest went to make room
  EXPECT_TRUE(memo.kept_blob(first) && memo.kept_blob(second));
  EXPECT_LE(memo.kept_bytes(), 800u);
  g.remove(first);
  EXPECT_EQ(*memo.blob(g.repo(), first).value(), std::string(300, '1'));  // still kept
  ASSERT_TRUE(memo.blob(g.repo(), g.blob(std::string(300, '3'))));
  EXPECT_FALSE(memo.kept_blob(first));
  const auto gone = memo.blob(g.repo(), first);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "OBJECT_NOT_FOUND");
}

}  // namespace query_memo_test
}  // namespace
}  // namespace quorl::origin
