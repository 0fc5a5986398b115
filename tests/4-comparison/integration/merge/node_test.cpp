// Merge trees: loading verifies every object a Tree reaches and stops at the
// deepest supported directory; storing and persisting give the Trees' own
// identities in both modes, and only publishing writes; flattening charges
// each path twice; lookup and replacement by path; the path budget; the small
// shared checks. Deep trees are copied, released, loaded and stored on a
// small stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/merge_fixture.hpp"
#include "integration/merge/node.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace node_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::file;
using checkpoint::test_support::link;
using checkpoint::test_support::ObjectGraph;
using object::EntryKind;
using test::coded;
using test_support::exact;
using test_support::flat;
using test_support::run_on_small_stack;
using test_support::stored_objects;

// A hand-made directory chain `height` levels deep ("d/d/.../d"), ending in
// one file "f", built without the store: a file node and `height` directory
// nodes whose entries name made-up Trees.
Node hand_chain(std::size_t height) {
  // The loop builds from the bottom up. Height 1 is a directory holding "f"; height 3 is reached
  // as "d/d/f", since the top directory has no name of its own.
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "x");
  Node top(exact(EntryKind::File, blob));
  std::string name = "f";
  for (std::size_t i = 0; i < height; ++i) {
    Node::Children children;
    // The finished subtree moves into the map before `top` is overwritten, so each level takes
    // over the one below it and nothing is copied.
    children.emplace(name, std::move(top));
    // Hashing the loop counter gives each level a different Tree id that matches no real content.
    // A test that expects true identities therefore shows that they were computed again and not
    // carried over.
    top = Node(exact(EntryKind::Directory, id::ObjectId::for_payload(id::ObjectKind::Tree, std::to_string(i))),
               std::move(children));
    // Only the innermost entry is called "f"; from the second pass on, the child being wrapped is
    // a directory.
    name = "d";
  }
  return top;
}

// One root covers an executable file, a symlink, a filled directory and an empty one, so a lost
// flag or a mixed-up kind shows as a difference in the map.
TEST(MergeNodeLoad, GivesEveryEntryOfTheTreeWithItsKindFlagAndObject) {
  ObjectGraph g;
  const id::ObjectId text = g.blob("text\n");
  const id::ObjectId tool = g.blob("#!/bin/sh\n");
  const id::ObjectId target = g.blob("text");
  const id::ObjectId inner = g.tree({file("a", text)});
  const id::ObjectId root = g.tree({file("run", tool, true), link("ln", target), dir("sub", inner), dir("e", g.tree({}))});

  auto loaded = load_tree_node(g.repo(), root, 0);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->entry, exact(EntryKind::Directory, root));
  // The root is not listed, since flattening starts below it. The empty directory "e" still
  // appears, through its own entry and with nothing beneath it.
  const FlatEntries expected{
      {"e", exact(EntryKind::Directory, g.tree({}))},  {"ln", exact(EntryKind::Symlink, target)},
      {"run", exact(EntryKind::File, tool, true)},     {"sub", exact(EntryKind::Directory, inner)},
      {"sub/a", exact(EntryKind::File, text)},
  };
  EXPECT_EQ(flat(*loaded), expected);
}

// The blob lies one directory down and the load never needs its bytes, so this passes only if the
// load checks that file objects exist and does not stop at the Trees.
TEST(MergeNodeLoad, FailsWithTheStoreErrorForAMissingBlobWhoseContentIsNeverUsed) {
  ObjectGraph g;
  const id::ObjectId gone = g.blob("gone");
  const id::ObjectId root = g.tree({dir("a", g.tree({file("b", gone)}))});
  g.remove(gone);
  // The expected text comes from the store error itself, wrapped in a Result because `coded` takes
  // one. The check then holds that the error arrives unchanged.
  EXPECT_EQ(coded(load_tree_node(g.repo(), root, 0)), coded(Result<void>(fail(error::Error::object_not_found(gone)))));
}

