// Checkpoint diffs: what each form reads and verifies before it compares,
// the caller's limits as run drift passes them, and the verification of the
// objects behind the changed paths.
#include "diff/checkpoint_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace checkpoint_diff_test {

using namespace diff::test;
using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

const CountLimit kDriftChangedPaths{"run_drift_changed_paths", 100'000};
const CountLimit kDriftTreeEntries{"run_drift_tree_entries", 200'000};

Result<BoundedDiff> bounded(DiffRepo& store, const id::ObjectId& before, const id::ObjectId& after,
                            const CountLimit& changed_paths = kDriftChangedPaths,
                            const CountLimit& tree_entries = kDriftTreeEntries) {
  return diff_checkpoints_bounded(store.repo(), before, after, changed_paths, tree_entries);
}

TEST(BoundedCheckpointDiffTest, ComparesAndCountsWhatItExamined) {
  DiffRepo store;
  const auto base = store.checkpoint(dir({{"a", file("1")}, {"d", dir({{"x", file("x")}})}, {"z", file("z")}}));
  const auto next = store.checkpoint(store.write(dir({{"a", file("2")}, {"b", link("a")}, {"z", file("z")}})), {base});
  auto diff = bounded(store, base, next);
  ASSERT_TRUE(diff) << diff.error().message();
  EXPECT_EQ(lines(diff->entries),
            (std::vector<std::string>{"modified a", "added b", "removed d", "removed d/x"}));
  // Pairs a and z count two each; b, d and d/x one each.
  EXPECT_EQ(diff->examined, 7u);

  auto same = bounded(store, next, next);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->entries.empty());
  EXPECT_EQ(same->examined, 0u);
}

TEST(BoundedCheckpointDiffTest, FailsBeforeComparing) {
  DiffRepo store;
  const auto root = store.write(dir({{"a", file("1")}}));
  const auto good = store.checkpoint(root);
  const auto reserved = store.checkpoint(dir({{".quorl", file("x")}, {"a", file("1")}}));
  const auto missing_parent = oid(ObjectKind::Checkpoint, 0x31);
  const auto orphan = store.checkpoint(root, {missing_parent});
  const auto blob = store.blob("1");
  const auto with_parent = store.checkpoint(store.write(dir()), {good});
  struct Case {
    std::string name;
    id::ObjectId before, after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Tree ID as the before Checkpoint", root, good, mismatch(root, "tree", "checkpoint")},
      {"Blob ID as the after Checkpoint", good, blob, mismatch(blob, "blob", "checkpoint")},
      {"reserved root entry", good, reserved, "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {"reserved root entry before", reserved, good,
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      // Equal roots are not compared, but the parents are still proven.
      {"missing parent of the second, equal roots", good, orphan, not_found(missing_parent)},
      {"unstored Checkpoint", oid(ObjectKind::Checkpoint, 0x32), good, not_found(oid(ObjectKind::Checkpoint, 0x32))},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(bounded(store, c.before, c.after)), c.expected) << c.name;
  EXPECT_EQ(outcome(bounded(store, good, with_parent)), "ok");
}

TEST(BoundedCheckpointDiffTest, VerifiesTheObjectsOfChangedPathsOnly) {
  DiffRepo store;
  const auto old_blob = store.blob("old");
  const auto new_blob = store.blob("new");
  const auto untouched = store.blob("same");
  const auto before = store.checkpoint(dir({{"f", blob_ref(old_blob)}, {"s", blob_ref(untouched)}}));
  const auto after = store.checkpoint(dir({{"f", blob_ref(new_blob)}, {"s", blob_ref(untouched)}}));
  store.remove(untouched);
  EXPECT_EQ(outcome(bounded(store, before, after)), "ok");
  // The before side of an entry is verified before its after side.
  store.remove(new_blob);
  EXPECT_EQ(outcome(bounded(store, before, after), "OBJECT_NOT_FOUND"), not_found(new_blob));
  store.remove(old_blob);
  EXPECT_EQ(outcome(bounded(store, before, after), "OBJECT_NOT_FOUND"), not_found(old_blob));

  const auto link_before = store.checkpoint(dir());
  const auto link_after = store.checkpoint(dir({{"l", link("")}}));
  EXPECT_EQ(outcome(bounded(store, link_before, link_after), "INVALID_TREE"),
            "invalid Tree object: symbolic link target is empty or contains NUL");
  // One Blob verified as a file is still checked as a link target.
  const auto long_target = store.blob(std::string(1024, 't'));
  const auto shared_after = store.checkpoint(
      dir({{"a", blob_ref(long_target)}, {"b", blob_ref(long_target)}, {"l", link_ref(long_target)}}));
  EXPECT_EQ(outcome(bounded(store, link_before, shared_after), "INVALID_TREE"),
            "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023");
}

// A root of `count` files named f000000, f000001, ... all holding `blob`
// but the one at `odd_one`, which holds `odd_blob`.
id::ObjectId wide_root(DiffRepo& store, std::size_t count, const id::ObjectId& blob, std::size_t odd_one = SIZE_MAX,
                       const id::ObjectId& odd_blob = {}) {
  std::vector<checkpoint::test_support::Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    entries.push_back(checkpoint::test_support::file("f" + std::string(6 - name.size(), '0') + name,
                                                      i == odd_one ? odd_blob : blob));
  }
  return store.tree(entries);
}

// Limits in the shape run drift passes (100,000 changed paths, twice as many
// examined entries) scaled down to 10 and 20: the same boundaries are
// crossed by a root of 11 files instead of 100,001.
TEST(BoundedCheckpointDiffTest, RunDriftShapedLimitsStopAtTheirBoundaries) {
  DiffRepo store;
  const CountLimit changed_paths{"run_drift_changed_paths", 10};
  const CountLimit tree_entries{"run_drift_tree_entries", 20};
  auto bounded_small = [&](const id::ObjectId& before, const id::ObjectId& after) {
    return bounded(store, before, after, changed_paths, tree_entries);
  };
  const auto one = store.blob("1");
  const auto two = store.blob("2");
  const auto empty = store.checkpoint(dir());
  auto full = bounded_small(empty, store.checkpoint(wide_root(store, 10, one)));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->entries.size(), 10u);
  EXPECT_EQ(full->examined, 10u);
  // 11 files added under the root: the 11th entry is refused, and no
  // shortened list is returned.
  const auto all_ones = store.checkpoint(wide_root(store, 11, one));
  EXPECT_EQ(outcome(bounded_small(empty, all_ones), "QUERY_LIMIT_EXCEEDED"), limit("run_drift_changed_paths", 11, 10));
  // 11 modified files: each pair counts two examined entries, so the
  // tree-entry limit is reached first.
  EXPECT_EQ(outcome(bounded_small(all_ones, store.checkpoint(wide_root(store, 11, two)))),
            limit("run_drift_tree_entries", 22, 20));
  // Unchanged pairs count too: one changed file among 11.
  EXPECT_EQ(outcome(bounded_small(all_ones, store.checkpoint(wide_root(store, 11, one, 5, two)))),
            limit("run_drift_tree_entries", 22, 20));
}

