// The tree diff engine over stored Trees: the entries and their order, the
// subtrees it never reads, the receivers' budgets and limits with their
// exact messages, depth, and the errors of the objects it reads.
#include "diff/tree_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diff/fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace tree_diff_test {

using namespace diff::test;
using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

// The entries of an unbounded diff of two literal trees, as lines.
std::vector<std::string> diff_lines(DiffRepo& store, const Node& before, const Node& after) {
  OperationalDiffEntries sink;
  // Both trees go into the same store, where equal subtrees get equal identities, and that is what
  // lets the diff skip them.
  auto done = diff_trees(store.repo(), store.write(before), store.write(after), sink);
  // Not fatal, because GoogleTest's ASSERT macros cannot be used in a function that returns a
  // value. After a failure the caller still gets the entries collected up to that point.
  EXPECT_TRUE(done) << done.error().message();
  return lines(sink.entries());
}

TEST(TreeDiffTest, EntriesInPreOrderOfComponents) {
  struct Case {
    std::string name;
    Node before;
    Node after;
    std::vector<std::string> expected;
  };
  // Siblings are ordered by name, not by full path. `a` sorts before `a.txt`, so `a/b` is listed
  // first, although as whole strings `a.txt` would precede `a/b`. The name starting with byte 0xC3
  // must sort after `z` (0x7A); compared as signed chars it would be negative and come first.
  const std::vector<Case> cases = {
      {"identical", dir({{"a", file("1")}}), dir({{"a", file("1")}}), {}},
      {"directory replaced by a file: one entry, nothing below",
       dir({{"src", dir({{"main.c", file("m")}, {"lib", dir({{"x", file("x")}})}})}}),
       dir({{"src", file("src")}}),
       {"type_changed src"}},
      {"new directory, each directory before its contents",
       dir(),
       dir({{"d", dir({{"x", file("x")}, {"e", dir({{"f", file("f")}})}})}}),
       {"added d", "added d/e", "added d/e/f", "added d/x"}},
      {"removed directory, the mirror image",
       dir({{"d", dir({{"x", file("x")}, {"e", dir({{"f", file("f")}})}})}}),
       dir(),
       {"removed d", "removed d/e", "removed d/e/f", "removed d/x"}},
      {"a directory's changes before a name that sorts after it as a component",
       dir({{"a", dir({{"b", file("1")}})}, {"a.txt", file("1")}, {"a0", file("1")}}),
       dir({{"a", dir({{"b", file("2")}})}, {"a.txt", file("2")}, {"a0", file("2")}}),
       {"modified a/b", "modified a.txt", "modified a0"}},
      {"a one-sided directory among changed siblings",
       dir({{"a.txt", file("1")}, {"b", file("1")}}),
       dir({{"a", dir({{"x", file("x")}})}, {"a.txt", file("2")}, {"b", file("1")}}),
       {"added a", "added a/x", "modified a.txt"}},
      {"names compare as unsigned bytes",
       dir({{"Z", file("1")}, {"\xc3\xa9", file("1")}}),
       dir({{"Z", file("1")}, {"z", file("1")}}),
       {"added z", "removed \xc3\xa9"}},
      {"executable flag alone, and with content",
       dir({{"flag", file("1", false)}, {"both", file("1", false)}}),
       dir({{"flag", file("1", true)}, {"both", file("2", true)}}),
       {"modified both", "executable_changed flag"}},
      {"file to symbolic link with the same bytes",
       dir({{"l", file("t")}}),
       dir({{"l", link("t")}}),
       {"type_changed l"}},
      {"symbolic link retargeted", dir({{"l", link("a")}}), dir({{"l", link("b")}}), {"modified l"}},
      {"an empty directory added and one removed",
       dir({{"old", dir()}}),
       dir({{"new", dir()}}),
       {"added new", "removed old"}},
  };
  for (const Case& c : cases) {
    // A new store for each case, so no case can rely on objects written by an earlier one.
    DiffRepo store;
    EXPECT_EQ(diff_lines(store, c.before, c.after), c.expected) << c.name;
  }
}