TEST(MergeNodeLoad, RefusesAnObjectOfAnotherKindWhereATreeIsNamed) {
  ObjectGraph g;
  const id::ObjectId blob = g.blob("not a tree");
  EXPECT_EQ(coded(load_tree_node(g.repo(), blob, 0)),
            "OBJECT_TYPE_MISMATCH: object " + blob.to_string() + " has type blob, expected tree");
}

// The limit applies to the start depth plus the levels below it: 1024 + 0 and 0 + 1024 load, while
// 1025 + 0, 1 + 1024 and 0 + 1025 fail.
TEST(MergeNodeLoad, DirectoriesNestAtMost1024LevelsBelowTheRoot) {
  ObjectGraph g;
  // chain(n) is n directories "d" below its top; the top is the root.
  struct Row {
    std::size_t height;
    std::uint64_t start_depth;
    std::string outcome;
  };
  const std::string too_deep = "INVALID_TREE: invalid Tree object: Tree depth exceeds supported maximum 1024";
  const std::vector<Row> rows{
      {1024, 0, "ok"},
      {1025, 0, too_deep},
      {0, 1024, "ok"},
      {1, 1024, too_deep},
      {0, 1025, too_deep},
  };
  for (const Row& row : rows) {
    const id::ObjectId top = g.chain(row.height);
    // Starts as a failure with its own text, so a load that never ran on the thread cannot match
    // any expected outcome.
    Result<Node> loaded = fail(error::Error::invalid_argument("not run"));
    // Building the chain stays on the normal stack; the load alone runs on the small one, where a
    // call per directory level could overflow at 1024 levels.
    run_on_small_stack([&] { loaded = load_tree_node(g.repo(), top, row.start_depth); });
    EXPECT_EQ(coded(loaded), row.outcome) << row.height << " below depth " << row.start_depth;
    // Height 0 has no "d" to look up, and 2 * 0 - 1 would wrap around in the unsigned arithmetic
    // of the next line.
    if (loaded && row.height > 0) {
      // Makes "d/d/.../d" by filling with slashes and overwriting every even position: height 2
      // gives 3 characters, "d/d". Height 1024 gives 2047.
      std::string deepest(2 * row.height - 1, '/');
      for (std::size_t i = 0; i < deepest.size(); i += 2) deepest[i] = 'd';
      const Node* bottom = node_at_path(*loaded, deepest);
      ASSERT_NE(bottom, nullptr);
      // The lowest directory of a chain is the empty Tree, which proves that the walk reached the
      // real bottom and did not stop a level early.
      EXPECT_EQ(bottom->entry, exact(EntryKind::Directory, g.tree({})));
    }
  }
}

// The Tree was never stored, so reading it first would give an object-not-found error. Getting the
// depth error instead fixes the order of the two checks.
TEST(MergeNodeLoad, TheDepthIsCheckedBeforeTheTreeIsRead) {
  ObjectGraph g;
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Tree, "never stored");
  EXPECT_EQ(coded(load_tree_node(g.repo(), missing, 1025)),
            "INVALID_TREE: invalid Tree object: Tree depth exceeds supported maximum 1024");
}

