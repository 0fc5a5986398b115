// The views of a Checkpoint's tree: one path's entry, the flattened listing in
// byte order of paths with its bounds, the root's entries, and the refusal of
// a root `.git` for live projections.
#include "checkpoint/tree/entries.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace entries_test {

using id::ObjectId;
using quorl::test::outcome;
using namespace test_support;

object::TreeEntry entry_of(const Entry& e) {
  return object::TreeEntry::make(e.name, e.kind, e.executable, e.object).value();
}

// The paths of a listing, in its order.
std::vector<std::string> paths_of(const std::vector<CheckpointEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : entries) paths.push_back(path);
  return paths;
}

class Entries : public ::testing::Test {
 protected:
  ObjectGraph g;
};

TEST_F(Entries, EmptyRootListsNothing) {
  const ObjectId cp = g.checkpoint_of({});
  EXPECT_TRUE(checkpoint_entries(g.repo(), cp).value().empty());
  EXPECT_TRUE(checkpoint_root_entries(g.repo(), cp).value().empty());
  EXPECT_FALSE(checkpoint_contains_reserved_git(g.repo(), cp).value());
}

// The walk meets a/x before a.txt, but "." (0x2e) sorts before "/" (0x2f),
// and names are compared as unsigned bytes.
TEST_F(Entries, ListingIsSortedByPathBytesAndKeepsEachEntryAsStored) {
  const ObjectId x = g.blob("x");
  const ObjectId target = g.blob("a.txt");
  const Entry ax = file("x", x, true);
  const ObjectId a = g.tree({ax});
  const Entry a_dir = dir("a", a), a_txt = file("a.txt", x), high = link("\xff", target), b = file("b", x);
  const ObjectId cp = g.checkpoint_of({b, a_txt, high, a_dir});

  auto listed = checkpoint_entries(g.repo(), cp);
  ASSERT_TRUE(listed) << listed.error().message();
  const std::vector<CheckpointEntry> expected = {
      {"a", entry_of(a_dir)}, {"a.txt", entry_of(a_txt)}, {"a/x", entry_of(ax)}, {"b", entry_of(b)},
      {"\xff", entry_of(high)}};
  EXPECT_EQ(*listed, expected);

  // The walk itself appends in pre-order.
  std::vector<CheckpointEntry> walked;
  ASSERT_TRUE(collect_checkpoint_entries(g.repo(), g.tree({b, a_txt, high, a_dir}), walked, kMaxListedPathBytes));
  EXPECT_EQ(paths_of(walked), (std::vector<std::string>{"a", "a/x", "a.txt", "b", "\xff"}));

  EXPECT_EQ(checkpoint_root_entries(g.repo(), cp).value(),
            (std::vector<object::TreeEntry>{entry_of(a_dir), entry_of(a_txt), entry_of(b), entry_of(high)}));
}

TEST_F(Entries, SharedSubtreeIsListedUnderEveryPath) {
  const ObjectId shared = g.tree({file("f", g.blob("f")), dir("s", g.tree({}))});
  const ObjectId cp = g.checkpoint_of({dir("p", shared), dir("q", g.tree({dir("r", shared)}))});
  EXPECT_EQ(paths_of(checkpoint_entries(g.repo(), cp).value()),
            (std::vector<std::string>{"p", "p/f", "p/s", "q", "q/r", "q/r/f", "q/r/s"}));
}

// With a bound of 9 paths, 3 directories sharing a Tree of 2 files are listed
// and one more file is refused.
TEST_F(Entries, ListingHoldsAtMostOneMillionPaths) {
  std::vector<Entry> root = g.fanout(3, 2);
  const ObjectId exact = g.checkpoint_of(root);
  root.push_back(file("z", g.blob("")));
  const ObjectId one_over = g.checkpoint_of(root);

  auto listed = checkpoint_entries(g.repo(), exact, 9);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 9u);
  EXPECT_EQ(listed->front().first, "d0000000");
  EXPECT_EQ((*listed)[1].first, "d0000000/f0000000");
  EXPECT_EQ(listed->back().first, "d0000002/f0000001");
  EXPECT_EQ(outcome(checkpoint_entries(g.repo(), one_over, 9), "QUERY_LIMIT_EXCEEDED"),
            "query bound `checkpoint_expanded_tree_entries` is 10, maximum 9");

  // The real bound is decided from the inspection's counts before anything
  // is listed, so 1,000,001 paths in 100 directories sharing one Tree of
  // 9,999 files and one more file are refused without listing any.
  static_assert(kMaxListedPaths == 1'000'000);
  std::vector<Entry> million = g.fanout(100, 9'999);
  million.push_back(file("z", g.blob("")));
  EXPECT_EQ(outcome(checkpoint_entries(g.repo(), g.checkpoint_of(million)), "QUERY_LIMIT_EXCEEDED"),
            "query bound `checkpoint_expanded_tree_entries` is 1000001, maximum 1000000");
}

