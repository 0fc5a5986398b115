// Checkpoint inspection and tree preflight over object graphs written straight
// into a store: the counts of an expanded tree, the order in which faults are
// found, the depth, link target and reserved-name rules, every bound with the
// count it reports, the verification cache that carries verified subtrees
// from one inspection to the next, and the memo one command opens for every
// inspection it makes.
#include "checkpoint/tree/inspect.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_pool.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace inspect_test {

using id::ObjectId;
using quorl::test::not_found;
using quorl::test::outcome;
using namespace test_support;

std::string limit_message(std::string_view bound, std::uint64_t actual, std::uint64_t maximum) {
  return "query bound `" + std::string(bound) + "` is " + std::to_string(actual) + ", maximum " +
         std::to_string(maximum);
}

std::string depth_message(std::uint64_t maximum = 1024) {
  return "invalid Tree object: directory depth exceeds supported maximum " + std::to_string(maximum);
}

// Every command inspects with these bounds; the tests below that cross one
// lower it instead of building a graph of the real size.
static_assert(kMaxTreeDepth == 1024);
static_assert(kMaxExpandedTreeEntries == 1'000'000);
static_assert(kMaxExpandedFileBytes == 68'719'476'736);
static_assert(kMaxUniqueTreeEntries == 1'000'000);
static_assert(InspectionLimits{}.depth.maximum == kMaxTreeDepth);
static_assert(InspectionLimits{}.expanded_tree_entries == kMaxExpandedTreeEntries);
static_assert(InspectionLimits{}.expanded_file_bytes == kMaxExpandedFileBytes);
static_assert(InspectionLimits{}.unique_tree_entries == kMaxUniqueTreeEntries);

// Four levels stand in for the 1,024 of every command.
constexpr InspectionLimits kFourLevels{.depth = {4}};

class Inspect : public ::testing::Test {
 protected:
  Result<InspectionWithSize> inspect(const ObjectId& checkpoint, std::optional<TreeLimit> limit = {},
                                     bool expansion = false, TreeVerificationCache* cache = nullptr,
                                     const InspectionLimits& limits = {}) {
    return inspect_checkpoint_with_tree_limit(g.repo(), checkpoint, limit, expansion, cache, limits);
  }
  Result<VerifiedTreeSize> preflight(const ObjectId& tree, bool reject_reserved_root,
                                     std::optional<TreeLimit> limit = {}, bool expansion = false,
                                     TreeVerificationCache* cache = nullptr, const InspectionLimits& limits = {}) {
    return preflight_tree(g.repo(), tree, reject_reserved_root, limit, expansion, cache, limits);
  }

  ObjectGraph g;
};

TEST_F(Inspect, EmptyRootTreeIsOneDirectoryAndNoEntries) {
  const ObjectId root = g.tree({});
  const ObjectId cp = g.checkpoint(root);
  auto got = inspect(cp);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->inspection, (CheckpointInspection{cp, root, {}, MaterializeStats{0, 1, 0, 0}}));
  EXPECT_EQ(got->expanded_tree_entries, 0u);
  EXPECT_EQ(inspect_checkpoint(g.repo(), cp).value(), got->inspection);
  EXPECT_EQ(inspect_checkpoint_for_expansion(g.repo(), cp).value(), got->inspection);
}

// A subtree named from two directories is one Tree object but two expanded
// directories: every count takes it once per occurrence.
TEST_F(Inspect, CountsFollowTheExpandedTreeAndParentsKeepStoredOrder) {
  const ObjectId hello = g.blob("hello");      // 5 bytes
  const ObjectId target = g.blob("../hello");  // a link target: not file bytes
  const ObjectId shared = g.tree({file("x", hello), link("y", target), dir("z", g.tree({file("w", g.blob("123"))}))});
  const ObjectId root = g.tree({file("a", hello, true), dir("p", shared), dir("q", shared), link("r", target)});
  const ObjectId parent_one = g.checkpoint(g.tree({}));
  const ObjectId parent_two = g.checkpoint(g.tree({file("a", hello)}));
  const ObjectId cp = g.checkpoint(root, {parent_one, parent_two});

  auto got = inspect(cp);
  ASSERT_TRUE(got) << got.error().message();
  // Files a, p/x, p/z/w, q/x, q/z/w; links p/y, q/y, r; directories: root, p, p/z, q, q/z.
  EXPECT_EQ(got->inspection.stats, (MaterializeStats{5, 5, 3, 5 + 5 + 3 + 5 + 3}));
  EXPECT_EQ(got->expanded_tree_entries, 5u + 3u + 5u - 1u);
  std::vector<ObjectId> ascending = {parent_one, parent_two};
  std::sort(ascending.begin(), ascending.end(), [](const auto& l, const auto& r) { return l.digest < r.digest; });
  EXPECT_EQ(got->inspection.parents, ascending);
  EXPECT_EQ(got->inspection.root_tree_id, root);

  auto size = preflight(shared, true);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (VerifiedTreeSize{.regular_files = 2, .directories = 2, .symlinks = 1, .file_bytes = 8,
                                     .expanded_tree_entries = 4, .height = 1}));
}

