// Looking one path up inside a stored Tree: the states found, the paths that
// find nothing, the Trees read (only those along the path), the errors, and
// the lookups a command's memo answers.
#include "diff/lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "diff/fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace lookup_test {

using namespace diff::test;
using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

class LookupTest : public ::testing::Test {
 protected:
  LookupTest() {
    inner = store.write(dir({{"b", file("bee")}, {"l", link("target")}}));
    sibling = store.write(dir({{"s", file("sea")}}));
    root = store.write(dir({
        {"a", tree_ref(inner)},
        {"a.txt", file("text")},
        {"empty", dir()},
        {"run.sh", file("#!", true)},
        {"zz", tree_ref(sibling)},
    }));
  }

  DiffRepo store;
  id::ObjectId inner, sibling, root;
};

TEST_F(LookupTest, FindsTheStateOrNothing) {
  const auto bee = store.blob("bee");
  struct Case {
    std::string path;
    std::optional<EntryState> expected;
  };
  const std::vector<Case> cases = {
      {"a", state("directory", inner)},
      {"a/b", state("file", bee)},
      {"a/l", state("symlink", store.blob("target"))},
      {"run.sh", state("file", store.blob("#!"), true)},
      {"a.txt", state("file", store.blob("text"))},
      {"missing", std::nullopt},
      {"a/missing", std::nullopt},
      {"a/missing/deeper", std::nullopt},
      // A file or link where the path goes on finds nothing; it is no error.
      {"a.txt/x", std::nullopt},
      {"a/l/x", std::nullopt},
      {"empty/x", std::nullopt},
      // Names are whole components, never prefixes.
      {"a.t", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = lookup_tree_path(store.repo(), root, c.path);
    ASSERT_TRUE(found) << c.path << ": " << found.error().message();
    EXPECT_EQ(*found, c.expected) << c.path;
  }
}

TEST_F(LookupTest, ReadsOnlyTheTreesAlongThePath) {
  store.remove(sibling);
  EXPECT_EQ(lookup_tree_path(store.repo(), root, "a/b").value(), state("file", store.blob("bee")));
  // The object at the path is not read either: a directory's own Tree is
  // only named.
  store.remove(inner);
  EXPECT_EQ(lookup_tree_path(store.repo(), root, "a").value(), state("directory", inner));
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), root, "a/b"), "OBJECT_NOT_FOUND"), not_found(inner));
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), root, "zz/s"), "OBJECT_NOT_FOUND"), not_found(sibling));
}

TEST_F(LookupTest, ACommandLooksIntoATreeOnceForTheRestOfThePath) {
  const std::vector<std::string> paths = {"a/b", "a/l", "a", "a/missing", "a.txt/x", "a/l/x", "zz/s", "missing"};
  std::vector<std::optional<EntryState>> written;
  for (const std::string& path : paths) written.push_back(lookup_tree_path(store.repo(), root, path).value());
  // Another root holding the same Tree under another name.
  const auto other = store.write(dir({{"other", tree_ref(inner)}}));
  {
    const checkpoint::CommandInspectionScope scope;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(lookup_tree_path(store.repo(), root, paths[i]).value(), written[i]) << paths[i];
    // The shared Tree was looked into for "b" already: it is not read again.
    store.remove(inner);
    EXPECT_EQ(lookup_tree_path(store.repo(), other, "other/b").value(), state("file", store.blob("bee")));
    // A failure is never remembered: it is met again, each time (once the
    // Trees the command read, kept as well, are forgotten).
    checkpoint::CommandInspectionScope::current()->trees.trees.clear();
    checkpoint::CommandInspectionScope::current()->trees.held_entries = 0;
    EXPECT_EQ(outcome(lookup_tree_path(store.repo(), other, "other/c"), "OBJECT_NOT_FOUND"), not_found(inner));
    EXPECT_EQ(outcome(lookup_tree_path(store.repo(), other, "other/c"), "OBJECT_NOT_FOUND"), not_found(inner));
  }
  // Without a command, every lookup reads what it needs.
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), other, "other/b"), "OBJECT_NOT_FOUND"), not_found(inner));
}