TEST(TreeDiffTest, EntriesCarryBothStates) {
  DiffRepo store;
  const auto one = store.blob("1");
  const auto two = store.blob("2");
  const auto sub = store.write(dir({{"x", file("1")}}));
  OperationalDiffEntries sink;
  // `d` changes from a directory to an executable file, `f` changes content, `g` disappears and
  // `h` appears.
  ASSERT_TRUE(diff_trees(store.repo(), store.write(dir({{"d", tree_ref(sub)}, {"f", file("1")}, {"g", file("1")}})),
                         store.write(dir({{"d", file("2", true)}, {"f", file("2")}, {"h", file("1", true)}})),
                         sink));
  // `g` and `h` refer to the same Blob, yet they stay a removal and an addition: entries are
  // matched by name, and equal content under another name does not join them. A one-sided entry
  // leaves the other state empty.
  const std::vector<DiffEntry> expected = {
      {"d", DiffKind::TypeChanged, state("directory", sub), state("file", two, true)},
      {"f", DiffKind::Modified, state("file", one), state("file", two)},
      {"g", DiffKind::Removed, state("file", one), std::nullopt},
      {"h", DiffKind::Added, std::nullopt, state("file", one, true)},
  };
  EXPECT_EQ(sink.entries(), expected);
}

TEST(TreeDiffTest, EqualRootsReadNothing) {
  DiffRepo store;
  // Neither identity is stored, nor even a Tree.
  for (const auto& id : {oid(ObjectKind::Tree, 1), oid(ObjectKind::Blob, 2)}) {
    // Equality of the two IDs is tested before their kind and before the store is asked, so even a
    // pair of equal Blob IDs succeeds, with no entries and nothing charged.
    OperationalDiffEntries sink;
    EXPECT_EQ(outcome(diff_trees(store.repo(), id, id, sink)), "ok");
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_EQ(sink.tree_bytes().used, 0u);
  }
}

TEST(TreeDiffTest, SubtreesWithEqualIdentitiesAreNeverRead) {
  DiffRepo store;
  // A deep file changes; the directories beside its path are shared.
  const auto shared_top = store.write(dir({{"big", file("unchanged")}}));
  const auto shared_deep = store.write(dir({{"q", file("q")}}));
  // The two versions differ in the content of `src/deep/f` alone. `lib` and `src/other` are given
  // by identity and so are the same Tree on both sides.
  auto tree = [&](std::string content) {
    return dir({{"lib", tree_ref(shared_top)},
                {"src", dir({{"deep", dir({{"f", file(std::move(content))}})}, {"other", tree_ref(shared_deep)}})}});
  };
  const auto before = store.write(tree("1"));
  const auto after = store.write(tree("2"));
  // The first round runs with the shared Trees missing, the second with them corrupt. Reading
  // either one would end the diff with an error.
  for (bool corrupt : {false, true}) {
    if (corrupt) {
      store.corrupt(shared_top);
      store.corrupt(shared_deep);
    } else {
      store.remove(shared_top);
      store.remove(shared_deep);
    }
    OperationalDiffEntries sink;
    ASSERT_EQ(outcome(diff_trees(store.repo(), before, after, sink)), "ok");
    EXPECT_EQ(lines(sink.entries()), std::vector<std::string>{"modified src/deep/f"});
    // Three directory pairs were read: the roots, src and src/deep.
    const std::uint64_t root_cost = 4 + (38 + 3) * 2;
    // A Tree costs 4 bytes plus, for each entry, 38 and the length of its name. That makes 86 for
    // the root, 89 for `src` and 43 for `src/deep`, 218 in all; both sides are read, so the sum is
    // 436.
    const std::uint64_t src_cost = 4 + (38 + 4) + (38 + 5);
    const std::uint64_t deep_cost = 4 + 38 + 1;
    EXPECT_EQ(sink.tree_bytes().used, 2 * (root_cost + src_cost + deep_cost));
  }
}

