// The memo of expansion inspections: what it remembers, when it forgets, and
// that a repository's verdicts are never served for another.
#include "checkpoint/tree/scoped_inspections.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace scoped_inspections_test {

using id::ObjectId;
using quorl::test::not_found;
using quorl::test::outcome;
using namespace test_support;

// GoogleTest builds a new fixture for each test, so objects removed from the graph or bounds
// lowered on the memo in one test cannot affect another. Tests remove objects from the graph to
// tell a remembered answer from a new inspection.
class Scoped : public ::testing::Test {
 protected:
  ObjectGraph g;
  ScopedCheckpointInspections memo;
};

TEST_F(Scoped, StartsEmptyWithItsBounds) {
  EXPECT_FALSE(memo.scope.has_value());
  EXPECT_TRUE(memo.inspections.empty());
  EXPECT_EQ(memo.parent_bytes, 0u);
  EXPECT_EQ(memo.max_entries, 4096u);
  EXPECT_EQ(memo.max_parent_bytes, 8'388'608u);
}

TEST_F(Scoped, SecondCallIsAnsweredWithoutReadingAnything) {
  const ObjectId blob = g.blob("x");
  const ObjectId root = g.tree({file("x", blob)});
  const ObjectId parent = g.checkpoint(g.tree({}));
  const ObjectId cp = g.checkpoint(root, {parent});
  auto first = memo.inspect(g.repo(), cp);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, inspect_checkpoint(g.repo(), cp).value());
  // The single parent is charged 33 bytes; the root Tree and its file add nothing to this count.
  EXPECT_EQ(memo.parent_bytes, 33u);

  // With the Checkpoint itself gone a new inspection must fail, so an equal answer can only come
  // from the memo. The direct call at the end confirms that the removal took effect.
  g.remove(blob);
  g.remove(root);
  g.remove(cp);
  EXPECT_EQ(memo.inspect(g.repo(), cp).value(), *first);
  EXPECT_EQ(outcome(inspect_checkpoint(g.repo(), cp)), not_found(cp));
}

// 100 directories sharing a Tree of 10,000 files expand past the bound.
TEST_F(Scoped, InspectsWithTheExpansionBounds) {
  // 100 directory entries plus 100 * 10,000 files make 1,000,100, just 100 over the maximum.
  const ObjectId cp = g.checkpoint_of(g.fanout(100, 10'000));
  EXPECT_EQ(outcome(memo.inspect(g.repo(), cp), "QUERY_LIMIT_EXCEEDED"),
            "query bound `checkpoint_expanded_tree_entries` is 1000100, maximum 1000000");
  // The direct call accepts the same Checkpoint, so the refusal above comes from the bounds the
  // memo applies and not from a damaged graph.
  EXPECT_TRUE(inspect_checkpoint(g.repo(), cp));
}

TEST_F(Scoped, AnotherControlDirectoryEmptiesTheMemo) {
  ObjectGraph other;
  const std::vector<Entry> same = {file("a", g.blob("a"))};
  // The parent makes parent_bytes nonzero before the switch; without it the later check for zero
  // would prove nothing.
  const ObjectId here = g.checkpoint(g.tree(same), {g.checkpoint(g.tree({}))});
  ASSERT_TRUE(memo.inspect(g.repo(), here));
  ASSERT_EQ(memo.inspections.size(), 1u);

  // The other repository does not hold this Checkpoint: it is inspected
  // there, not served from the first repository's memo.
  EXPECT_EQ(outcome(memo.inspect(other.repo(), here)), not_found(here));
  struct stat st;
  ASSERT_EQ(::stat(other.repo().control_path.c_str(), &st), 0);
  const unix_fs::EntryId identity = unix_fs::EntryId::of(st);
  // The scope has moved although the inspection failed, so a failed call is enough to drop the
  // first repository's entries.
  EXPECT_EQ(memo.scope, identity);
  EXPECT_TRUE(memo.inspections.empty());
  EXPECT_EQ(memo.parent_bytes, 0u);

  const ObjectId there = other.checkpoint(other.tree({file("b", other.blob("b"))}));
  ASSERT_TRUE(memo.inspect(other.repo(), there));
  ASSERT_EQ(memo.inspections.size(), 1u);
  EXPECT_EQ(memo.inspections.begin()->first.first, there);
}

TEST_F(Scoped, FailedInspectionIsNotRemembered) {
  const ObjectId blob = g.blob("comes back");
  const ObjectId cp = g.checkpoint_of({file("f", blob)});
  g.remove(blob);
  EXPECT_EQ(outcome(memo.inspect(g.repo(), cp)), not_found(blob));
  EXPECT_TRUE(memo.inspections.empty());
  // Identical content yields the identical id, so this restores the very object the Tree refers
  // to.
  EXPECT_EQ(g.blob("comes back"), blob);
  EXPECT_TRUE(memo.inspect(g.repo(), cp));
  EXPECT_EQ(memo.inspections.size(), 1u);
}

TEST_F(Scoped, StopsRememberingAtItsEntryBound) {
  memo.max_entries = 2;
  std::vector<ObjectId> cps;
  for (const char* name : {"a", "b", "c"}) cps.push_back(g.checkpoint_of({file(name, g.blob(name))}));
  for (const ObjectId& cp : cps) ASSERT_TRUE(memo.inspect(g.repo(), cp));
  // A full memo keeps what it has: the third call succeeds but evicts neither earlier entry.
  EXPECT_EQ(memo.inspections.size(), 2u);
  // The third is inspected again each time it is asked for.
  g.remove(cps[2]);
  EXPECT_EQ(outcome(memo.inspect(g.repo(), cps[2])), not_found(cps[2]));
  g.remove(cps[0]);
  EXPECT_TRUE(memo.inspect(g.repo(), cps[0]));
}

TEST_F(Scoped, StopsRememberingParentListsPastTheirByteBound) {
  memo.max_parent_bytes = 3 * 33;
  const ObjectId root = g.tree({});
  std::vector<ObjectId> parents;
  for (const char* name : {"a", "b", "c", "d"}) parents.push_back(g.checkpoint_of({file(name, g.blob(name))}));
  const ObjectId two = g.checkpoint(root, {parents[0], parents[1]});
  // Keeping this one would need 66 + 66 = 132 bytes against a bound of 99, so its full result is
  // returned but not stored.
  const ObjectId other_two = g.checkpoint(root, {parents[2], parents[3]});
  const ObjectId one = g.checkpoint(root, {parents[3]});
  const ObjectId none = g.checkpoint(root);

  ASSERT_TRUE(memo.inspect(g.repo(), two));
  EXPECT_EQ(memo.parent_bytes, 66u);
  auto not_kept = memo.inspect(g.repo(), other_two);
  ASSERT_TRUE(not_kept);
  EXPECT_EQ(not_kept->parents.size(), 2u);
  EXPECT_EQ(memo.parent_bytes, 66u);
  // 66 + 33 = 99 meets the bound exactly and is still kept; a skipped entry does not stop later,
  // smaller ones.
  ASSERT_TRUE(memo.inspect(g.repo(), one));
  // Without parents the cost is zero, so this fits even when the byte budget is used up.
  ASSERT_TRUE(memo.inspect(g.repo(), none));
  EXPECT_EQ(memo.parent_bytes, 99u);
  EXPECT_EQ(memo.inspections.size(), 3u);
  EXPECT_FALSE(memo.inspections.contains({other_two, ExpansionPolicyKey{}}));
}

}  // namespace scoped_inspections_test
}  // namespace
}  // namespace quorl::checkpoint