TEST_F(LookupTest, AFullPathMemoAnswersAsIfItWereAbsent) {
  checkpoint::PathEntryMemo memo;
  memo.max_entries = 1;
  const auto bee = store.blob("bee");
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(checkpoint::find_tree_path_entry(store.repo(), root, "a/b", &memo).value()->object(), bee);
    EXPECT_EQ(checkpoint::find_tree_path_entry(store.repo(), root, "zz/s", &memo).value()->object(),
              store.blob("sea"));
    EXPECT_EQ(checkpoint::find_tree_path_entry(store.repo(), root, "zz/none", &memo).value(), std::nullopt);
  }
  EXPECT_EQ(memo.answers.size(), 1u);
}

TEST_F(LookupTest, RefusesWhatIsNotATree) {
  const auto blob = store.blob("bee");
  const auto checkpoint = store.checkpoint(root);
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), blob, "a"), "OBJECT_TYPE_MISMATCH"),
            mismatch(blob, "blob", "tree"));
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), checkpoint, "a"), "OBJECT_TYPE_MISMATCH"),
            mismatch(checkpoint, "checkpoint", "tree"));
  const auto absent = oid(ObjectKind::Tree, 0x44);
  EXPECT_EQ(outcome(lookup_tree_path(store.repo(), absent, "a"), "OBJECT_NOT_FOUND"), not_found(absent));
  store.corrupt(inner);
  EXPECT_EQ(lookup_tree_path(store.repo(), root, "a/b").error().code(), "OBJECT_CORRUPT");
}

TEST_F(LookupTest, TreePathEntryValidatesThePathFirst) {
  const auto blob = store.blob("bee");
  EXPECT_EQ(outcome(tree_path_entry(store.repo(), blob, ""), "INVALID_ARGUMENT"),
            "invalid argument: Explain path must not be empty");
  EXPECT_EQ(outcome(tree_path_entry(store.repo(), blob, ".quorl/x"), "INVALID_ARGUMENT"),
            "invalid argument: Explain path top-level `.quorl` is reserved");
  EXPECT_EQ(outcome(tree_path_entry(store.repo(), blob, "a"), "OBJECT_TYPE_MISMATCH"),
            mismatch(blob, "blob", "tree"));
  EXPECT_EQ(tree_path_entry(store.repo(), root, "a/b").value(), state("file", blob));
}

TEST_F(LookupTest, CheckpointPathEntryVerifiesTheWholeCheckpointFirst) {
  const auto checkpoint = store.checkpoint(root);
  EXPECT_EQ(checkpoint_path_entry(store.repo(), checkpoint, "a/b").value(), state("file", store.blob("bee")));
  EXPECT_EQ(checkpoint_path_entry(store.repo(), checkpoint, "a/nothing").value(), std::nullopt);
  EXPECT_EQ(checkpoint_path_entry(store.repo(), checkpoint, "a").value(), state("directory", inner));
  // The path is judged before anything is read.
  EXPECT_EQ(outcome(checkpoint_path_entry(store.repo(), oid(ObjectKind::Checkpoint, 3), "a/"), "INVALID_ARGUMENT"),
            "invalid argument: Explain path must not contain repeated or trailing separators");
  EXPECT_EQ(outcome(checkpoint_path_entry(store.repo(), root, "a"), "OBJECT_TYPE_MISMATCH"),
            mismatch(root, "tree", "checkpoint"));
  const auto reserved = store.checkpoint(dir({{".quorl", dir()}}));
  EXPECT_EQ(outcome(checkpoint_path_entry(store.repo(), reserved, "x"), "INVALID_CHECKPOINT"),
            "invalid Checkpoint object: root Tree contains reserved `.quorl` entry");
  // An object far from the path still fails the verification.
  store.remove(sibling);
  EXPECT_EQ(outcome(checkpoint_path_entry(store.repo(), checkpoint, "a/b"), "OBJECT_NOT_FOUND"), not_found(sibling));
}

}  // namespace lookup_test
}  // namespace
}  // namespace quorl::diff
