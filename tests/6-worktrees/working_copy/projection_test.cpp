// The working copy's comparisons: an applied Checkpoint against a projection
// of the root, path by path and in byte order; a Checkpoint's top-level
// entries by name; one directory's expected children. Checkpoints and
// projections are made from literal trees, so each row shows one shape.
#include "working_copy/projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/source/preview.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/fixture.hpp"
#include "support/files.hpp"
#include "support/result.hpp"

namespace quorl::working_copy {
namespace {
namespace projection_test {

using checkpoint::CheckpointEntry;
using diff::DiffEntry;
using diff::DiffKind;
using diff::test::blob_ref;
using diff::test::dir;
using diff::test::DiffRepo;
using diff::test::file;
using diff::test::link;
using diff::test::lines;
using diff::test::mismatch;
using diff::test::Node;
using diff::test::state;
using quorl::test::not_found;
using quorl::test::outcome;

// What a projection of a root holding `root` lists: every path at any depth,
// directories included, with the entry a capture would record, ascending by
// path bytes.
std::vector<CheckpointEntry> projection_of(const DiffRepo& g, const Node& root) {
  std::vector<CheckpointEntry> out;
  // The lambda receives itself as `self` because it has no name of its own to call; the written
  // return type spares the compiler from deducing it through the recursion.
  auto walk = [&](auto& self, const Node& node, const std::string& prefix) -> void {
    for (const auto& [name, child] : node.children) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      // The pair holds the full path while the entry holds the bare name, as it would inside its
      // parent's tree. Writing the child stores its object and gives the ID; for a directory that
      // ID covers everything below it.
      out.emplace_back(path, object::TreeEntry::make(name, child.kind, child.executable, g.write(child)).value());
      if (child.kind == object::EntryKind::Directory) self(self, child, path);
    }
  };
  walk(walk, root, "");
  // The walk visits a/b right after a, but in byte order a.txt comes between them, because '.' is
  // 0x2e and '/' is 0x2f. The list is therefore sorted by whole path afterwards.
  std::ranges::sort(out, {}, &CheckpointEntry::first);
  return out;
}

object::TreeEntry entry(const DiffRepo& g, const std::string& name, const Node& node) {
  return object::TreeEntry::make(name, node.kind, node.executable, g.write(node)).value();
}

// The names of a map, in its order.
std::vector<std::string> names_of(const EntryMap& map) {
  std::vector<std::string> names;
  for (const auto& [name, e] : map) names.push_back(name);
  return names;
}

class ProjectionChanges : public ::testing::Test {
 protected:
  std::vector<std::string> changes(const Node& applied, const Node& root) {
    auto r = projection_changes(g.repo(), g.checkpoint(applied), projection_of(g, root));
    EXPECT_TRUE(r) << r.error().message();
    // Each change becomes one line of its kind and path. On failure a list no row expects is
    // returned, so the row fails without touching a missing value.
    return r ? lines(*r) : std::vector<std::string>{"failed"};
  }

