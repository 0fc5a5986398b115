// The search for the first path of a captured tree that its Capture Policy
// does not track: pre-order, membership only, and the depth limit applied
// only where the walk descends.
#include "checkpoint/tree/untracked_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace untracked_path_test {

using capture_policy::CapturePolicy;
using capture_policy::ExcludedScope;
using id::ObjectId;
using quorl::test::outcome;
using namespace test_support;

CapturePolicy tracking(std::vector<std::string> paths, std::vector<ExcludedScope> exclusions = {}) {
  return CapturePolicy::make(std::move(paths), std::move(exclusions)).value();
}

// "none" when every path is tracked, else the path found or the failure.
std::string search(const ObjectGraph& g, const ObjectId& root, const CapturePolicy& policy, DepthLimit depth = {},
                   const TreeMemo* kept = nullptr) {
  auto found = checkpoint_untracked_path(g.repo(), root, policy, depth, kept);
  if (!found) return found.error().message();
  return found->value_or("none");
}

class Untracked : public ::testing::Test {
 protected:
  ObjectGraph g;
};

TEST_F(Untracked, FindsTheFirstUntrackedPathInPreOrder) {
  const ObjectId x = g.blob("x");
  const ObjectId a = g.tree({file("x", x), file("y", x)});
  // Pre-order meets a, a/x, a/y, then a.txt: byte order of paths would put
  // a.txt before a/x.
  const ObjectId root = g.tree({dir("a", a), file("a.txt", x), link("b", x)});
  const ObjectId shared_root = g.tree({dir("p", a), dir("q", a)});
  const ObjectId everything = g.tree({dir("a", a), file("a.txt", x), link("b", x)});
  struct Case {
    const char* name;
    ObjectId root;
    CapturePolicy policy;
    std::string expected;
  } cases[] = {
      {"empty root, empty policy", g.tree({}), tracking({}), "none"},
      {"empty root, any policy", g.tree({}), tracking({"a", "a/x"}), "none"},
      {"every path tracked", everything, tracking({"a", "a.txt", "a/x", "a/y", "b"}), "none"},
      {"empty policy: the first entry", root, tracking({}), "a"},
      {"untracked directory is returned itself", root, tracking({"a.txt", "b"}), "a"},
      {"file inside a tracked directory", root, tracking({"a", "a/x", "a.txt", "b"}), "a/y"},
      {"inside a directory before the next name", root, tracking({"a", "b"}), "a/x"},
      {"a later sibling", root, tracking({"a", "a/x", "a/y", "a.txt"}), "b"},
      {"shared subtree under its second path", shared_root, tracking({"p", "p/x", "p/y", "q", "q/x"}), "q/y"},
      {"exclusions play no part", root,
       tracking({"a", "a/x", "a/y", "a.txt"}, {ExcludedScope::exact("b").value()}), "b"},
      {"a tracked extra path is no fault", root, tracking({"a", "a/x", "a/y", "a.txt", "b", "c"}), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(search(g, c.root, c.policy), c.expected) << c.name;

  // The same answers from the Trees an inspection of each root kept, with
  // every Tree file gone from the store: the walk reads none of them, and
  // finds what it found reading them (the replay lends it what its
  // inspection of a capture just read).
  TreeVerificationCache memo;
  memo.trees.max_entries = 1 << 20;
  for (const Case& c : cases) ASSERT_TRUE(preflight_tree(g.repo(), c.root, false, std::nullopt, false, &memo)) << c.name;
  ASSERT_FALSE(memo.trees.trees.empty());
  for (const auto& [tree_id, tree] : memo.trees.trees) g.remove(tree_id);
  for (const Case& c : cases) EXPECT_EQ(search(g, c.root, c.policy, {}, &memo.trees), c.expected) << c.name;
  // Without them, the walk reads and misses the Trees.
  EXPECT_EQ(search(g, root, tracking({})), "object " + root.to_string() + " does not exist");
}

// Kept Trees are walked under the same depth bound as read ones.
TEST_F(Untracked, KeptTreesKeepTheDepthBound) {
  const ObjectId root = g.chain(5);
  TreeVerificationCache memo;
  memo.trees.max_entries = 1 << 20;
  ASSERT_TRUE(preflight_tree(g.repo(), root, false, std::nullopt, false, &memo));
  std::vector<std::string> paths;
  std::string path = "d";
  for (int level = 1; level <= 5; ++level, path += "/d") paths.push_back(path);
  for (const auto& [tree_id, tree] : memo.trees.trees) g.remove(tree_id);
  EXPECT_EQ(search(g, root, tracking(paths), DepthLimit{4}, &memo.trees),
            "invalid Tree object: directory depth exceeds supported maximum 4");
  paths.pop_back();
  EXPECT_EQ(search(g, root, tracking(paths), DepthLimit{4}, &memo.trees), paths.back() + "/d");
}

// Only tracked directories are entered, so a missing or foreign object below
// an untracked directory is never read.
TEST_F(Untracked, ReadsOnlyTheTreesOfTrackedDirectories) {
  const ObjectId gone = g.tree({file("x", g.blob("x"))});
  const ObjectId root = g.tree({dir("a", gone), file("b", g.blob("b"))});
  g.remove(gone);
  EXPECT_EQ(search(g, root, tracking({})), "a");
  EXPECT_EQ(search(g, root, tracking({"b"})), "a");
  EXPECT_EQ(search(g, root, tracking({"a", "b"})), "object " + gone.to_string() + " does not exist");

  const ObjectId blob = g.blob("not a tree");
  EXPECT_EQ(outcome(checkpoint_untracked_path(g.repo(), blob, tracking({})), "OBJECT_TYPE_MISMATCH"),
            "object " + blob.to_string() + " has type blob, expected tree");
}

TEST_F(Untracked, DepthIsCheckedOnlyWhereTheWalkDescends) {
  // With a bound of 4 levels (1,024 for every command), the chain's last
  // Tree lies 5 levels below the root.
  static_assert(DepthLimit{}.maximum == 1024);
  const DepthLimit four{4};
  const ObjectId root = g.chain(5);
  std::vector<std::string> paths;
  std::string path = "d";
  for (int level = 1; level <= 5; ++level, path += "/d") paths.push_back(path);
  const std::string deepest = paths.back();

  EXPECT_EQ(search(g, root, tracking(paths), four), "invalid Tree object: directory depth exceeds supported maximum 4");
  paths.pop_back();
  EXPECT_EQ(search(g, root, tracking(paths), four), deepest);
}

}  // namespace untracked_path_test
}  // namespace
}  // namespace quorl::checkpoint
