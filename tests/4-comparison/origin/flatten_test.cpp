// Flattening a Checkpoint into its ordered path map: the order, what every
// entry costs the query's budget, the depth and cycle guards, the reserved
// root name, and damaged or missing objects met on the way.
#include "origin/flatten.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "origin/correlate.hpp"
#include "origin/flatten_walk.hpp"
#include "support/result.hpp"

namespace quorl::origin {
namespace {
namespace flatten_test {

using id::ObjectId;
using quorl::test::coded;
using namespace checkpoint::test_support;

// Budgets large enough for any small graph here.
constexpr OriginBudgetMaxima kRoomy{1'000'000, 1'000'000, 1'000'000, 1'000'000, 1'000'000};

std::vector<std::string> paths_of(const Snapshot& snapshot) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : snapshot) {
    EXPECT_EQ(path, entry.path);
    paths.push_back(path);
  }
  return paths;
}

class Flatten : public ::testing::Test {
 protected:
  Result<Snapshot> flatten(const ObjectId& cp, const OriginBudgetMaxima& maxima = kRoomy) {
    OriginWorkBudget budget(maxima);
    auto flat = flatten_checkpoint(g.repo(), cp, budget);
    last = budget;
    return flat;
  }

  ObjectGraph g;
  OriginWorkBudget last{kRoomy};
};

TEST_F(Flatten, EmptyRootFlattensToNothingAndChargesOnlyTheRootTree) {
  auto flat = flatten(g.checkpoint_of({}));
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_TRUE(flat->empty());
  EXPECT_EQ(last.tree_entries, 0u);
  EXPECT_EQ(last.tree_bytes.used, 4u);
  EXPECT_EQ(last.path_bytes.used, 0u);
}

// The walk meets a/b before a.b, but the map orders by unsigned bytes: "."
// (0x2e) before "/" (0x2f), and 0xff after everything ASCII. A Tree shared by
// two directories is listed, and charged, under both.
TEST_F(Flatten, PathsComeOutInRawByteOrderWithSharedSubtreesUnderEachDirectory) {
  const ObjectId x = g.blob("x");
  const ObjectId shared = g.tree({file("b", x, true), link("l", x)});
  const ObjectId cp = g.checkpoint_of({dir("a", shared), file("a.b", x), dir("\xff", shared)});
  auto flat = flatten(cp);
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_EQ(paths_of(*flat), (std::vector<std::string>{"a", "a.b", "a/b", "a/l", "\xff", "\xff/b", "\xff/l"}));
  EXPECT_EQ(flat->at("a"), (SnapshotEntry{"a", false, object::EntryKind::Directory, shared}));
  EXPECT_EQ(flat->at("\xff/b"), (SnapshotEntry{"\xff/b", true, object::EntryKind::File, x}));
  EXPECT_EQ(flat->at("a/l"), (SnapshotEntry{"a/l", false, object::EntryKind::Symlink, x}));
  EXPECT_EQ(last.tree_entries, 7u);
  // Directories three times their path, leaves twice: a, \xff; a.b, a/b,
  // a/l, \xff/b, \xff/l.
  EXPECT_EQ(last.path_bytes.used, 3u * (1 + 1) + 2u * (3 + 3 + 3 + 3 + 3));
  // The root (three names of 1, 3, 1 bytes) and the shared Tree twice.
  EXPECT_EQ(last.tree_bytes.used, (4 + 3 * 38 + 5) + 2 * (4 + 2 * 38 + 2));
}

// Each budget admits a walk that reaches it exactly and refuses one more,
// reporting the total that would have been reached.
TEST_F(Flatten, EachBudgetAdmitsItsMaximumAndRefusesOneMore) {
  const ObjectId x = g.blob("x");
  const ObjectId cp = g.checkpoint_of({dir("d", g.tree({file("f", x)})), file("g", x)});
  // Entries d, d/f, g; path bytes 3 + 6 + 2; tree bytes (4 + 2 * 39) + (4 + 39).
  ASSERT_TRUE(flatten(cp, {11, 125, 3, 0, 0}));
  EXPECT_EQ(last.path_bytes.used, 11u);
  EXPECT_EQ(last.tree_bytes.used, 125u);
  struct Row {
    OriginBudgetMaxima maxima;
    std::string expected;
  };
  const Row rows[] = {
      {{11, 125, 2, 0, 0}, "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_entries` is 3, maximum 2"},
      {{10, 125, 3, 0, 0}, "QUERY_LIMIT_EXCEEDED: query bound `origin_path_bytes` is 11, maximum 10"},
      {{11, 124, 3, 0, 0}, "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_bytes` is 125, maximum 124"},
      {{11, 81, 3, 0, 0}, "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_bytes` is 82, maximum 81"},
  };
  for (const Row& row : rows) EXPECT_EQ(coded(flatten(cp, row.maxima)), row.expected);
}

// The root is depth 0: 1,024 directories below it open Trees at depths up
// to 1,024, one more would open one at 1,025.
TEST_F(Flatten, DepthOfNestedDirectoriesIsBoundedAt1024) {
  // The deepest path alone has 2,047 bytes: the query's own budget.
  auto deepest = flatten(g.checkpoint(g.chain(1024)), kCorrelationBudget);
  ASSERT_TRUE(deepest) << deepest.error().message();
  EXPECT_EQ(deepest->size(), 1024u);
  std::string path = "d";
  for (int i = 1; i < 1024; ++i) path += "/d";
  EXPECT_TRUE(deepest->contains(path));

  EXPECT_EQ(coded(flatten(g.checkpoint(g.chain(1025)), kCorrelationBudget)),
            "INVALID_TREE: invalid Tree object: origin traversal exceeded maximum Tree depth");
}

TEST_F(Flatten, ReservedControlNameIsRefusedAtTheRootOnly) {
  const ObjectId x = g.blob("x");
  const ObjectId inner = g.tree({file(".quorl", x)});
  const std::string refused =
      "INVALID_CHECKPOINT: invalid Checkpoint object: root Tree contains reserved `.quorl` entry";
  EXPECT_EQ(coded(flatten(g.checkpoint_of({file(".quorl", x)}))), refused);
  EXPECT_EQ(coded(flatten(g.checkpoint_of({dir(".quorl", inner)}))), refused);
  EXPECT_EQ(coded(flatten(g.checkpoint_of({link(".quorl", x)}))), refused);

  auto deeper = flatten(g.checkpoint_of({dir("sub", inner), file(".quorlx", x)}));
  ASSERT_TRUE(deeper) << deeper.error().message();
  EXPECT_EQ(paths_of(*deeper), (std::vector<std::string>{".quorlx", "sub", "sub/.quorl"}));
}

// A Tree that lists itself cannot be stored under its own identity, so the
// walk is handed one from a plain map: the guard ends the walk instead of
// looping, directly or through a descendant.
struct MapTree {
  std::vector<object::TreeEntry> list;
  const std::vector<object::TreeEntry>& entries() const { return list; }
};

TEST_F(Flatten, TreeListingItselfIsACycle) {
  const ObjectId self = g.blob("self-standing-in-for-a-tree-id");
  const ObjectId a{id::ObjectKind::Tree, self.digest};
  const ObjectId b{id::ObjectKind::Tree, g.blob("b").digest};
  const ObjectId leaf{id::ObjectKind::Tree, g.blob("leaf").digest};
  auto entry = [](std::string name, const ObjectId& tree) {
    return object::TreeEntry::make(std::move(name), object::EntryKind::Directory, false, tree).value();
  };
  std::map<ObjectId, MapTree> graph;
  auto read = [&](const ObjectId& id) -> Result<MapTree> { return graph.at(id); };
  auto walk = [&](const ObjectId& root) {
    OriginWorkBudget budget(kRoomy);
    return flatten_detail::walk_tree_graph(root, read, budget);
  };

  graph[a] = MapTree{{entry("again", a)}};
  EXPECT_EQ(coded(walk(a)), "INVALID_TREE: invalid Tree object: Tree reference cycle reaches " + a.to_string());

  graph[a] = MapTree{{entry("down", b)}};
  graph[b] = MapTree{{entry("up", a)}};
  EXPECT_EQ(coded(walk(a)), "INVALID_TREE: invalid Tree object: Tree reference cycle reaches " + a.to_string());

  // The same Tree in two branches is no cycle.
  graph[leaf] = MapTree{};
  graph[b] = MapTree{{entry("x", leaf), entry("y", leaf)}};
  auto flat = walk(a);
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_EQ(paths_of(*flat), (std::vector<std::string>{"down", "down/x", "down/y"}));
}

// The store holds objects under the identity of their bytes: a Tree planted
// under an identity it lists fails the store's own check when read, and the
// walk reports exactly that.
TEST_F(Flatten, PlantedSelfReferencingTreeGivesTheStoresError) {
  const ObjectId planted{id::ObjectKind::Tree, g.blob("planted").digest};
  const ObjectId lister = g.tree({dir("again", planted)});
  std::filesystem::create_directories(std::filesystem::path(g.repo().objects.object_path(planted)).parent_path());
  std::filesystem::copy_file(g.repo().objects.object_path(lister), g.repo().objects.object_path(planted));
  const std::string expected = coded(g.repo().objects.read(planted));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(flatten(g.checkpoint(planted))), expected);
  EXPECT_EQ(coded(flatten(g.checkpoint(lister))), expected);
}