// Faults are found in walk order: the Checkpoint, then its parents, then the
// root's reserved name, then the Trees in name order.
TEST_F(Inspect, ReportsTheFirstFaultInWalkOrder) {
  const ObjectId missing_tree = g.tree({file("gone", g.blob("gone"))});
  const ObjectId missing_blob = g.blob("lost");
  const ObjectId missing_parent = g.checkpoint(g.tree({file("p", g.blob("p"))}));
  const ObjectId missing_checkpoint = g.checkpoint(g.tree({file("c", g.blob("c"))}));
  const ObjectId quorl_then_missing = g.checkpoint(g.tree({dir(".quorl", g.tree({})), dir("a", missing_tree)}));
  const ObjectId missing_root_and_parent = g.checkpoint(missing_tree, {missing_parent});
  const ObjectId blob_before_tree = g.checkpoint_of({file("a", missing_blob), dir("b", missing_tree)});
  const ObjectId tree_before_blob = g.checkpoint_of({dir("a", missing_tree), file("b", missing_blob)});
  g.remove(missing_tree);
  g.remove(missing_blob);
  g.remove(missing_parent);
  g.remove(missing_checkpoint);

  const ObjectId tree_as_checkpoint = g.tree({});
  const ObjectId blob_as_checkpoint{id::ObjectKind::Blob, tree_as_checkpoint.digest};
  struct Case {
    const char* name;
    ObjectId checkpoint;
    std::string expected;
  } cases[] = {
      {"a Tree ID is refused before anything is read", tree_as_checkpoint,
       "object " + tree_as_checkpoint.to_string() + " has type tree, expected checkpoint"},
      {"a Blob ID too", blob_as_checkpoint,
       "object " + blob_as_checkpoint.to_string() + " has type blob, expected checkpoint"},
      {"a missing Checkpoint", missing_checkpoint, not_found(missing_checkpoint)},
      {"parents come before the root Tree", missing_root_and_parent, not_found(missing_parent)},
      {"the root's reserved name before anything below it", quorl_then_missing,
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {"a Blob met first", blob_before_tree, not_found(missing_blob)},
      {"a Tree met first", tree_before_blob, not_found(missing_tree)},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(inspect(c.checkpoint)), c.expected) << c.name;
}

// The Trees and Blobs are read ahead on the thread pool, but the fault
// reported is the one the walk meets first, with one thread as with several.
TEST(InspectOnThePool, TheFirstOfTwoDamagedObjectsIsReported) {
  // Two directories "a" and "b" of 40 files each, every file its own Blob.
  struct Graph {
    ObjectGraph g;
    std::vector<ObjectId> a_blobs, b_blobs;
    ObjectId a, b, checkpoint;
    Graph() {
      std::vector<Entry> a_files, b_files;
      for (std::size_t i = 0; i < 40; ++i) {
        a_blobs.push_back(g.blob("a" + std::to_string(i)));
        b_blobs.push_back(g.blob("b" + std::to_string(i)));
        a_files.push_back(file(numbered('f', i), a_blobs.back()));
        b_files.push_back(file(numbered('f', i), b_blobs.back()));
      }
      a = g.tree(a_files);
      b = g.tree(b_files);
      checkpoint = g.checkpoint_of({dir("a", a), dir("b", b)});
    }
  };
  enum class Harm { Damage, Remove };
  struct Fault {
    ObjectId Graph::*tree = nullptr;             // a Tree, or
    std::vector<ObjectId> Graph::*blobs = nullptr;  // the Blob at `index` of a directory
    std::size_t index = 0;
    Harm harm = Harm::Damage;
    ObjectId of(const Graph& graph) const { return tree != nullptr ? graph.*tree : (graph.*blobs)[index]; }
  };
  struct Case {
    const char* name;
    Fault first, second;  // in walk order
  } cases[] = {
      {"two damaged Blobs", {nullptr, &Graph::a_blobs, 3}, {nullptr, &Graph::b_blobs, 30}},
      {"the first late, the second early", {nullptr, &Graph::a_blobs, 39}, {nullptr, &Graph::b_blobs, 0}},
      {"a missing Blob before a damaged one",
       {nullptr, &Graph::a_blobs, 0, Harm::Remove},
       {nullptr, &Graph::b_blobs, 39}},
      {"a damaged Blob before a damaged Tree", {nullptr, &Graph::a_blobs, 10}, {&Graph::b}},
      {"a damaged Tree before a damaged Blob", {&Graph::a}, {nullptr, &Graph::b_blobs, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t threads : {1u, 4u}) {
      const thread_pool::ScopedThreadCount count(threads);
      Graph graph;
      std::string expected;
      for (const Fault* fault : {&c.second, &c.first}) {  // the first last, so that its error is the one read
        const ObjectId id = fault->of(graph);
        fault->harm == Harm::Remove ? graph.g.remove(id) : graph.g.damage(id);
        expected = id.kind == id::ObjectKind::Tree
                       ? outcome(read_tree(graph.g.repo(), id))
                       : outcome(read_blob(graph.g.repo().objects, id));
      }
      ASSERT_NE(expected, "ok");
      EXPECT_EQ(outcome(inspect_checkpoint(graph.g.repo(), graph.checkpoint)), expected) << threads << " threads";
    }
  }
}

TEST_F(Inspect, ReservedNameIsRefusedOnlyExactlyAndOnlyAtTheRoot) {
  const ObjectId blob = g.blob("x");
  const ObjectId empty_tree = g.tree({});
  const std::string refused = "invalid Checkpoint object: root Tree contains reserved `.quorl` entry";
  struct Case {
    const char* name;
    std::vector<Entry> root;
    std::string expected;
  } cases[] = {
      {"file", {file(".quorl", blob)}, refused},
      {"directory", {dir(".quorl", empty_tree)}, refused},
      {"symbolic link", {link(".quorl", blob)}, refused},
      {"among other names", {file(".a", blob), file(".quorl", blob), file("z", blob)}, refused},
      {"below the root", {dir("a", g.tree({dir(".quorl", empty_tree)}))}, "ok"},
      {"other case", {file(".Quorl", blob)}, "ok"},
      {"longer name", {file(".quorl2", blob)}, "ok"},
      {"shorter name", {file(".quor", blob)}, "ok"},
  };
  for (const Case& c : cases) {
    const ObjectId root = g.tree(c.root);
    EXPECT_EQ(outcome(inspect(g.checkpoint(root))), c.expected) << c.name;
    // Tree preflight of the same Tree without the root check accepts it.
    EXPECT_TRUE(preflight(root, false)) << c.name;
  }
}

TEST_F(Inspect, SymbolicLinkTargetsMustBeValidWhileFilesMayHoldAnyBytes) {
  const std::string refused =
      "invalid Tree object: symbolic link target is empty, contains NUL, or exceeds its byte limit";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"empty", "", refused},
      {"NUL inside", std::string("a\0b", 3), refused},
      {"NUL at the end", std::string("ab\0", 3), refused},
      {"1,024 bytes", std::string(1024, 'a'), refused},
      {"far too long", std::string(5000, 'a'), refused},
      {"one byte", "a", "ok"},
      {"1,023 bytes", std::string(1023, 'a'), "ok"},
  };
  for (const Case& c : cases) {
    const ObjectId blob = g.blob(c.bytes);
    EXPECT_EQ(outcome(inspect(g.checkpoint_of({link("l", blob)}))), c.expected) << c.name;
    auto as_file = inspect(g.checkpoint_of({file("f", blob)}));
    ASSERT_TRUE(as_file) << c.name;
    EXPECT_EQ(as_file->inspection.stats.file_bytes, c.bytes.size()) << c.name;
  }
  // The verdict on a Blob is remembered within a walk, so a valid Blob used
  // first as a file is still judged as a link target.
  const ObjectId nul = g.blob(std::string("\0", 1));
  EXPECT_EQ(outcome(inspect(g.checkpoint_of({file("a", nul), link("b", nul)}))), refused);
}