TEST(MergeNodeLoad, AMemoSharedByLoadsGivesWhatSeparateLoadsGiveAndRemembersNoFailure) {
  ObjectGraph g;
  // This subtree has a nested directory, so reusing it from the memo must bring back children at
  // more than one level.
  const id::ObjectId shared = g.tree({file("x", g.blob("x")), dir("y", g.tree({file("z", g.blob("z"))}))});
  const id::ObjectId left = g.tree({dir("a", shared), dir("b", shared)});
  const id::ObjectId right = g.tree({dir("c", shared), file("w", g.blob("w"))});
  TreeLoadMemo memo;
  // The shared subtree occurs twice within `left` and again in `right`, and loading `left` a
  // second time repeats a whole root. Reuse is thus tried within one load and across loads.
  for (const id::ObjectId& root : {left, right, left}) {
    auto with_memo = load_tree_node(g.repo(), root, 0, &memo);
    auto alone = load_tree_node(g.repo(), root, 0);
    ASSERT_TRUE(with_memo && alone);
    EXPECT_EQ(flat(*with_memo), flat(*alone));
  }
  // A read that failed is made again by the next load that needs it.
  const id::ObjectId late = id::ObjectId::for_payload(id::ObjectKind::Blob, "late");
  // The Tree names a blob that is not stored yet, so the first load through the memo has to fail
  // on the blob, not on the Tree.
  const id::ObjectId waiting = g.tree({file("l", late)});
  EXPECT_EQ(coded(load_tree_node(g.repo(), waiting, 0, &memo)),
            coded(Result<void>(fail(error::Error::object_not_found(late)))));
  EXPECT_EQ(g.blob("late"), late);
  // The same memo is passed again on purpose: had it kept the earlier failure, this load would
  // still fail although the blob now exists.
  EXPECT_TRUE(load_tree_node(g.repo(), waiting, 0, &memo));
}

// No children is valid input in both modes and gives the identity of a Tree with no entries, not
// an error.
TEST(MergeNodeStore, AnEmptyDirectoryIsTheEmptyTree) {
  ObjectGraph g;
  for (PublicationMode mode : {PublicationMode::Computing, PublicationMode::Publishing}) {
    auto stored = store_directory_node(g.repo(), {}, mode);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->entry, exact(EntryKind::Directory, object::Tree::make({}).value().id()));
  }
}

TEST(MergeNodeStore, BothModesGiveTheStoredTreesIdentityAndOnlyPublishingWrites) {
  ObjectGraph g;
  const id::ObjectId a = g.blob("a");
  const id::ObjectId b = g.blob("b");
  // The same content as a Tree ObjectGraph never stored.
  const object::Tree expected = g.make_tree({file("a", a, true), link("b", b), dir("c", g.tree({file("a", a)}))});
  // A function and not a single map, because each call to `store_directory_node` is given a map of
  // its own.
  const auto children = [&] {
    Node::Children made;
    made.emplace("a", Node(exact(EntryKind::File, a, true)));
    made.emplace("b", Node(exact(EntryKind::Symlink, b)));
    // This node has an entry but no children, although the Tree it names holds a file. The
    // parent's identity can match only if it is made from the child's entry, not from its children
    // map.
    made.emplace("c", Node(exact(EntryKind::Directory, g.tree({file("a", a)}))));
    return made;
  };
  const std::size_t before = stored_objects(g.repo());
  auto computed = store_directory_node(g.repo(), children(), PublicationMode::Computing);
  ASSERT_TRUE(computed) << computed.error().message();
  EXPECT_EQ(computed->entry.object_id(), expected.id());
  // The result keeps the children it was given, so a caller can go on walking or changing the tree
  // without loading it again.
  EXPECT_EQ(computed->children.size(), 3u);
  EXPECT_EQ(stored_objects(g.repo()), before);
  auto published = store_directory_node(g.repo(), children(), PublicationMode::Publishing);
  ASSERT_TRUE(published) << published.error().message();
  EXPECT_EQ(published->entry, computed->entry);
  // Just the outer Tree is new; the blobs and the Tree for "c" were stored before the count.
  EXPECT_EQ(stored_objects(g.repo()), before + 1);
  EXPECT_TRUE(g.repo().objects.read(expected.id()));
}