TEST_F(Entries, CollectingStopsAtItsPathByteBoundAndDepth) {
  // Paths "ab" (2), "ab/c" (4), "d" (1): 7 bytes in all.
  const ObjectId root = g.tree({dir("ab", g.tree({file("c", g.blob("c"))})), file("d", g.blob("d"))});
  struct Case {
    std::uint64_t maximum;
    std::string expected;
  } cases[] = {
      {7, "ok"},
      {6, "query bound `checkpoint_expanded_path_bytes` is 7, maximum 6"},
      {5, "query bound `checkpoint_expanded_path_bytes` is 6, maximum 5"},
      {0, "query bound `checkpoint_expanded_path_bytes` is 2, maximum 0"},
  };
  for (const Case& c : cases) {
    std::vector<CheckpointEntry> out;
    EXPECT_EQ(outcome(collect_checkpoint_entries(g.repo(), root, out, c.maximum)), c.expected) << c.maximum;
  }

  // The listing walk keeps its own depth limit (1,024 levels for every
  // command, 4 here): the Tree of a directory 5 levels down is refused; 4
  // levels are listed.
  static_assert(DepthLimit{}.maximum == 1024);
  const DepthLimit four{4};
  const ObjectId c4 = g.chain(4);
  std::vector<CheckpointEntry> out;
  ASSERT_TRUE(collect_checkpoint_entries(g.repo(), c4, out, kMaxListedPathBytes, four));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out.back().first.size(), 4u * 2 - 1);
  out.clear();
  EXPECT_EQ(outcome(collect_checkpoint_entries(g.repo(), g.tree({dir("d", c4)}), out, kMaxListedPathBytes, four)),
            "invalid Tree object: directory depth exceeds supported maximum 4");

  const ObjectId blob = g.blob("b");
  EXPECT_EQ(outcome(collect_checkpoint_entries(g.repo(), blob, out, kMaxListedPathBytes)),
            "object " + blob.to_string() + " has type blob, expected tree");
}

// Inside a command's memo a whole listing is read once: with its Trees gone
// it is handed over again, exactly, under its own bound or a larger one. A
// smaller bound, another depth, a listing appended to, and no memo at all
// walk the Trees as written and meet the missing one; a failed listing is
// never kept.
TEST_F(Entries, ACommandListsATreeOnce) {
  const ObjectId sub = g.tree({file("c", g.blob("c"))});
  const ObjectId root = g.tree({dir("ab", sub), file("d", g.blob("d"))});
  std::vector<CheckpointEntry> expected;
  ASSERT_TRUE(collect_checkpoint_entries(g.repo(), root, expected, 7));
  const CommandInspectionScope scope;
  std::vector<CheckpointEntry> first;
  ASSERT_TRUE(collect_checkpoint_entries(g.repo(), root, first, 7));
  EXPECT_EQ(first, expected);
  g.remove(sub);
  // The command keeps the Trees it read as well; only its kept listing is
  // looked at here.
  CommandInspectionScope::current()->trees.trees.clear();
  CommandInspectionScope::current()->trees.held_entries = 0;
  const auto listed = [&](std::uint64_t maximum, DepthLimit depth, std::vector<CheckpointEntry> out) {
    const std::string answer = outcome(collect_checkpoint_entries(g.repo(), root, out, maximum, depth));
    return answer == "ok" ? (out == expected ? "the listing" : "another listing") : answer;
  };
  // What a walk that reads the Trees meets.
  const std::string walked = outcome(read_tree(g.repo(), sub));
  ASSERT_NE(walked, "ok");
  struct Case {
    const char* name;
    std::uint64_t maximum;
    DepthLimit depth;
    std::vector<CheckpointEntry> out;
    std::string expected;
  } cases[] = {
      {"its own bound", 7, {}, {}, "the listing"},
      {"a larger bound", kMaxListedPathBytes, {}, {}, "the listing"},
      {"a smaller bound", 6, {}, {}, walked},
      {"another depth", 7, DepthLimit{8}, {}, walked},
      {"appended to", 7, {}, {expected.front()}, walked},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.maximum, c.depth, c.out), c.expected) << c.name;
  // Once the kept listing goes, the walk meets the missing Tree each time:
  // a failure is not kept.
  CommandInspectionScope::current()->listings.clear();
  EXPECT_EQ(listed(7, {}, {}), walked);
  EXPECT_EQ(listed(7, {}, {}), walked);
}