TEST(TreeDiffTest, OneSidedSubtreesAreReadWhole) {
  DiffRepo store;
  const auto inner = store.write(dir({{"x", file("x")}}));
  const auto before = store.write(dir());
  const auto after = store.write(dir({{"d", dir({{"inner", tree_ref(inner)}})}}));
  // An added directory has no counterpart whose identity could match, so everything below it must
  // be read to be listed. The missing `d/inner` therefore fails the diff, where a subtree shared
  // by both sides would be skipped.
  store.remove(inner);
  OperationalDiffEntries sink;
  EXPECT_EQ(outcome(diff_trees(store.repo(), before, after, sink), "OBJECT_NOT_FOUND"), not_found(inner));
}

TEST(TreeDiffTest, RefusesRootsThatAreNotTrees) {
  DiffRepo store;
  const auto tree = store.write(dir({{"a", file("1")}}));
  const auto blob = store.blob("1");
  const auto checkpoint = store.checkpoint(tree);
  const auto absent = oid(ObjectKind::Tree, 9);
  struct Case {
    id::ObjectId before, after;
    std::string expected;
  };
  // The two IDs in each case differ, as they must: equal ones would succeed before any check. The
  // bad root is tried on both sides, once for a wrong kind and once for a missing object.
  const std::vector<Case> cases = {
      {blob, tree, mismatch(blob, "blob", "tree")},
      {tree, checkpoint, mismatch(checkpoint, "checkpoint", "tree")},
      {absent, tree, not_found(absent)},
      {tree, absent, not_found(absent)},
  };
  for (const Case& c : cases) {
    OperationalDiffEntries sink;
    EXPECT_EQ(outcome(diff_trees(store.repo(), c.before, c.after, sink)), c.expected);
  }
}

// Trees for the budget tests: two same-name pairs at the root ("a", "b"),
// then a one-sided entry ("c").
struct BudgetTrees {
  // The store is used here for writing only and no reference to it is kept; the struct holds just
  // the three root IDs. `pair_then_one_sided` leaves out `b`, so that a single pair can be
  // followed by a one-sided entry.
  explicit BudgetTrees(DiffRepo& store)
      : before(store.write(dir({{"a", file("1")}, {"b", file("1")}}))),
        after(store.write(dir({{"a", file("2")}, {"b", file("2")}, {"c", file("3")}}))),
        pair_then_one_sided(store.write(dir({{"a", file("2")}, {"c", file("3")}}))) {}
  id::ObjectId before, after, pair_then_one_sided;
};

TEST(TreeDiffTest, TreeEntryLimitCountsPairsTwiceAndOneSidedEntriesOnce) {
  DiffRepo store;
  const BudgetTrees trees(store);
  // High enough never to be reached by these trees, so a refusal below comes from the limit on
  // examined entries.
  const CountLimit changed{"changed", 100};
  {
    // The pair `a` counts 2, once for each side, which is exactly the maximum; `c` exists on one
    // side and counts 1.
    BoundedDiffEntries sink(changed, {"entries", 2});
    // One pair fits; the one-sided "c" after it makes 3.
    EXPECT_EQ(outcome(diff_trees(store.repo(), store.write(dir({{"a", file("1")}})), trees.pair_then_one_sided, sink),
                      "QUERY_LIMIT_EXCEEDED"),
              limit("entries", 3, 2));
  }
  {
    BoundedDiffEntries sink(changed, {"entries", 2});
    // The second pair makes 4.
    EXPECT_EQ(outcome(diff_trees(store.repo(), trees.before, trees.after, sink)), limit("entries", 4, 2));
  }
  {
    // Two pairs and one one-sided entry make 2 + 2 + 1 = 5, so a limit of exactly 5 lets the whole
    // diff through.
    BoundedDiffEntries sink(changed, {"entries", 5});
    ASSERT_EQ(outcome(diff_trees(store.repo(), trees.before, trees.after, sink)), "ok");
    EXPECT_EQ(sink.examined(), 5u);
    EXPECT_EQ(lines(sink.entries()), (std::vector<std::string>{"modified a", "modified b", "added c"}));
  }
}