TEST(BoundedCheckpointDiffTest, ValidateRootTree) {
  DiffRepo store;
  const auto blob = store.blob("x");
  const auto absent = oid(ObjectKind::Tree, 0x21);
  struct Case {
    id::ObjectId root;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {store.write(dir()), "ok"},
      {store.write(dir({{".quorl2", file("x")}, {"a", dir({{".quorl", file("x")}})}})), "ok"},
      {store.write(dir({{".quorl", dir()}})), "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {store.write(dir({{".quorl", link("x")}, {"b", file("x")}})),
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {blob, mismatch(blob, "blob", "tree")},
      {absent, not_found(absent)},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(validate_diff_root_tree(store.repo(), c.root)), c.expected);
}

TEST(CheckpointDiffTest, FullDiffVerifiesBothCheckpointsWhole) {
  DiffRepo store;
  const auto shared = store.write(dir({{"s", file("s")}}));
  const auto before = store.checkpoint(dir({{"a", file("1")}, {"shared", tree_ref(shared)}}));
  const auto after = store.checkpoint(
      dir({{"a", file("2")}, {"d", dir({{"x", link("a")}})}, {"shared", tree_ref(shared)}}));
  EXPECT_EQ(lines(diff_checkpoints(store.repo(), before, after).value()),
            (std::vector<std::string>{"modified a", "added d", "added d/x"}));
  EXPECT_TRUE(diff_checkpoints(store.repo(), after, after).value().empty());
  const auto tree = store.write(dir());
  const auto blob = store.blob("1");
  EXPECT_EQ(outcome(diff_checkpoints(store.repo(), tree, after), "OBJECT_TYPE_MISMATCH"),
            mismatch(tree, "tree", "checkpoint"));
  EXPECT_EQ(outcome(diff_checkpoints(store.repo(), before, blob), "OBJECT_TYPE_MISMATCH"),
            mismatch(blob, "blob", "checkpoint"));
  // An unchanged subtree is never compared, but it is verified: the full
  // diff fails where the bounded one answers.
  store.remove(shared);
  EXPECT_EQ(outcome(diff_checkpoints(store.repo(), before, after), "OBJECT_NOT_FOUND"), not_found(shared));
  EXPECT_EQ(lines(bounded(store, before, after).value().entries),
            (std::vector<std::string>{"modified a", "added d", "added d/x"}));
}

TEST(CheckpointDiffTest, OnePathComparesOnlyThePathItself) {
  DiffRepo store;
  const auto before = store.checkpoint(dir({{"d", dir({{"x", file("1")}})}, {"f", file("f")}}));
  const auto after = store.checkpoint(dir({{"d", dir({{"x", file("2")}})}, {"f", file("f")}, {"n", file("n")}}));
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"n", "added n"}, {"d/x", "modified d/x"}, {"d", std::nullopt}, {"f", std::nullopt}, {"nowhere", std::nullopt},
  };
  for (const Case& c : cases) {
    auto entry = diff_checkpoint_path(store.repo(), before, after, c.path);
    ASSERT_TRUE(entry) << c.path << ": " << entry.error().message();
    EXPECT_EQ(entry->has_value() ? std::optional(line(**entry)) : std::nullopt, c.expected) << c.path;
  }
  EXPECT_EQ(diff_checkpoint_path(store.repo(), after, after, "n").value(), std::nullopt);
  // The path is judged before any Checkpoint is read.
  const auto unstored = oid(ObjectKind::Checkpoint, 0x41);
  EXPECT_EQ(outcome(diff_checkpoint_path(store.repo(), unstored, unstored, ""), "INVALID_ARGUMENT"),
            "invalid argument: Explain path must not be empty");
  // Both Checkpoints are verified before either lookup.
  EXPECT_EQ(outcome(diff_checkpoint_path(store.repo(), before, unstored, "n")), not_found(unstored));
}

}  // namespace checkpoint_diff_test
}  // namespace
}  // namespace quorl::diff