// Damaged or missing objects anywhere the flattening reads fail with the
// store's exact error; a wrong kind of identity with ObjectTypeMismatch.
TEST_F(Flatten, DamagedMissingAndWrongKindObjectsGiveTheStoresErrors) {
  const ObjectId x = g.blob("x");
  const ObjectId sub = g.tree({file("f", x)});
  const ObjectId root = g.tree({dir("sub", sub)});
  const ObjectId parent = g.checkpoint_of({});
  const ObjectId cp = g.checkpoint(root, {parent});

  EXPECT_EQ(coded(flatten(x)), "OBJECT_TYPE_MISMATCH: object " + x.to_string() + " has type blob, expected checkpoint");
  EXPECT_EQ(coded(flatten(root)),
            "OBJECT_TYPE_MISMATCH: object " + root.to_string() + " has type tree, expected checkpoint");
  ASSERT_TRUE(flatten(cp));

  // Truncated objects: the last byte of the stored file is cut off.
  auto truncate = [&](const ObjectId& id) {
    const std::string path = g.repo().objects.object_path(id);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  };
  truncate(sub);
  std::string expected = coded(g.repo().objects.read(sub));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(flatten(cp)), expected);

  truncate(parent);
  expected = coded(g.repo().objects.read(parent));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(flatten(cp)), expected) << "the parent is read before the root Tree";

  truncate(cp);
  expected = coded(g.repo().objects.read(cp));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(flatten(cp)), expected);
}