TEST(TreeDiffTest, UnchangedPairsCountAsExamined) {
  DiffRepo store;
  BoundedDiffEntries sink({"changed", 10}, {"entries", 100});
  ASSERT_TRUE(diff_trees(store.repo(), store.write(dir({{"a", file("1")}, {"b", file("1")}, {"c", file("1")}})),
                         store.write(dir({{"a", file("1")}, {"b", file("2")}, {"c", file("1")}})), sink));
  // Three pairs count 2 each although only `b` differs. The examined count measures the entries
  // compared, not the changes found.
  EXPECT_EQ(sink.examined(), 6u);
  EXPECT_EQ(lines(sink.entries()), std::vector<std::string>{"modified b"});
}

TEST(TreeDiffTest, ChangedPathLimitAcceptsItsMaximumAndRefusesTheNext) {
  DiffRepo store;
  const BudgetTrees trees(store);
  // The trees differ in three paths. With room for 0, 1 or 2, the first change too many is
  // refused, the message gives the count it would have made, and the entries accepted before it
  // stay in the receiver.
  for (std::uint64_t maximum : {0, 1, 2}) {
    BoundedDiffEntries sink({"run_drift_changed_paths", maximum}, {"entries", 100});
    EXPECT_EQ(outcome(diff_trees(store.repo(), trees.before, trees.after, sink), "QUERY_LIMIT_EXCEEDED"),
              limit("run_drift_changed_paths", maximum + 1, maximum));
    EXPECT_EQ(sink.entries().size(), maximum);
  }
  BoundedDiffEntries sink({"run_drift_changed_paths", 3}, {"entries", 100});
  EXPECT_EQ(outcome(diff_trees(store.repo(), trees.before, trees.after, sink)), "ok");
}

TEST(TreeDiffTest, PathBytesBudget) {
  DiffRepo store;
  const auto before = store.write(dir());
  // The first name is 10 bytes long and sorts before `b`, so a budget of 10 is used up exactly by
  // the first entry and the second would make it 11.
  const auto after = store.write(dir({{"0123456789", file("1")}, {"b", file("1")}}));
  {
    OperationalDiffEntries sink(path_bytes_budget(10));
    EXPECT_EQ(outcome(diff_trees(store.repo(), before, after, sink), "QUERY_LIMIT_EXCEEDED"),
              limit("diff_path_bytes", 11, 10));
    // The entry that fitted exactly was kept; the refused one was not paid for.
    EXPECT_EQ(lines(sink.entries()), std::vector<std::string>{"added 0123456789"});
    // This receiver charges a path its length once, and a refused charge leaves the sum where it
    // was.
    EXPECT_EQ(sink.path_bytes().used, 10u);
  }
  {
    // A bounded receiver pays the same way once its count allows the entry.
    BoundedDiffEntries sink({"changed", 5}, {"entries", 5}, path_bytes_budget(10));
    EXPECT_EQ(outcome(diff_trees(store.repo(), before, after, sink)), limit("diff_path_bytes", 11, 10));
  }
  // The two paths together take 10 + 1 = 11 bytes, and a budget that is met exactly is still
  // accepted.
  OperationalDiffEntries sink(path_bytes_budget(11));
  EXPECT_EQ(outcome(diff_trees(store.repo(), before, after, sink)), "ok");
}

TEST(TreeDiffTest, TreeBytesBudgetPaysEveryTreeRead) {
  DiffRepo store;
  // Roots of 43 bytes each (4 + 38 + 1); the one-sided "d" holds one entry
  // of 38 + 1 bytes, 43 too.
  const auto before = store.write(dir({{"a", file("1")}}));
  const auto after = store.write(dir({{"d", dir({{"x", file("x")}})}}));
  struct Case {
    std::uint64_t maximum;
    std::string expected;
  };
  // Three Trees of 43 bytes are read, so the sum goes 43, 86, 129. Each refused maximum is one
  // byte short of one of these steps and stops the diff at the first, second or third Tree.
  const std::vector<Case> cases = {
      {42, limit("diff_tree_bytes", 43, 42)},
      {85, limit("diff_tree_bytes", 86, 85)},
      {128, limit("diff_tree_bytes", 129, 128)},
      {129, "ok"},
  };
  for (const Case& c : cases) {
    // The tree budget is the second argument, so the path budget is passed with its default to
    // reach it.
    OperationalDiffEntries sink(path_bytes_budget(), tree_bytes_budget(c.maximum));
    EXPECT_EQ(outcome(diff_trees(store.repo(), before, after, sink)), c.expected) << c.maximum;
  }
}