// The listing at a path is the whole listing filtered to the path and what
// lies below it, in the same order, whether a command's memo lets it read
// only the subtree or the graph is too deep to prove the path-byte bound
// and the whole listing is made.
TEST_F(Entries, ListingAtAPathIsTheWholeListingFiltered) {
  const ObjectId x = g.blob("x");
  const ObjectId shared = g.tree({file("f", x), dir("s", g.tree({}))});
  // "p.txt" sorts between "p" and "p/q"; "p0" after them: neither is below "p".
  const std::vector<Entry> root = {dir("p", g.tree({dir("q", shared), file("r", x, true)})), file("p.txt", x),
                                   dir("p0", shared), link("l", x), dir("deep", g.chain(5))};
  std::vector<Entry> too_deep_to_bound = root;
  too_deep_to_bound.push_back(dir("z", g.chain(1000)));
  std::vector<Entry> fanned = g.fanout(2, 30);
  too_deep_to_bound.insert(too_deep_to_bound.end(), fanned.begin(), fanned.end());
  const std::string paths[] = {"p",  "p/q",  "p/q/f", "p/q/s",   "p/r",       "p.txt", "p0", "l",
                               "deep", "deep/d/d", "missing", "p/missing", "p.txt/x", "l/x", "z"};
  for (const ObjectId& cp : {g.checkpoint_of(root), g.checkpoint_of(too_deep_to_bound)}) {
    const std::vector<CheckpointEntry> all = checkpoint_entries(g.repo(), cp).value();
    for (const bool memo : {false, true}) {
      std::optional<CommandInspectionScope> scope;
      if (memo) scope.emplace();
      for (const std::string& path : paths) {
        std::vector<CheckpointEntry> expected;
        for (const CheckpointEntry& entry : all)
          if (entry.first == path || entry.first.starts_with(path + "/")) expected.push_back(entry);
        auto listed = checkpoint_entries_at(g.repo(), cp, path);
        ASSERT_TRUE(listed) << path << ": " << listed.error().message();
        EXPECT_EQ(*listed, expected) << path << (memo ? " with a memo" : "");
      }
    }
  }
}

// The failures of the listing at a path are those of the whole listing,
// decided before the subtree is read.
TEST_F(Entries, ListingAtAPathFailsAsTheWholeListing) {
  const ObjectId x = g.blob("x");
  const ObjectId reserved = g.checkpoint_of({file(".quorl", x), dir("a", g.tree({file("f", x)}))});
  const ObjectId broken = g.tree({file("g", x)});
  const ObjectId damaged = g.checkpoint_of({dir("a", g.tree({file("f", x)})), dir("b", broken)});
  g.damage(broken);
  const ObjectId wide = g.checkpoint_of({dir("a", g.tree({file("f", x)})), file("b", x), file("c", x)});
  struct Case {
    const char* what;
    ObjectId checkpoint;
    std::string path;
    std::uint64_t max_paths;
  } cases[] = {
      {"a reserved root", reserved, "a", kMaxListedPaths},
      {"a Tree beside the path that cannot be read", damaged, "a", kMaxListedPaths},
      {"more paths than the bound", wide, "a", 3},
  };
  for (const bool memo : {false, true}) {
    std::optional<CommandInspectionScope> scope;
    if (memo) scope.emplace();
    for (const Case& c : cases) {
      const std::string whole = outcome(checkpoint_entries(g.repo(), c.checkpoint, c.max_paths));
      EXPECT_NE(whole, "ok") << c.what;
      EXPECT_EQ(outcome(checkpoint_entries_at(g.repo(), c.checkpoint, c.path, c.max_paths)), whole) << c.what;
    }
  }
  // The path itself is checked first.
  EXPECT_EQ(outcome(checkpoint_entries_at(g.repo(), reserved, "a//f")),
            "invalid argument: Explain path must not contain repeated or trailing separators");
}