// The Trees are read ahead a level at a time, on several threads where a
// level is wide, while the walk goes depth first: whatever was read ahead,
// the failure reported is the one the walk meets first, and one it never
// reaches is never reported. `early` holds a damaged Tree two levels down,
// `late` one a level down that comes after it in walk order; `wide` spreads
// forty Trees over one level; a budget may run out before either.
TEST_F(Flatten, TreesReadAheadFailWhereTheWalkMeetsThemFirst) {
  std::vector<Entry> wide;
  for (int i = 0; i < 40; ++i) wide.push_back(dir("w" + std::to_string(i), g.tree({file("f", g.blob(std::to_string(i)))})));
  const ObjectId deep = g.tree({file("x", g.blob("deep"))});
  const ObjectId late = g.tree({file("y", g.blob("late"))});
  const ObjectId early = g.tree({dir("deeper", deep)});
  std::vector<Entry> root_entries = wide;
  root_entries.push_back(dir("a", early));
  root_entries.push_back(dir("z", late));
  const ObjectId cp = g.checkpoint(g.tree(root_entries));
  const auto entries_of = [](std::uint64_t n) { return OriginBudgetMaxima{1'000'000, 1'000'000, n, 1'000'000, 1'000'000}; };
  ASSERT_TRUE(flatten(cp));
  const std::uint64_t all = last.tree_entries;

  std::filesystem::remove(g.repo().objects.object_path(late));
  const std::string late_missing = coded(g.repo().objects.read(late));
  EXPECT_EQ(coded(flatten(cp)), late_missing);
  // The walk stops at the budget before it reaches `z`.
  EXPECT_EQ(coded(flatten(cp, entries_of(all - 3))),
            "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_entries` is " + std::to_string(all - 2) + ", maximum " +
                std::to_string(all - 3));

  std::filesystem::remove(g.repo().objects.object_path(deep));
  const std::string deep_missing = coded(g.repo().objects.read(deep));
  ASSERT_NE(deep_missing, late_missing);
  EXPECT_EQ(coded(flatten(cp)), deep_missing) << "met before the Tree a level up that comes later";
  for (std::size_t threads : {1, 4}) {
    quorl::thread_pool::ScopedThreadCount count(threads);
    EXPECT_EQ(coded(flatten(cp)), deep_missing) << threads;
  }
}

TEST_F(Flatten, MissingParentFailsAlthoughItIsNeverWalked) {
  const ObjectId parent = g.checkpoint_of({});
  const ObjectId cp = g.checkpoint(g.tree({}), {parent});
  g.remove(parent);
  const auto missing = g.repo().objects.read(parent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "OBJECT_NOT_FOUND");
  EXPECT_EQ(coded(flatten(cp)), coded(missing));
}

// A stored object of another kind under a Tree's identity.
TEST_F(Flatten, ObjectOfAnotherKindUnderATreeIdentityIsRefused) {
  const ObjectId x = g.blob("not a tree");
  const ObjectId sub{id::ObjectKind::Tree, g.blob("sub").digest};
  const ObjectId cp = g.checkpoint_of({dir("sub", sub)});
  std::filesystem::create_directories(std::filesystem::path(g.repo().objects.object_path(sub)).parent_path());
  std::filesystem::copy_file(g.repo().objects.object_path(x), g.repo().objects.object_path(sub));
  const std::string expected = coded(g.repo().objects.read(sub));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(flatten(cp)), expected);
}

}  // namespace flatten_test
}  // namespace
}  // namespace quorl::origin