TEST(TreeDiffTest, DefaultBudgetsAndTheirNames) {
  OperationalDiffEntries sink;
  EXPECT_EQ(sink.path_bytes().name, "diff_path_bytes");
  // 268,435,456 is 2 to the power of 28, or 256 MiB; the tree budget has the same size.
  EXPECT_EQ(sink.path_bytes().maximum, 268'435'456u);
  EXPECT_EQ(sink.tree_bytes().name, "diff_tree_bytes");
  EXPECT_EQ(sink.tree_bytes().maximum, 268'435'456u);
  // Sums saturate instead of wrapping round below the maximum.
  Budget budget{"b", 5, UINT64_MAX - 1};
  EXPECT_EQ(outcome(budget.charge(UINT64_MAX)), limit("b", UINT64_MAX, UINT64_MAX - 1));
  // The refused charge is not added, so the budget still shows the 5 bytes from before.
  EXPECT_EQ(budget.used, 5u);
}

// A chain of `levels` directories "d/d/.../d" holding one file "f".
Node chain(std::size_t levels, std::string content) {
  // Built from the inside out. The first round wraps the file under the name `f`, and each later
  // round wraps the result under `d`. The root counts as a level, so `chain(5, ...)` holds the
  // file at `d/d/d/d/f`.
  Node node = file(std::move(content));
  std::string name = "f";
  for (std::size_t i = 0; i < levels; ++i) {
    node = dir({{name, std::move(node)}});
    name = "d";
  }
  return node;
}

TEST(TreeDiffTest, DepthOfDirectoryPairsAndOneSidedEntries) {
  // Every command walks 1,024 levels deep; 4 levels show the same rules.
  static_assert(checkpoint::DepthLimit{}.maximum == 1024);
  const checkpoint::DepthLimit four{4};
  const std::string depth_exceeded = "invalid Tree object: directory depth exceeds supported maximum 4";
  DiffRepo store;
  // In a chain of n directories below the root the file's path has n + 1
  // components and the deepest directory pair is a frame of depth n.
  const auto deep_4_before = store.write(chain(5, "1"));
  const auto deep_4_after = store.write(chain(5, "2"));
  {
    OperationalDiffEntries sink;
    ASSERT_EQ(outcome(diff_trees(store.repo(), deep_4_before, deep_4_after, sink, four)), "ok");
    ASSERT_EQ(sink.entries().size(), 1u);
    // Four separators mean five components: the changed file lies one component deeper than the
    // deepest directory pair.
    EXPECT_EQ(std::count(sink.entries()[0].path.begin(), sink.entries()[0].path.end(), '/'), 4);
  }
  // One more directory around each chain puts the deepest pair at depth 5, past the limit of 4.
  const auto deep_5_before = store.write(dir({{"d", tree_ref(deep_4_before)}}));
  const auto deep_5_after = store.write(dir({{"d", tree_ref(deep_4_after)}}));
  {
    OperationalDiffEntries sink;
    EXPECT_EQ(outcome(diff_trees(store.repo(), deep_5_before, deep_5_after, sink, four), "INVALID_TREE"),
              depth_exceeded);
  }
  // One-sided: a path of 5 components is retained at depth 4.
  const auto empty = store.write(dir());
  {
    OperationalDiffEntries sink;
    ASSERT_EQ(outcome(diff_trees(store.repo(), empty, deep_4_after, sink, four)), "ok");
    // Each of the four directories has its own line and the file is the fifth. Every directory
    // comes before its contents, so the last entry is the file.
    EXPECT_EQ(sink.entries().size(), 5u);
    EXPECT_EQ(sink.entries().back().change, DiffKind::Added);
  }
  {
    // The same limit on the removed side: below the empty root the chain has five directories, and
    // its file would have a path of six components.
    OperationalDiffEntries sink;
    EXPECT_EQ(outcome(diff_trees(store.repo(), deep_5_before, empty, sink, four)), depth_exceeded);
  }
}

}  // namespace tree_diff_test
}  // namespace
}  // namespace quorl::diff