TEST_F(Inspect, DepthIsLimitedWhetherATreeIsWalkedOrRemembered) {
  const ObjectId c2 = g.chain(2);
  const ObjectId c3 = g.tree({dir("d", c2)});
  const ObjectId c4 = g.tree({dir("d", c3)});
  const ObjectId c5 = g.tree({dir("d", c4)});
  // The chain of height h puts its last Tree h levels below its top.
  EXPECT_EQ(preflight(c4, true, {}, false, nullptr, kFourLevels).value().height, 4u);
  struct Case {
    const char* name;
    ObjectId root;
    std::string expected;
  } cases[] = {
      {"deepest Tree at the bound", c4, "ok"},
      {"deepest Tree one level below it", c5, depth_message(4)},
      // The chain is first met one level down (deepest at the bound), then
      // two levels down, where only its remembered height shows the violation.
      {"remembered subtree met deeper", g.tree({dir("a", c3), dir("b", g.tree({dir("x", c3)}))}), depth_message(4)},
      {"remembered subtree met shallower", g.tree({dir("a", g.tree({dir("x", c2)})), dir("b", c2)}), "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(inspect(g.checkpoint(c.root), {}, false, nullptr, kFourLevels), "INVALID_TREE"), c.expected)
        << c.name;
  }
}

TEST_F(Inspect, CallersTreeLimitReportsOnePastItsMaximum) {
  const ObjectId blob = g.blob("b");
  const ObjectId three = g.tree(files(3, blob));
  // Expanded entries: 3 files per shared directory plus the directories.
  const ObjectId ten = g.checkpoint(g.tree({dir("p", three), dir("q", three), file("z", blob), file("zz", blob)}));
  const ObjectId four = g.checkpoint(g.tree(files(4, blob)));
  struct Case {
    const char* name;
    ObjectId checkpoint;
    std::uint64_t maximum;
    std::string expected;
  } cases[] = {
      {"at the maximum", four, 4, "ok"},
      {"one over", four, 3, limit_message("query_checkpoint_tree_entries", 4, 3)},
      {"far over", four, 1, limit_message("query_checkpoint_tree_entries", 2, 1)},
      {"nothing allowed", four, 0, limit_message("query_checkpoint_tree_entries", 1, 0)},
      {"shared subtree at the maximum", ten, 10, "ok"},
      {"remembered subtree crosses", ten, 6, limit_message("query_checkpoint_tree_entries", 7, 6)},
      {"largest maximum never fails", ten, std::numeric_limits<std::uint64_t>::max(), "ok"},
  };
  for (const Case& c : cases) {
    auto got = inspect(c.checkpoint, TreeLimit{c.maximum, "query_checkpoint_tree_entries"});
    EXPECT_EQ(outcome(got, "QUERY_LIMIT_EXCEEDED"), c.expected) << c.name;
  }
  EXPECT_EQ(inspect(ten).value().expanded_tree_entries, 10u);
}

// 100 directories sharing one Tree of 9,999 files expand to exactly
// 1,000,000 entries; the same Tree object is read once.
TEST_F(Inspect, ExpansionAdmitsExactlyOneMillionEntries) {
  std::vector<Entry> root = g.fanout(100, 9'999);
  const ObjectId exact = g.checkpoint_of(root);
  root.push_back(file("z", g.blob("")));
  const ObjectId one_over = g.checkpoint_of(root);
  // 99 directories of 10,000 entries, then one more whose remembered subtree
  // jumps past the bound: the count reached at that moment is reported.
  const ObjectId jump = g.checkpoint_of(g.fanout(100, 10'000));

  const std::string bound = "checkpoint_expanded_tree_entries";
  auto got = inspect(exact, {}, true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->expanded_tree_entries, 1'000'000u);
  EXPECT_EQ(got->inspection.stats, (MaterializeStats{999'900, 101, 0, 0}));
  EXPECT_EQ(outcome(inspect(one_over, {}, true)), limit_message(bound, 1'000'001, 1'000'000));
  EXPECT_EQ(outcome(inspect(jump, {}, true)), limit_message(bound, 99 * 10'001 + 1 + 10'000, 1'000'000));
  // Without the expansion bounds the same trees are sound.
  EXPECT_EQ(inspect(one_over).value().expanded_tree_entries, 1'000'001u);
  EXPECT_EQ(inspect(jump).value().expanded_tree_entries, 1'000'100u);
}

// 512 directories sharing one Tree of 1,024 references to one 128 KiB Blob
// hold exactly 64 GiB of file content in 524,800 entries, from two Trees.
TEST_F(Inspect, ExpansionAdmitsExactlySixtyFourGibibytesOfFiles) {
  const ObjectId files_of_128_mib = g.tree(files(1024, g.blob(std::string(128 * 1024, '\0'))));
  std::vector<Entry> entries = dirs(512, files_of_128_mib);
  const ObjectId exact = g.checkpoint(g.tree(entries));
  entries.push_back(file("z", g.blob("!")));
  const ObjectId one_over = g.checkpoint(g.tree(entries));

  auto got = inspect(exact, {}, true);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->inspection.stats.file_bytes, 68'719'476'736u);
  EXPECT_EQ(outcome(inspect(one_over, {}, true), "QUERY_LIMIT_EXCEEDED"),
            limit_message("checkpoint_expanded_file_bytes", 68'719'476'737, 68'719'476'736));
  EXPECT_EQ(inspect(one_over).value().inspection.stats.file_bytes, 68'719'476'737u);

  // Sizes past 2^64 bytes are refused, not wrapped: 1,024 x 1,024 x 1,024
  // directories above the 64 GiB Tree hold 2^66 bytes.
  ObjectId level = g.tree(dirs(512, files_of_128_mib));
  for (int i = 0; i < 3; ++i) level = g.tree(dirs(1024, level));
  EXPECT_EQ(outcome(inspect(g.checkpoint(level))), "invalid Tree object: expanded Tree size overflows u64");
}

// With both entry bounds at 10: three distinct Trees of 3 entries below a
// root of 3, where the third one read crosses the bound on entries read
// (12) while only 9 entries have been visited.
TEST_F(Inspect, ExpansionLimitsTheEntriesOfDistinctTreesRead) {
  std::vector<Entry> root;
  for (const char* name : {"a", "b", "c"}) root.push_back(dir(name, g.tree(files(3, g.blob(name)))));
  const ObjectId cp = g.checkpoint(g.tree(root));
  const InspectionLimits ten_entries{.expanded_tree_entries = 10, .unique_tree_entries = 10};
  EXPECT_EQ(outcome(inspect(cp, {}, true, nullptr, ten_entries)),
            limit_message("checkpoint_unique_tree_entries", 12, 10));
  EXPECT_EQ(inspect(cp).value().inspection.stats, (MaterializeStats{9, 4, 0, 9}));
}

TEST(CheckedTreeSum, RefusesOnlyWhatPassesTwoToTheSixtyFour) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(checked_tree_sum(max - 1, 1).value(), max);
  EXPECT_EQ(checked_tree_sum(0, max).value(), max);
  const std::string overflow = "invalid Tree object: expanded Tree size overflows u64";
  EXPECT_EQ(outcome(checked_tree_sum(max, 1), "INVALID_TREE"), overflow);
  EXPECT_EQ(outcome(checked_tree_sum(max / 2 + 1, max / 2 + 1)), overflow);
}

// ---- The memo of one command ----

// While a command's scope is open, an inspection without a memo of its own
// reads nothing it verified before (the objects can go and it still passes),
// a nested scope shares the outer memo, and a failure is met again at every
// inspection; once the scope closes, everything is read again.
TEST_F(Inspect, CommandScopeRemembersVerifiedObjectsUntilItClosesButNeverAFailure) {
  const ObjectId text = g.blob("text");
  const ObjectId sub = g.tree({file("t", text)});
  const ObjectId checkpoint = g.checkpoint(g.tree({dir("s", sub)}));
  const ObjectId later = g.blob("later");
  const ObjectId with_later = g.checkpoint_of({file("l", later)});
  g.remove(later);
  {
    const CommandInspectionScope scope;
    TreeVerificationCache* memo = CommandInspectionScope::current();
    ASSERT_NE(memo, nullptr);
    ASSERT_TRUE(inspect_checkpoint(g.repo(), checkpoint));
    g.remove(sub);
    g.remove(text);
    EXPECT_TRUE(inspect_checkpoint(g.repo(), checkpoint));
    EXPECT_TRUE(inspect_checkpoint_for_expansion(g.repo(), g.checkpoint_of({dir("other", sub)})));
    {
      const CommandInspectionScope nested;
      EXPECT_EQ(CommandInspectionScope::current(), memo);
      EXPECT_TRUE(inspect_checkpoint(g.repo(), checkpoint));
    }
    EXPECT_EQ(CommandInspectionScope::current(), memo);

    EXPECT_EQ(outcome(inspect_checkpoint(g.repo(), with_later)), not_found(later));
    EXPECT_EQ(outcome(inspect_checkpoint(g.repo(), with_later)), not_found(later));
    ASSERT_EQ(g.blob("later"), later);
    EXPECT_TRUE(inspect_checkpoint(g.repo(), with_later));
  }
  EXPECT_EQ(CommandInspectionScope::current(), nullptr);
  EXPECT_EQ(outcome(inspect_checkpoint(g.repo(), checkpoint)), not_found(sub));
}

// Inside a command's scope a Tree read whole is not read again (gone from
// the store, it is still answered, with the same entries), a Tree whose
// read failed is read again, and fails, each time, an identity of another
// kind is refused as before, and nothing outlives the scope; with the
// command's memo switched off, every read goes to the store.
TEST_F(Inspect, CommandScopeReadsEachTreeOnceAndKeepsNoFailure) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    set_command_memo_ignored(ignored);
    const ObjectId text = g.blob(ignored ? "text, memo off" : "text");
    const ObjectId tree = g.tree({file("t", text)});
    const ObjectId later = g.tree({file("l", text), file("m", text)});
    g.remove(later);
    {
      const CommandInspectionScope scope;
      const StoredTree first = read_tree(g.repo(), tree).value();
      g.remove(tree);
      auto again = read_tree(g.repo(), tree);
      if (ignored) {
        EXPECT_EQ(outcome(again), not_found(tree));
      } else {
        ASSERT_TRUE(again);
        EXPECT_EQ(again->entries(), first.entries());
      }
      EXPECT_EQ(outcome(read_tree(g.repo(), later)), not_found(later));
      EXPECT_EQ(outcome(read_tree(g.repo(), later)), not_found(later));
      ASSERT_EQ(g.tree({file("l", text), file("m", text)}), later);
      EXPECT_EQ(read_tree(g.repo(), later).value().entries().size(), 2u);
      EXPECT_EQ(outcome(read_tree(g.repo(), text)), outcome(read_tree(g.repo(), text)));
      EXPECT_NE(outcome(read_tree(g.repo(), text)), "ok");
    }
    EXPECT_EQ(outcome(read_tree(g.repo(), tree)), not_found(tree));
  }
  set_command_memo_ignored(false);
}

// A whole inspection under the default bounds is remembered, apart for each
// setting of the expansion bounds: the Checkpoint, its parents and its root
// are not read again. One under a caller's tree limit or other bounds is
// made afresh, and so is one that failed.
TEST_F(Inspect, CommandScopeRemembersWholeInspectionsUnderTheDefaultBoundsOnly) {
  const ObjectId text = g.blob("text");
  const ObjectId root = g.tree({file("t", text)});
  const ObjectId parent = g.checkpoint(g.tree({}));
  const ObjectId checkpoint = g.checkpoint(root, {parent});
  const CommandInspectionScope scope;
  const CheckpointInspection first = inspect_checkpoint(g.repo(), checkpoint).value();
  g.remove(checkpoint);
  g.remove(parent);
  g.remove(root);
  EXPECT_EQ(inspect_checkpoint(g.repo(), checkpoint).value(), first);
  // Its totals are within the expansion bounds, so the expansion's answer is
  // the same (the next test holds those past them).
  EXPECT_EQ(inspect_checkpoint_for_expansion(g.repo(), checkpoint).value(), first);
  EXPECT_EQ(outcome(inspect_checkpoint_with_tree_limit(g.repo(), checkpoint, TreeLimit{10, "limit"}, false,
                                                       CommandInspectionScope::current())),
            not_found(checkpoint));
  InspectionLimits shallow;
  shallow.depth.maximum = 4;
  EXPECT_EQ(outcome(inspect_checkpoint_with_tree_limit(g.repo(), checkpoint, std::nullopt, false,
                                                       CommandInspectionScope::current(), shallow)),
            not_found(checkpoint));
  EXPECT_EQ(inspect_checkpoint_for_expansion(g.repo(), checkpoint).value(), first);
}

// A remembered inspection without the expansion bounds answers for one with
// them only while its totals are within them: at the bounds exactly it
// does (the Trees are gone from the store, so nothing is walked again), and
// past them the walk is made and fails where the written walk fails.
TEST_F(Inspect, CommandScopeAnswersAnExpansionFromAPlainInspectionWithinTheBoundsOnly) {
  std::vector<Entry> entries = g.fanout(100, 9'999);
  const ObjectId exact = g.checkpoint_of(entries);
  entries.push_back(file("z", g.blob("")));
  const ObjectId one_over = g.checkpoint_of(entries);
  const ObjectId jump = g.checkpoint_of(g.fanout(100, 10'000));
  const ObjectId bytes_of_128_mib = g.tree(files(1024, g.blob(std::string(128 * 1024, '\0'))));
  std::vector<Entry> big = dirs(512, bytes_of_128_mib);
  const ObjectId bytes_exact = g.checkpoint(g.tree(big));
  big.push_back(file("z", g.blob("!")));
  const ObjectId bytes_over = g.checkpoint(g.tree(big));
  struct Case {
    const char* name;
    ObjectId checkpoint;
  };
  const std::vector<Case> past = {{"one entry past", one_over}, {"a subtree past", jump}, {"one byte past", bytes_over}};
  std::vector<std::string> written;
  for (const Case& c : past) written.push_back(outcome(inspect(c.checkpoint, {}, true)));
  for (const std::string& failure : written) ASSERT_NE(failure, "ok");

  const CommandInspectionScope scope;
  for (const Case& c : past) ASSERT_TRUE(inspect_checkpoint(g.repo(), c.checkpoint)) << c.name;
  for (std::size_t i = 0; i < past.size(); ++i)
    EXPECT_EQ(outcome(inspect_checkpoint_for_expansion(g.repo(), past[i].checkpoint)), written[i]) << past[i].name;
  for (const ObjectId& within : {exact, bytes_exact}) {
    const CheckpointInspection plain = inspect_checkpoint(g.repo(), within).value();
    g.remove(plain.root_tree_id);
    EXPECT_EQ(inspect_checkpoint_for_expansion(g.repo(), within).value(), plain);
  }
}

// ---- The verification cache ----

TEST_F(Inspect, CacheRemembersVerifiedTreesAndBlobFacts) {
  const ObjectId text = g.blob("text");
  const ObjectId bad_target = g.blob(std::string(1024, 'x'));
  const ObjectId sub = g.tree({file("big", bad_target), link("l", text)});
  const ObjectId root = g.tree({dir("s", sub), file("t", text)});
  TreeVerificationCache cache;
  ASSERT_TRUE(inspect(g.checkpoint(root), {}, false, &cache));
  EXPECT_EQ(cache.verified_trees.at(sub), (VerifiedTreeSize{.regular_files = 1, .directories = 1, .symlinks = 1,
                                                            .file_bytes = 1024, .expanded_tree_entries = 2}));
  EXPECT_EQ(cache.verified_trees.at(root), (VerifiedTreeSize{.regular_files = 2, .directories = 2, .symlinks = 1,
                                                             .file_bytes = 1028, .expanded_tree_entries = 4,
                                                             .height = 1}));
  EXPECT_EQ(cache.blob_facts.at(text), (BlobFacts{4, true}));
  EXPECT_EQ(cache.blob_facts.at(bad_target), (BlobFacts{1024, false}));
  EXPECT_EQ(cache.verified_trees.size() + cache.blob_facts.size(), 4u);

  // What the cache knows is not read again: with the subtree and its Blobs
  // gone from the store, a new root over them still verifies.
  g.remove(sub);
  g.remove(text);
  g.remove(bad_target);
  auto again = inspect(g.checkpoint_of({dir("other", sub), file("u", text)}), {}, false, &cache);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->inspection.stats, (MaterializeStats{2, 2, 1, 1028}));
  // Without the cache the missing objects are found.
  EXPECT_EQ(outcome(inspect(g.checkpoint_of({dir("other", sub)}))), not_found(sub));
}

// Facts lent by a caller that verified the Blobs itself are taken instead
// of reading the Blobs, verdict included, and are not copied into the memo;
// a Blob they lack is read as always, and its failure is the walk's.
TEST_F(Inspect, LentBlobFactsAreTakenUnreadAndABlobTheyLackIsRead) {
  const ObjectId text = g.blob("text");
  const ObjectId target = g.blob("t");
  const ObjectId unlent = g.blob("read");
  const ObjectId cp = g.checkpoint_of({file("f", text), link("l", target), file("r", unlent)});
  g.remove(text);
  g.remove(target);
  std::unordered_map<ObjectId, BlobFacts> lent{{text, {4, true}}, {target, {1, true}}};
  TreeVerificationCache cache;
  cache.proven_blobs = &lent;
  auto got = inspect(cp, {}, false, &cache);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->inspection.stats, (MaterializeStats{2, 1, 1, 8}));
  EXPECT_FALSE(cache.blob_facts.contains(text));
  EXPECT_FALSE(cache.blob_facts.contains(target));
  EXPECT_EQ(cache.blob_facts.at(unlent), (BlobFacts{4, true}));

  // A lent verdict that the bytes cannot be a link target refuses the link.
  lent.at(target).valid_symlink_target = false;
  TreeVerificationCache refusing;
  refusing.proven_blobs = &lent;
  EXPECT_EQ(outcome(inspect(cp, {}, false, &refusing)),
            "invalid Tree object: symbolic link target is empty, contains NUL, or exceeds its byte limit");

  // A Blob the lent facts lack is read: gone from the store, it is missing.
  lent.at(target).valid_symlink_target = true;
  g.remove(unlent);
  TreeVerificationCache lacking;
  lacking.proven_blobs = &lent;
  EXPECT_EQ(outcome(inspect(cp, {}, false, &lacking)), not_found(unlent));
}

TEST_F(Inspect, CacheStopsGrowingAtItsBoundAndNeverReplacesAnEntry) {
  const ObjectId root = g.tree({file("a", g.blob("a")), file("b", g.blob("b")), dir("c", g.tree({}))});
  TreeVerificationCache cache;
  cache.max_entries = 2;
  ASSERT_TRUE(inspect(g.checkpoint(root), {}, false, &cache));
  // Blob a, then Blob b fill it; the Trees finish later and find no room.
  EXPECT_EQ(cache.blob_facts.size(), 2u);
  EXPECT_TRUE(cache.verified_trees.empty());

  TreeVerificationCache seeded;
  const VerifiedTreeSize marked{.regular_files = 7};
  seeded.verified_trees.emplace(root, marked);
  ASSERT_TRUE(preflight(root, false, {}, false, &seeded));
  EXPECT_EQ(seeded.verified_trees.at(root), marked);
}

// A remembered root is returned without walking below it, but only after its
// own Tree has been read and checked for the reserved name. (The Checkpoints
// inspected again are others of the same root: a whole inspection that
// passed is remembered by its Checkpoint.)
TEST_F(Inspect, CachedRootIsStillReadAndCheckedForTheReservedName) {
  const ObjectId below = g.tree({file("x", g.blob("x"))});
  const ObjectId root = g.tree({dir("a", below)});
  const ObjectId reserved = g.tree({dir(".quorl", below)});
  const ObjectId parent = g.checkpoint(g.tree({}));
  const ObjectId other_parent = g.checkpoint(g.tree({file("p", g.blob("p"))}));
  TreeVerificationCache cache;
  ASSERT_TRUE(inspect(g.checkpoint(root), {}, false, &cache));
  ASSERT_TRUE(preflight(reserved, false, {}, false, &cache));
  ASSERT_TRUE(cache.verified_trees.contains(reserved));
  g.remove(below);

  auto got = inspect(g.checkpoint(root, {parent}), {}, false, &cache);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->inspection.stats, (MaterializeStats{1, 2, 0, 1}));
  EXPECT_EQ(outcome(inspect(g.checkpoint(reserved), {}, false, &cache)),
            "invalid Checkpoint object: root Tree contains reserved `.quorl` entry");
  const ObjectId cp = g.checkpoint(root, {other_parent});
  g.remove(root);
  EXPECT_EQ(outcome(inspect(cp, {}, false, &cache)), not_found(root));
}

// A size remembered by a walk without bounds must not let a bounded walk
// pass: the bounds apply to remembered roots and subtrees alike.
TEST_F(Inspect, RememberedSizesAreHeldToTheBoundsOfEveryWalk) {
  // 64 GiB and one byte, as 512 x 1,024 x 128 KiB and one more file.
  std::vector<Entry> entries = dirs(512, g.tree(files(1024, g.blob(std::string(128 * 1024, '\0')))));
  entries.push_back(file("z", g.blob("!")));
  const ObjectId heavy = g.tree(entries);
  const ObjectId five = g.tree(files(5, g.blob("5")));
  TreeVerificationCache cache;
  ASSERT_TRUE(preflight(heavy, true, {}, false, &cache));
  ASSERT_TRUE(preflight(five, true, {}, false, &cache));
  ASSERT_TRUE(cache.verified_trees.contains(heavy));

  const std::string bytes_over = limit_message("checkpoint_expanded_file_bytes", 68'719'476'737, 68'719'476'736);
  struct Case {
    const char* name;
    ObjectId root;
    std::optional<TreeLimit> limit;
    bool expansion;
    std::string expected;
  } cases[] = {
      {"remembered root, expansion", heavy, {}, true, bytes_over},
      {"remembered subtree, expansion", g.tree({dir("h", heavy)}), {}, true, bytes_over},
      {"remembered root, tree limit", five, TreeLimit{4, "limit"}, false, limit_message("limit", 5, 4)},
      {"remembered root, tree limit met", five, TreeLimit{5, "limit"}, false, "ok"},
      {"remembered subtree, tree limit", g.tree({dir("f", five)}), TreeLimit{5, "limit"}, false,
       limit_message("limit", 6, 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(preflight(c.root, true, c.limit, c.expansion, &cache), "QUERY_LIMIT_EXCEEDED"), c.expected)
        << c.name;
    EXPECT_EQ(outcome(inspect(g.checkpoint(c.root), c.limit, c.expansion, &cache)), c.expected) << c.name;
  }

  // Depth, too: a remembered height is checked where the subtree is met.
  TreeVerificationCache seeded;
  const ObjectId tall = g.tree({});
  seeded.verified_trees.emplace(tall, VerifiedTreeSize{.height = 1024});
  EXPECT_EQ(outcome(preflight(tall, true, {}, false, &seeded)), "ok");
  EXPECT_EQ(outcome(preflight(g.tree({dir("t", tall)}), true, {}, false, &seeded)), depth_message());
  seeded.verified_trees[tall].height = 1025;
  EXPECT_EQ(outcome(preflight(tall, true, {}, false, &seeded)), depth_message());
}

TEST_F(Inspect, CacheCarriesADepthVerdictAcrossWalks) {
  const ObjectId c3 = g.chain(3);
  TreeVerificationCache cache;
  ASSERT_TRUE(inspect(g.checkpoint_of({dir("a", c3)}), {}, false, &cache, kFourLevels));
  EXPECT_EQ(outcome(inspect(g.checkpoint_of({dir("b", g.tree({dir("x", c3)}))}), {}, false, &cache, kFourLevels)),
            depth_message(4));
}

// Subtrees taken from the cache are not read, so an expansion walk that
// leans on them cannot tell how many distinct entries it would have read;
// its outcome must still be the one a walk without the cache gives.
TEST_F(Inspect, CachedSubtreesDoNotChangeTheOutcomeOfAnExpansionWalk) {
  std::vector<Entry> three_subtrees;
  std::vector<ObjectId> subtrees;
  for (const char* name : {"a", "b", "c"}) {
    subtrees.push_back(g.tree(files(3, g.blob(name))));
    three_subtrees.push_back(dir(name, subtrees.back()));
  }
  const ObjectId five = g.tree(files(5, g.blob("5")));
  struct Case {
    const char* name;
    std::vector<ObjectId> verified_first;
    ObjectId root;
    InspectionLimits limits;
  } cases[] = {
      // Both bounds equal, as by default: the walk without the cache crosses
      // the bound on entries read first.
      {"equal bounds", subtrees, g.tree(three_subtrees), {.expanded_tree_entries = 10, .unique_tree_entries = 10}},
      // Only the bound on entries read is crossed, and only by reading the
      // cached subtree: the cache alone would let it pass.
      {"entries read only", {five}, g.tree({dir("b", five), file("c", g.blob("c"))}),
       {.expanded_tree_entries = 100, .unique_tree_entries = 5}},
      {"within both bounds", {five}, g.tree({dir("b", five)}),
       {.expanded_tree_entries = 100, .unique_tree_entries = 6}},
  };
  for (const Case& c : cases) {
    TreeVerificationCache cache;
    for (const ObjectId& first : c.verified_first) ASSERT_TRUE(preflight(first, true, {}, true, &cache, c.limits));
    const ObjectId cp = g.checkpoint(c.root);
    EXPECT_EQ(outcome(inspect(cp, {}, true, &cache, c.limits)), outcome(inspect(cp, {}, true, nullptr, c.limits)))
        << c.name;
  }
  TreeVerificationCache cache;
  ASSERT_TRUE(preflight(five, true, {}, true, &cache, {.expanded_tree_entries = 100, .unique_tree_entries = 5}));
  EXPECT_EQ(outcome(inspect(g.checkpoint_of({dir("b", five), file("c", g.blob("c"))}), {}, true, &cache,
                            {.expanded_tree_entries = 100, .unique_tree_entries = 5})),
            limit_message("checkpoint_unique_tree_entries", 7, 5));
}

}  // namespace inspect_test
}  // namespace
}  // namespace quorl::checkpoint