TEST_F(Entries, EntryAtAPathOrNone) {
  const ObjectId x = g.blob("x");
  const Entry inner = file("x", x, true);
  const ObjectId a = g.tree({inner, dir("b", g.tree({}))});
  const Entry a_dir = dir("a", a), f = file("f", x), l = link("l", x);
  const ObjectId cp = g.checkpoint_of({a_dir, f, l});
  struct Case {
    std::string path;
    std::optional<object::TreeEntry> expected;
  } cases[] = {
      {"a", entry_of(a_dir)},
      {"a/x", entry_of(inner)},
      {"a/b", entry_of(dir("b", g.tree({})))},
      {"f", entry_of(f)},
      {"l", entry_of(l)},
      {"f/x", std::nullopt},    // continues below a file
      {"l/x", std::nullopt},    // ... or a link
      {"missing", std::nullopt},
      {"a/missing", std::nullopt},
      {"missing/x", std::nullopt},
      {"a/b/c", std::nullopt},  // below an empty directory
      {"A", std::nullopt},      // names are exact bytes
  };
  for (const Case& c : cases) {
    auto got = checkpoint_entry(g.repo(), cp, c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.path;
  }
}

TEST_F(Entries, EntryPathIsCheckedBeforeTheCheckpointAndTheTreeIsInspectedFirst) {
  const ObjectId missing = g.checkpoint_of({file("a", g.blob("a"))});
  g.remove(missing);
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", "invalid argument: Explain path must not be empty"},
      {"/a", "invalid argument: Explain path must be repository-relative"},
      {"a//b", "invalid argument: Explain path must not contain repeated or trailing separators"},
      {"a/", "invalid argument: Explain path must not contain repeated or trailing separators"},
      {"a/../b", "invalid argument: Explain path must not contain `.` or `..` components"},
      {std::string("a\0b", 3), "invalid argument: Explain path must not contain NUL"},
      {".quorl/x", "invalid argument: Explain path top-level `.quorl` is reserved"},
      {"a", "object " + missing.to_string() + " does not exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(checkpoint_entry(g.repo(), missing, c.path)), c.expected) << c.path;

  // The sound path "a" lies in a graph that fails inspection elsewhere.
  const ObjectId reserved = g.checkpoint_of({file(".quorl", g.blob("q")), file("a", g.blob("a"))});
  const std::string refused = "invalid Checkpoint object: root Tree contains reserved `.quorl` entry";
  EXPECT_EQ(outcome(checkpoint_entry(g.repo(), reserved, "a")), refused);
  EXPECT_EQ(outcome(checkpoint_entries(g.repo(), reserved)), refused);
  EXPECT_EQ(outcome(checkpoint_root_entries(g.repo(), reserved)), refused);
  EXPECT_EQ(outcome(require_supported_source_checkpoint(g.repo(), reserved)), refused);
}

TEST_F(Entries, RootGitMakesACheckpointUnfitForLiveProjection) {
  const ObjectId blob = g.blob("g");
  const ObjectId empty = g.tree({});
  struct Case {
    const char* name;
    std::vector<Entry> root;
    bool reserved;
  } cases[] = {
      {"directory", {dir(".git", empty)}, true},
      {"file", {file(".git", blob)}, true},
      {"symbolic link", {link(".git", blob)}, true},
      {"among others", {file(".a", blob), dir(".git", empty), file("z", blob)}, true},
      {"below the root", {dir("sub", g.tree({dir(".git", empty)}))}, false},
      {"longer name", {file(".gitignore", blob)}, false},
      {"other case", {dir(".GIT", empty)}, false},
  };
  for (const Case& c : cases) {
    const ObjectId cp = g.checkpoint_of(c.root);
    EXPECT_EQ(checkpoint_contains_reserved_git(g.repo(), cp).value(), c.reserved) << c.name;
    auto required = require_supported_source_checkpoint(g.repo(), cp);
    if (!c.reserved) {
      EXPECT_TRUE(required) << c.name;
      continue;
    }
    ASSERT_FALSE(required) << c.name;
    EXPECT_EQ(required.error().code(), "UNSUPPORTED_SOURCE_CHECKPOINT");
    EXPECT_EQ(required.error().message(),
              "Checkpoint " + cp.to_string() +
                  " contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL "
                  "projection");
  }
}

}  // namespace entries_test
}  // namespace
}  // namespace quorl::checkpoint