// A slash cannot be part of an entry name. The failure is compared with the one `TreeEntry::make`
// gives for the same arguments, so the store must pass that error on and not word its own.
TEST(MergeNodeStore, AChildTheTreeRefusesFailsTheStore) {
  ObjectGraph g;
  Node::Children children;
  children.emplace("bad/name", Node(exact(EntryKind::File, g.blob("x"))));
  auto stored = store_directory_node(g.repo(), std::move(children), PublicationMode::Computing);
  ASSERT_FALSE(stored);
  auto direct = object::TreeEntry::make("bad/name", EntryKind::File, false, g.blob("x"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(coded(stored), coded(direct));
}

TEST(MergeNodePersist, RestoresEveryDirectoryAfterInMemoryReplacementsAndKeepsUnchangedIdentities) {
  ObjectGraph g;
  const id::ObjectId one = g.blob("1");
  const id::ObjectId two = g.blob("2");
  const id::ObjectId root = g.tree({dir("a", g.tree({dir("b", g.tree({file("f", one)})), file("g", one)})), file("h", one)});
  Node loaded = load_tree_node(g.repo(), root, 0).value();

  // With nothing replaced, storing all directories again must arrive at the root id that was
  // loaded.
  auto unchanged = persist_node(g.repo(), loaded, PublicationMode::Computing);
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(unchanged->entry, loaded.entry);

  // Changes a file two directories down, so the ids of "b", "a" and the root all have to change,
  // though just one entry was touched.
  ASSERT_TRUE(replace_node_at_path(loaded, "a/b/f", Node(exact(EntryKind::File, two))));
  // An empty optional removes the entry instead of replacing it.
  ASSERT_TRUE(replace_node_at_path(loaded, "h", std::nullopt));
  // The entries on the way are stale until the tree is stored again.
  EXPECT_EQ(loaded.entry.object_id(), root);
  // Counted after the edits, which work in memory, so any later increase comes from persisting.
  const std::size_t before = stored_objects(g.repo());
  auto computed = persist_node(g.repo(), loaded, PublicationMode::Computing);
  EXPECT_EQ(stored_objects(g.repo()), before);
  auto published = persist_node(g.repo(), loaded, PublicationMode::Publishing);
  ASSERT_TRUE(computed && published);
  // These are built from the bottom up and after the count that follows computing mode, since
  // `g.tree` stores what it makes and would otherwise hide or fake a write.
  const id::ObjectId inner_b = g.tree({file("f", two)});
  const id::ObjectId inner_a = g.tree({dir("b", inner_b), file("g", one)});
  const id::ObjectId expected = g.tree({dir("a", inner_a)});
  EXPECT_EQ(computed->entry.object_id(), expected);
  EXPECT_EQ(published->entry.object_id(), expected);
  // The inner nodes must carry their new ids too, not just the root; a caller may go on to read
  // "a" or "a/b" from the result.
  EXPECT_EQ(node_at_path(*computed, "a")->entry.object_id(), inner_a);
  EXPECT_EQ(node_at_path(*computed, "a/b")->entry.object_id(), inner_b);
  // Three new Trees: b, a and the root.
  EXPECT_EQ(stored_objects(g.repo()), before + 3);
}

// A leaf names an object that already exists, so there is no Tree to build and its entry comes
// back as it was, even when publishing.
TEST(MergeNodePersist, ANonDirectoryPassesUnchanged) {
  ObjectGraph g;
  const Node leaf(exact(EntryKind::Symlink, g.blob("t")));
  auto persisted = persist_node(g.repo(), leaf, PublicationMode::Publishing);
  ASSERT_TRUE(persisted);
  EXPECT_EQ(persisted->entry, leaf.entry);
}

// All nodes are made, copied, assigned and destroyed inside the function run on the small stack,
// so destructors that recursed through the children would overflow here as well.
TEST(MergeNodeDeep, CopyAndReleaseOfTheDeepestTreeUseNoCallStackPerLevel) {
  run_on_small_stack([&] {
    Node deep = hand_chain(1025);
    Node copy = deep;
    Node assigned = hand_chain(3);
    // The target already holds a chain of three levels, so this covers assignment that must
    // release old children as well as copy 1025 new levels.
    assigned = copy;
    EXPECT_EQ(flat(assigned), flat(deep));
    std::string bottom;
    // 1025 directory nodes give 1024 "d/" steps, because the top one is the starting point and is
    // not named in the path.
    for (int i = 0; i < 1024; ++i) bottom += "d/";
    bottom += "f";
    ASSERT_NE(node_at_path(copy, bottom), nullptr);
    // The copy is its own: changing it leaves the original as it was.
    ASSERT_TRUE(replace_node_at_path(copy, bottom, std::nullopt));
    EXPECT_EQ(node_at_path(copy, bottom), nullptr);
    EXPECT_NE(node_at_path(deep, bottom), nullptr);
  });
}

// The source of each assignment lives inside the target. If the target released its children
// before taking the new value, it would read a node already destroyed.
TEST(MergeNodeDeep, ANodeTakesTheValueOfOneOfItsOwnDescendants) {
  Node moved = hand_chain(3);
  // The expected entries are saved first, since the move below takes the node they are read from.
  const FlatEntries below = flat(moved.children.at("d"));
  const ExactEntry entry = moved.children.at("d").entry;
  moved = std::move(moved.children.at("d"));
  EXPECT_EQ(moved.entry, entry);
  EXPECT_EQ(flat(moved), below);

  Node copied = hand_chain(3);
  // Two steps down a chain of three lies the directory that holds "f", so the result flattens to
  // that one path.
  copied = copied.children.at("d").children.at("d");
  EXPECT_EQ(flat(copied), (FlatEntries{{"f", flat(hand_chain(1)).at("f")}}));
}

TEST(MergeNodeDeep, PersistingAHandMadeChainGivesTheStoredChainsIdentity) {
  ObjectGraph g;
  const id::ObjectId blob = g.blob("x");
  id::ObjectId top = g.tree({file("f", blob)});
  // One Tree holding "f" plus 1024 wrappers makes 1025 directories, the same number as
  // `hand_chain(1025)`.
  for (int i = 1; i < 1025; ++i) top = g.tree({dir("d", top)});
  Node chain = hand_chain(1025);
  Result<Node> persisted = fail(error::Error::invalid_argument("not run"));
  run_on_small_stack([&] { persisted = persist_node(g.repo(), std::move(chain), PublicationMode::Computing); });
  ASSERT_TRUE(persisted) << persisted.error().message();
  // The ids in the chain were invented, so a match means each directory was hashed again after the
  // one below it.
  EXPECT_EQ(persisted->entry.object_id(), top);
}

// Lengths include the prefix: "p/q/a" is 5 bytes, "p/q/a/b" is 7 and "p/q/c" is 5, which makes 17
// and, charged twice, 34. The prefix "p/q" itself is neither added nor charged.
TEST(MergeNodeFlatten, AddsEveryDescendantBelowThePrefixChargingEachPathTwice) {
  ObjectGraph g;
  const id::ObjectId x = g.blob("x");
  const Node root = load_tree_node(g.repo(), g.tree({dir("a", g.tree({file("b", x)})), file("c", x, true)}), 0).value();
  FlatEntries out;
  IntegrationPathBudget budget(2);
  ASSERT_TRUE(flatten_node(root, "p/q", out, budget));
  const FlatEntries expected{
      {"p/q/a", root.children.at("a").entry},
      {"p/q/a/b", exact(EntryKind::File, x)},
      {"p/q/c", exact(EntryKind::File, x, true)},
  };
  EXPECT_EQ(out, expected);
  EXPECT_EQ(budget.charged(), 2 * (5 + 7 + 5));

  FlatEntries from_leaf;
  // A node that is not a directory has no descendants, so flattening it succeeds and adds nothing,
  // not even the node itself.
  ASSERT_TRUE(flatten_node(root.children.at("c"), "", from_leaf, budget));
  EXPECT_TRUE(from_leaf.empty());
}

TEST(MergeNodeFlatten, ABudgetFailureKeepsWhatWasAddedAndVersionOneNeverFails) {
  ObjectGraph g;
  const id::ObjectId x = g.blob("x");
  // Paths "a" and "b": pushed a, b (charge 1 + 1), then b is kept (charge 1),
  // then a (charge 1).
  const Node root = load_tree_node(g.repo(), g.tree({file("a", x), file("b", x)}), 0).value();
  // Four bytes of charges are needed in all. With room for 3, the last charge fails and "b" is
  // already kept; with room for 2, the third fails and nothing is kept.
  struct Row {
    std::uint16_t version;
    std::uint64_t room;  // bytes left below the maximum before flattening
    std::size_t kept;
    std::string outcome;
  };
  const std::vector<Row> rows{
      {2, 4, 2, "ok"},
      {2, 3, 1, "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268435457, maximum 268435456"},
      {2, 2, 0, "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268435457, maximum 268435456"},
      {1, 0, 2, "ok"},
  };
  for (const Row& row : rows) {
    IntegrationPathBudget budget(row.version);
    // Uses up the budget to leave exactly `room` bytes. Under version 1 the charge counts nothing,
    // so that row keeps both paths even with a room of 0.
    ASSERT_TRUE(budget.charge(kMaxIntegrationPathBytes - row.room));
    FlatEntries out;
    EXPECT_EQ(coded(flatten_node(root, "", out, budget)), row.outcome) << row.room;
    EXPECT_EQ(out.size(), row.kept) << row.room;
    if (row.kept == 1) {
      EXPECT_TRUE(out.contains("b"));
    }
  }
}

// Rows hold pointers into `root`, so a match means the lookup returned the node in the tree itself
// and not a copy. The root has no path: "" finds nothing, as do empty components and a step
// through the file "f".
TEST(MergeNodeLookup, FindsExactComponentsOnly) {
  ObjectGraph g;
  const id::ObjectId x = g.blob("x");
  const Node root = load_tree_node(g.repo(), g.tree({dir("a", g.tree({file("b", x)})), file("f", x)}), 0).value();
  struct Row {
    std::string path;
    const Node* found;
  };
  const std::vector<Row> rows{
      {"a", &root.children.at("a")},
      {"a/b", &root.children.at("a").children.at("b")},
      {"f", &root.children.at("f")},
      {"", nullptr},
      {"/a", nullptr},
      {"a/", nullptr},
      {"a//b", nullptr},
      {"f/b", nullptr},
      {"A", nullptr},
      {"a/b/c", nullptr},
  };
  for (const Row& row : rows) EXPECT_EQ(node_at_path(root, row.path), row.found) << row.path;
}

// A missing parent fails even for a removal, as with "m/n/b", while removing a missing name from a
// present directory, as with "m", succeeds and changes nothing.
TEST(MergeNodeReplace, WalksOnlyThroughPresentDirectories) {
  ObjectGraph g;
  const id::ObjectId x = g.blob("x");
  const id::ObjectId y = g.blob("y");
  const id::ObjectId root_id = g.tree({file("a", x), dir("d", g.tree({file("e", x)}))});
  const std::string traverses =
      "INVALID_ARGUMENT: invalid argument: Conflict resolution traverses a non-directory provisional entry";
  const std::string absent = "INVALID_ARGUMENT: invalid argument: Conflict resolution parent is absent from the provisional Tree";
  struct Row {
    std::string path;
    bool with_replacement;
    std::string outcome;
    FlatEntries after;
  };
  // Entries carry no name, so this one value stands for both "a" and "d/e", which hold the same
  // blob.
  const ExactEntry ax = exact(EntryKind::File, x);
  const ExactEntry dy = exact(EntryKind::File, y);
  // Expected for "d" in each row, even where "d/e" or "d/n" is changed: replacement edits the
  // children and leaves the directory's id stale until it is persisted.
  const ExactEntry d = exact(EntryKind::Directory, g.tree({file("e", x)}));
  const std::vector<Row> rows{
      {"a/b", true, traverses, {{"a", ax}, {"d", d}, {"d/e", ax}}},
      {"m/b", true, absent, {{"a", ax}, {"d", d}, {"d/e", ax}}},
      {"m/n/b", false, absent, {{"a", ax}, {"d", d}, {"d/e", ax}}},
      {"m", false, "ok", {{"a", ax}, {"d", d}, {"d/e", ax}}},
      {"a", false, "ok", {{"d", d}, {"d/e", ax}}},
      {"d/e", true, "ok", {{"a", ax}, {"d", d}, {"d/e", dy}}},
      {"d/n", true, "ok", {{"a", ax}, {"d", d}, {"d/e", ax}, {"d/n", dy}}},
      {"a", true, "ok", {{"a", dy}, {"d", d}, {"d/e", ax}}},
      {"", true, "INVALID_ARGUMENT: invalid argument: resolved Conflict path must not be empty", {{"a", ax}, {"d", d}, {"d/e", ax}}},
      {"d/../a", true, "INVALID_ARGUMENT: invalid argument: resolved Conflict path contains an invalid raw component",
       {{"a", ax}, {"d", d}, {"d/e", ax}}},
  };
  for (const Row& row : rows) {
    // Loaded afresh for each row, because a successful replacement changes the tree in place.
    Node root = load_tree_node(g.repo(), root_id, 0).value();
    std::optional<Node> replacement;
    if (row.with_replacement) replacement.emplace(dy);
    EXPECT_EQ(coded(replace_node_at_path(root, row.path, std::move(replacement))), row.outcome) << row.path;
    // Checked for failures too, which must leave the tree exactly as it was loaded.
    EXPECT_EQ(flat(root), row.after) << row.path;
  }
}

TEST(MergeNodeRetain, ComputingIdentifiesWhatPublishingStores) {
  ObjectGraph g;
  // The empty Tree the Checkpoint names is stored here, before the count, so publishing adds the
  // Checkpoint alone.
  const object::Checkpoint checkpoint = object::Checkpoint::make(g.tree({}), {}).value();
  const std::size_t before = stored_objects(g.repo());
  auto computed = retain_computed_object(g.repo(), object::Object(checkpoint), PublicationMode::Computing);
  EXPECT_EQ(stored_objects(g.repo()), before);
  auto published = retain_computed_object(g.repo(), object::Object(checkpoint), PublicationMode::Publishing);
  ASSERT_TRUE(computed && published);
  EXPECT_EQ(*computed, checkpoint.id());
  EXPECT_EQ(*published, checkpoint.id());
  EXPECT_EQ(stored_objects(g.repo()), before + 1);
}

TEST(MergeNodeBlob, GivesTheBytesOfABlobAndRefusesAnyOtherKind) {
  ObjectGraph g;
  // The explicit length keeps the NUL and the "b" after it, which a string made from the bare
  // literal would lose. Blob bytes must come back whole, not cut at the first NUL.
  const id::ObjectId blob = g.blob(std::string("a\0b", 3));
  EXPECT_EQ(load_blob(g.repo(), blob).value(), std::string("a\0b", 3));
  const id::ObjectId tree = g.tree({});
  EXPECT_EQ(coded(load_blob(g.repo(), tree)),
            "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected blob");
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Blob, "missing");
  EXPECT_EQ(coded(load_blob(g.repo(), missing)), coded(Result<void>(fail(error::Error::object_not_found(missing)))));
}

// Two absent nodes count as the same and an absent one differs from any present one. For present
// nodes the object, kind and executable flag decide.
TEST(MergeNodeSame, ComparesEntriesNotChildren) {
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "b");
  const id::ObjectId tree = id::ObjectId::for_payload(id::ObjectKind::Tree, "t");
  const Node file_node(exact(EntryKind::File, blob));
  const Node executable(exact(EntryKind::File, blob, true));
  const Node link_node(exact(EntryKind::Symlink, blob));
  const Node empty_dir(exact(EntryKind::Directory, tree));
  Node::Children one;
  one.emplace("x", Node(file_node));
  // Has the same entry as `empty_dir` but one child more, and is still expected to compare as the
  // same.
  const Node full_dir(exact(EntryKind::Directory, tree), std::move(one));
  struct Row {
    const Node* a;
    const Node* b;
    bool same;
  };
  const std::vector<Row> rows{
      {nullptr, nullptr, true},      {nullptr, &file_node, false},   {&file_node, nullptr, false},
      {&file_node, &file_node, true}, {&file_node, &executable, false}, {&file_node, &link_node, false},
      {&empty_dir, &full_dir, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(same_node(rows[i].a, rows[i].b), rows[i].same) << i;
}

TEST(MergeNodeSymlink, TargetsAreNonEmptyNulFreeAndAtMost1023Bytes) {
  struct Row {
    std::string target;
    std::string outcome;
  };
  // The last row breaks both rules, being 1024 bytes long and all NUL, and expects the NUL error;
  // the content rule therefore wins over the length rule.
  const std::vector<Row> rows{
      {"a", "ok"},
      {std::string(1023, 't'), "ok"},
      {std::string(1024, 't'),
       "INVALID_TREE: invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"},
      {"", "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL"},
      {std::string("a\0b", 3), "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL"},
      {std::string(1024, '\0'), "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(coded(validate_integration_symlink_target(row.target)), row.outcome) << row.target.size();
}

TEST(MergePathBudget, ChargesSaturatingUnderVersionTwoOnly) {
  const std::string over = "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is ";
  IntegrationPathBudget v2(2);
  EXPECT_EQ(coded(v2.charge(kMaxIntegrationPathBytes)), "ok");
  EXPECT_EQ(coded(v2.charge(1)), over + "268435457, maximum 268435456");
  // A charge that fails is still counted, so the budget stays above its maximum and does not fall
  // back to the last accepted total.
  EXPECT_EQ(v2.charged(), kMaxIntegrationPathBytes + 1);
  // Plain addition would wrap here: 268435457 + 18446744073709551615 comes to 268435456 in 64
  // bits, exactly the maximum, and the charge would pass. Saturating keeps it a failure.
  EXPECT_EQ(coded(v2.charge(UINT64_MAX)), over + "18446744073709551615, maximum 268435456");
  EXPECT_EQ(v2.charged(), UINT64_MAX);

  IntegrationPathBudget v1(1);
  EXPECT_EQ(coded(v1.charge(UINT64_MAX)), "ok");
  EXPECT_EQ(coded(v1.charge(UINT64_MAX)), "ok");
  // Version 1 does not merely ignore the limit; it leaves the total at zero.
  EXPECT_EQ(v1.charged(), 0u);
}

TEST(MergePathBudget, CopyChargesAndInsertChargesOnlyANewPath) {
  IntegrationPathBudget budget(2);
  // Leaves 3 bytes, which the copy of "abc" fills exactly; reaching the maximum is allowed and
  // going past it is not.
  ASSERT_TRUE(budget.charge(kMaxIntegrationPathBytes - 3));
  EXPECT_EQ(budget.copy("abc").value(), "abc");
  PathSet set{"a/b"};
  // Full: a path already in the set costs nothing; a new one fails and is not added.
  EXPECT_EQ(coded(budget.insert(set, "a/b")), "ok");
  EXPECT_EQ(budget.charged(), kMaxIntegrationPathBytes);
  EXPECT_EQ(coded(budget.insert(set, "c")),
            "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268435457, maximum 268435456");
  // The charge has to come before the insertion, or the refused path would be left in the set.
  EXPECT_EQ(set, (PathSet{"a/b"}));
  // A copy is charged like a new path, so even one byte fails once the budget is full.
  EXPECT_FALSE(budget.copy("x"));
}

}  // namespace node_test
}  // namespace
}  // namespace quorl::integration