  DiffRepo g;
};

TEST_F(ProjectionChanges, ChangesFromTheAppliedCheckpointToTheRoot) {
  // Used on both sides of the first row: a nested directory, an executable, a plain file and a
  // link, each of which has to compare equal.
  const Node tree = dir({{"a", dir({{"b", dir({{"c", file("c")}, {"d", file("d")}})}})},
                         {"run", file("#!", true)},
                         {"top", file("t")},
                         {"ln", link("top")}});
  struct Case {
    const char* label;
    Node applied;
    Node root;
    std::vector<std::string> expected;
  };
  // A directory present on both sides is not listed even if its tree ID differs; its changed
  // children speak for it. When a path changes kind, it is listed once as type_changed, and
  // whatever lay or now lies below it appears as separate removed or added paths. In the last row
  // '.', '/' and '0' are 0x2e, 0x2f and 0x30, which gives a.txt, a/b, a0; 0x80 and 0xff come last
  // because bytes compare as unsigned.
  const Case cases[] = {
      {"equal path for path", tree, tree, {}},
      {"both empty", dir(), dir(), {}},
      {"root emptied: every path removed, directories too",
       dir({{"a", dir({{"x", file("x")}})}, {"b", file("b")}}),
       dir(),
       {"removed a", "removed a/x", "removed b"}},
      {"empty Checkpoint: every path added",
       dir(),
       dir({{"a", dir({{"x", file("x")}})}, {"b", file("b")}}),
       {"added a", "added a/x", "added b"}},
      {"file added, removed and modified",
       dir({{"gone", file("g")}, {"kept", file("1")}}),
       dir({{"kept", file("2")}, {"new", file("n")}}),
       {"removed gone", "modified kept", "added new"}},
      {"only the executable flag", dir({{"f", file("x")}}), dir({{"f", file("x", true)}}), {"executable_changed f"}},
      {"content and flag: modified", dir({{"f", file("x")}}), dir({{"f", file("y", true)}}), {"modified f"}},
      {"empty directory only in the root", dir({{"f", file("x")}}), dir({{"e", dir()}, {"f", file("x")}}),
       {"added e"}},
      {"empty directory only in the Checkpoint", dir({{"e", dir()}}), dir(), {"removed e"}},
      {"symlink replaced by a file of other content", dir({{"l", link("t")}}), dir({{"l", file("other")}}),
       {"type_changed l"}},
      {"symlink replaced by a file of the same bytes", dir({{"l", link("t")}}), dir({{"l", file("t")}}),
       {"type_changed l"}},
      {"file replaced by a directory", dir({{"a", file("a")}}), dir({{"a", dir({{"x", file("x")}})}}),
       {"type_changed a", "added a/x"}},
      {"directory replaced by a file", dir({{"a", dir({{"x", file("x")}, {"y", dir()}})}}), dir({{"a", file("a")}}),
       {"type_changed a", "removed a/x", "removed a/y"}},
      {"deep change: the directories on both sides are not listed",
       dir({{"a", dir({{"b", dir({{"c", file("c")}, {"d", file("d")}})}})}}),
       dir({{"a", dir({{"b", dir({{"c", file("C")}, {"d", file("d")}, {"e", dir({{"f", file("f")}})}})}})}}),
       {"modified a/b/c", "added a/b/e", "added a/b/e/f"}},
      {"the Checkpoint's .git is never reported",
       dir({{".git", dir({{"config", file("c")}})}, {"f", file("x")}}),
       dir({{"f", file("x")}}),
       {}},
      {"a .git file or link too", dir({{".git", link("elsewhere")}}), dir(), {}},
      {"only the top-level .git is left out",
       dir({{".github", dir({{"workflow", file("w")}})}, {".gitignore", file("i")}, {"s", dir({{".git", file("g")}})}}),
       dir(),
       {"removed .github", "removed .github/workflow", "removed .gitignore", "removed s", "removed s/.git"}},
      {"paths ascend by raw bytes, whole paths compared",
       dir(),
       dir({{"a", dir({{"b", file("b")}})}, {"a.txt", file("t")}, {"a0", file("0")}, {"B", file("B")},
            {"\xff", file("high")}, {"\x80", file("mid")}}),
       {"added B", "added a", "added a.txt", "added a/b", "added a0", "added \x80", "added \xff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(changes(c.applied, c.root), c.expected) << c.label;
}

// "before" is always the Checkpoint and "after" the root, whole states.
TEST_F(ProjectionChanges, BeforeIsTheCheckpointAndAfterTheRoot) {
  // The objects are written first so that the expected states can name their IDs. A link is stored
  // as a blob of its target text, here "t".
  const id::ObjectId old_blob = g.blob("old"), new_blob = g.blob("new"), target = g.blob("t");
  const Node applied = dir({{"f", file("old")}, {"l", link("t")}, {"x", file("old", true)}});
  const Node root = dir({{"f", file("new")}, {"l", file("new")}, {"x", file("old")}, {"y", dir()}});
  auto r = projection_changes(g.repo(), g.checkpoint(applied), projection_of(g, root));
  ASSERT_TRUE(r) << r.error().message();
  // Compared as whole entries, since the line form used above shows neither IDs nor flags. For x
  // both sides name the same blob and differ in the flag alone; y was added, so it has no before
  // state.
  const std::vector<DiffEntry> expected = {
      {"f", DiffKind::Modified, state("file", old_blob), state("file", new_blob)},
      {"l", DiffKind::TypeChanged, state("symlink", target), state("file", new_blob)},
      {"x", DiffKind::ExecutableChanged, state("file", old_blob, true), state("file", old_blob)},
      {"y", DiffKind::Added, std::nullopt, state("directory", g.write(dir()))},
  };
  EXPECT_EQ(*r, expected);
}

// A projection in another order, or with a path twice (the first counts),
// gives the same answer as the sorted one.
TEST_F(ProjectionChanges, AnyOrderOfTheProjectionGivesTheSameChanges) {
  const Node applied = dir({{"a", dir({{"x", file("x")}})}, {"b", file("b")}});
  const Node root = dir({{"a", dir({{"x", file("X")}, {"y", file("y")}})}, {"c", file("c")}});
  const id::ObjectId cp = g.checkpoint(applied);
  std::vector<CheckpointEntry> projection = projection_of(g, root);
  // The answer for the sorted projection is the reference for the shuffled ones; the check after
  // it makes sure that it is not empty.
  const auto sorted = projection_changes(g.repo(), cp, projection).value();
  ASSERT_EQ(lines(sorted), (std::vector<std::string>{"modified a/x", "added a/y", "removed b", "added c"}));
  std::ranges::reverse(projection);
  EXPECT_EQ(projection_changes(g.repo(), cp, projection).value(), sorted);
  // Appended behind the real entries, so the first of each path is still the true one. The second
  // a/x equals the Checkpoint's content: if the last one counted, "modified a/x" would vanish from
  // the result.
  projection.emplace_back("c", entry(g, "c", file("later")));
  projection.emplace_back("a/x", entry(g, "x", file("x")));
  EXPECT_EQ(projection_changes(g.repo(), cp, projection).value(), sorted);
}

TEST_F(ProjectionChanges, CheckpointFailuresPassThroughUnchanged) {
  const id::ObjectId absent_cp = g.checkpoint(g.tree({}));
  // Removed after its ID is known, which leaves a valid ID with nothing stored behind it.
  g.remove(absent_cp);
  // The inner tree is stored, referred to by a Checkpoint and then removed, so the Checkpoint
  // itself reads well and the failure comes up during the descent. The error names the inner tree
  // and not the Checkpoint.
  const id::ObjectId inner = g.write(dir({{"x", file("x")}}));
  const id::ObjectId cp_missing_tree = g.checkpoint(dir({{"a", diff::test::tree_ref(inner)}}));
  g.remove(inner);
  // An existing object of the wrong type: the ID of a tree is passed where a Checkpoint is
  // required.
  const id::ObjectId tree_id = g.tree({});
  const std::vector<CheckpointEntry> projection = projection_of(g, dir({{"f", file("x")}}));
  EXPECT_EQ(outcome(projection_changes(g.repo(), absent_cp, projection), "OBJECT_NOT_FOUND"), not_found(absent_cp));
  EXPECT_EQ(outcome(projection_changes(g.repo(), cp_missing_tree, projection), "OBJECT_NOT_FOUND"),
            not_found(inner));
  EXPECT_EQ(outcome(projection_changes(g.repo(), tree_id, projection), "OBJECT_TYPE_MISMATCH"),
            mismatch(tree_id, "tree", "checkpoint"));
  const id::ObjectId damaged = g.write(dir({{"y", file("y")}}));
  const id::ObjectId cp_damaged_tree = g.checkpoint(dir({{"d", diff::test::tree_ref(damaged)}}));
  g.damage(damaged);
  // The expected text is taken from reading the damaged tree directly, so the test shows that the
  // error passes through unchanged without fixing its wording here.
  const std::string corrupt = outcome(checkpoint::read_tree(g.repo(), damaged));
  // If the damage had not taken effect, both sides could read "ok" and the comparison below would
  // prove nothing.
  ASSERT_NE(corrupt, "ok");
  EXPECT_EQ(outcome(projection_changes(g.repo(), cp_damaged_tree, projection)), corrupt);
}

// The projection of a live root, as the status takes it, against Checkpoints:
// the root's .git and control directory are never part of it.
TEST_F(ProjectionChanges, ALiveRootAgainstItsCheckpoint) {
  const std::string root = g.repo().root;
  // A .git with content is placed in the root so that its absence from the projection means
  // something.
  quorl::test::make_dir(root + "/.git");
  quorl::test::write_file(root + "/.git/config", "c");
  quorl::test::make_dir(root + "/src");
  quorl::test::write_file(root + "/src/main", "m");
  quorl::test::write_file(root + "/run", "#!", 0755);
  auto preview = checkpoint::preview_repository_projection_with_budget(g.repo(), {}, std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  const auto& live = preview->projection;

  const Node same = dir({{"run", file("#!", true)}, {"src", dir({{"main", file("m")}})}});
  // The tree of `same` has no .git, so equal IDs show that .git is left out of the root tree's ID
  // as well as out of the list of entries.
  EXPECT_EQ(live.root_tree_id, g.write(same));
  EXPECT_TRUE(projection_changes(g.repo(), g.checkpoint(same), live.entries).value().empty());

  // This Checkpoint has a .git of its own with other content than the one on disk. Neither side's
  // .git may show up among the changes.
  const Node other = dir({{".git", dir({{"HEAD", file("h")}})},
                          {"run", file("#!")},
                          {"src", dir({{"main", file("old")}, {"gone", file("g")}})}});
  EXPECT_EQ(lines(projection_changes(g.repo(), g.checkpoint(other), live.entries).value()),
            (std::vector<std::string>{"executable_changed run", "removed src/gone", "modified src/main"}));
}

TEST(RootEntryMap, TopLevelEntriesByNameWithoutGit) {
  DiffRepo g;
  // A .git below the top level is ordinary content. It does not appear in the map, which holds
  // top-level names, but it still counts in the ID of the entry "a".
  const Node sub = dir({{".git", file("inner")}});
  const Node root = dir({{".git", dir({{"config", file("c")}})},
                         {".gitignore", file("i")},
                         {"B", file("B")},
                         {"a", sub},
                         {"\xff", link("t")}});
  auto map = root_entry_map(g.repo(), g.checkpoint(root));
  ASSERT_TRUE(map) << map.error().message();
  // Names ascend by raw bytes: '.' 0x2e, 'B' 0x42, 'a' 0x61 and then 0xff. Leaving out .git does
  // not touch .gitignore, so the whole name is compared and not its start.
  EXPECT_EQ(names_of(*map), (std::vector<std::string>{".gitignore", "B", "a", "\xff"}));
  EXPECT_EQ(map->at(".gitignore"), entry(g, ".gitignore", file("i")));
  EXPECT_EQ(map->at("a"), entry(g, "a", sub));
  // Looking up with a string_view works without building a std::string, which requires the map's
  // comparison to accept both types.
  EXPECT_EQ(map->find(std::string_view("\xff"))->second, entry(g, "\xff", link("t")));

  EXPECT_TRUE(root_entry_map(g.repo(), g.checkpoint(dir())).value().empty());
  // A Checkpoint with nothing but .git gives an empty map and no error, just like an empty one;
  // here .git is a link, so its kind does not matter.
  EXPECT_TRUE(root_entry_map(g.repo(), g.checkpoint(dir({{".git", link("x")}}))).value().empty());

  const id::ObjectId gone = g.checkpoint(dir({{"f", file("f")}}));
  g.remove(gone);
  EXPECT_EQ(outcome(root_entry_map(g.repo(), gone), "OBJECT_NOT_FOUND"), not_found(gone));
}

// Unlike the map of the root's entries, this one keeps .git: inside a directory the name has no
// special meaning, and leaving it out would make an expected child look like a stranger.
TEST(ExpectedDirectoryEntries, EveryChildOfTheEntrysTree) {
  DiffRepo g;
  const Node d = dir({{".git", dir()}, {"B", file("B", true)}, {"a", link("t")}, {"\x80", file("x")}});
  auto map = expected_directory_entries(g.repo(), entry(g, "d", d));
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(names_of(*map), (std::vector<std::string>{".git", "B", "a", "\x80"}));
  EXPECT_EQ(map->at(".git"), entry(g, ".git", dir()));
  EXPECT_EQ(map->at("B"), entry(g, "B", file("B", true)));
  EXPECT_EQ(map->at("a"), entry(g, "a", link("t")));
  // An empty directory is still a stored tree, so the result is an empty map and not a refusal.
  EXPECT_TRUE(expected_directory_entries(g.repo(), entry(g, "e", dir())).value().empty());
}

TEST(ExpectedDirectoryEntries, RefusesWhatIsNotAStoredTree) {
  DiffRepo g;
  const id::ObjectId blob = g.blob("content");
  // The entry refers to a stored blob, so the lookup finds an object and fails on its type: a blob
  // where a tree is needed.
  const object::TreeEntry file_entry = entry(g, "f", blob_ref(blob));
  EXPECT_EQ(outcome(expected_directory_entries(g.repo(), file_entry), "OBJECT_TYPE_MISMATCH"),
            mismatch(blob, "blob", "tree"));
  // A link's target text is a blob too, so a link ends in the same type mismatch as a file.
  const object::TreeEntry link_entry = entry(g, "l", link("t"));
  EXPECT_EQ(outcome(expected_directory_entries(g.repo(), link_entry), "OBJECT_TYPE_MISMATCH"),
            mismatch(link_entry.object(), "blob", "tree"));

  const object::TreeEntry missing = entry(g, "m", dir({{"x", file("x")}}));
  // entry() has already stored the tree, so the removal leaves an entry that is well formed but
  // whose object is gone.
  g.remove(missing.object());
  EXPECT_EQ(outcome(expected_directory_entries(g.repo(), missing), "OBJECT_NOT_FOUND"), not_found(missing.object()));

  const object::TreeEntry damaged = entry(g, "c", dir({{"y", file("y")}}));
  g.damage(damaged.object());
  // The code is fixed here, while the text comes from reading the same damaged tree directly; the
  // function under test must return exactly that error.
  const std::string corrupt = outcome(checkpoint::read_tree(g.repo(), damaged.object()), "OBJECT_CORRUPT");
  EXPECT_EQ(outcome(expected_directory_entries(g.repo(), damaged)), corrupt);
}

}  // namespace projection_test
}  // namespace
}  // namespace quorl::working_copy
