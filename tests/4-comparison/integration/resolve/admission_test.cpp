// The budgets of a version 2 resolution: what one entry weighs (entries, file
// bytes, full path bytes), where each bound stops the measure (at the exact
// child that passes it), the depth guard of the walk, and that each Tree and
// Blob is measured once per call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/resolve/admission.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace admission_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::Entry;
using checkpoint::test_support::file;
using checkpoint::test_support::link;
using checkpoint::test_support::ObjectGraph;
using object::EntryKind;
using test::coded;

ExactEntry directory(const id::ObjectId& tree) { return ExactEntry::make(EntryKind::Directory, false, tree).value(); }
ExactEntry regular(const id::ObjectId& blob) { return ExactEntry::make(EntryKind::File, false, blob).value(); }

// `count` entries named by `prefix` and a number padded to `width` bytes.
std::vector<Entry> named(std::size_t count, std::size_t width, EntryKind kind, const id::ObjectId& object) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name = std::string(width - name.size(), 'n') + name;
    out.push_back({name, kind, object});
  }
  return out;
}

class AdmissionTest : public ::testing::Test {
 protected:
  ObjectGraph graph;
  const store::ObjectStore& store() const { return graph.repo().objects; }
};

TEST_F(AdmissionTest, AnEntryWeighsItsFullRepositoryPaths) {
  const id::ObjectId four = graph.blob("four");
  const id::ObjectId target = graph.blob("target");
  // a/b/c as a file: one entry, its length, its own 5 path bytes.
  ResolutionAdmission file_at;
  ASSERT_EQ(coded(file_at.admit(store(), regular(four), 5, false)), "ok");
  EXPECT_EQ(file_at.admitted_entries(), 1u);
  EXPECT_EQ(file_at.admitted_file_bytes(), 4u);
  EXPECT_EQ(file_at.admitted_path_bytes(), 5u);

  // a/b/c as a directory holding x: "a/b/c" and "a/b/c/x".
  ResolutionAdmission dir_at;
  ASSERT_EQ(coded(dir_at.admit(store(), directory(graph.tree({file("x", four)})), 5, false)), "ok");
  EXPECT_EQ(dir_at.admitted_entries(), 2u);
  EXPECT_EQ(dir_at.admitted_file_bytes(), 4u);
  EXPECT_EQ(dir_at.admitted_path_bytes(), 12u);

  // A provisional root does not count itself: "d", "d/l", "d/x", "y" are 4
  // entries of 1 + 3 + 3 + 1 bytes; a symlink's target is no file byte.
  const id::ObjectId d = graph.tree({link("l", target), file("x", four)});
  ResolutionAdmission root;
  ASSERT_EQ(coded(root.admit(store(), directory(graph.tree({dir("d", d), file("y", four)})), 0, true)), "ok");
  EXPECT_EQ(root.admitted_entries(), 4u);
  EXPECT_EQ(root.admitted_file_bytes(), 8u);
  EXPECT_EQ(root.admitted_path_bytes(), 8u);
  // The same Tree at "p/q" adds "p/q", "p/q/d", "p/q/d/l", "p/q/d/x", "p/q/y".
  ASSERT_EQ(coded(root.admit(store(), directory(graph.tree({dir("d", d), file("y", four)})), 3, false)), "ok");
  EXPECT_EQ(root.admitted_entries(), 4u + 5u);
  EXPECT_EQ(root.admitted_path_bytes(), 8u + (3 + 5 + 7 + 7 + 5));
}

TEST_F(AdmissionTest, AMillionEntriesBelowTheRootPassAndOneMoreFails) {
  // 1,000 directories of 999 files each: 1,000,000 entries below the root,
  // from two Trees.
  const id::ObjectId empty = graph.blob("");
  const id::ObjectId leaves = graph.tree(named(999, 4, EntryKind::File, empty));
  const id::ObjectId root = graph.tree(named(1000, 4, EntryKind::Directory, leaves));
  ResolutionAdmission admission;
  ASSERT_EQ(coded(admission.admit(store(), directory(root), 0, true)), "ok");
  EXPECT_EQ(admission.admitted_entries(), 1'000'000u);
  EXPECT_EQ(admission.tree_entries_read(), 1999u);
  EXPECT_EQ(coded(admission.admit(store(), regular(empty), 1, false)),
            "QUERY_LIMIT_EXCEEDED: query bound `integration_resolution_entries` is 1000001, maximum 1000000");
}

TEST_F(AdmissionTest, TheWalkStopsAtTheChildThatPassesABound) {
  // Path bytes: each of the root's 200-byte directories weighs
  // 1000 x 200 (its files' names) + 1001 x 200 (its own name, once per entry)
  // + 1000 ("/") = 401,200 bytes; the 670th passes 268,435,456.
  {
    const id::ObjectId leaves = graph.tree(named(1000, 200, EntryKind::File, graph.blob("")));
    const id::ObjectId root = graph.tree(named(1000, 200, EntryKind::Directory, leaves));
    ResolutionAdmission admission;
    EXPECT_EQ(coded(admission.admit(store(), directory(root), 0, true)),
              "QUERY_LIMIT_EXCEEDED: query bound `integration_resolution_path_bytes` is 268804000, maximum "
              "268435456");
  }
  // File bytes: 1,000 files of one MiB per directory; the 66th directory
  // passes 64 GiB.
  {
    const id::ObjectId mib = graph.blob(std::string(1 << 20, 'm'));
    const id::ObjectId leaves = graph.tree(named(1000, 4, EntryKind::File, mib));
    const id::ObjectId root = graph.tree(named(100, 4, EntryKind::Directory, leaves));
    ResolutionAdmission admission;
    EXPECT_EQ(coded(admission.admit(store(), directory(root), 0, true)),
              "QUERY_LIMIT_EXCEEDED: query bound `integration_resolution_file_bytes` is 69206016000, maximum "
              "68719476736");
  }
}

TEST_F(AdmissionTest, TheWalkRefusesToGoDeeperThan1024Frames) {
  ResolutionAdmission deepest;
  EXPECT_EQ(coded(deepest.admit(store(), directory(graph.chain(1024)), 0, true)), "ok");
  EXPECT_EQ(deepest.admitted_entries(), 1024u);
  ResolutionAdmission deeper;
  EXPECT_EQ(coded(deeper.admit(store(), directory(graph.chain(1025)), 0, true)),
            "INVALID_TREE: invalid Tree object: resolution input exceeds supported Tree depth");
}

TEST_F(AdmissionTest, ReadFailuresAreReturned) {
  const id::ObjectId gone = graph.blob("gone");
  const id::ObjectId holder = graph.tree({file("g", gone)});
  graph.remove(gone);
  ResolutionAdmission admission;
  EXPECT_EQ(admission.admit(store(), directory(holder), 1, false).error().code(), "OBJECT_NOT_FOUND");
}

TEST_F(AdmissionTest, EachTreeAndBlobIsMeasuredOncePerCall) {
  const id::ObjectId shared_blob = graph.blob("shared");
  const id::ObjectId shared = graph.tree({file("s", shared_blob)});
  ResolutionAdmission admission;
  ASSERT_EQ(coded(admission.admit(store(), directory(graph.tree({dir("a", shared)})), 0, true)), "ok");
  // Gone from the store, both are still known to this call.
  graph.remove(shared);
  graph.remove(shared_blob);
  ASSERT_EQ(coded(admission.admit(store(), directory(shared), 1, false)), "ok");
  ASSERT_EQ(coded(admission.admit(store(), regular(shared_blob), 1, false)), "ok");
  EXPECT_EQ(admission.admitted_entries(), 2u + 2u + 1u);
  EXPECT_EQ(admission.admitted_file_bytes(), 6u * 3);
  EXPECT_EQ(ResolutionAdmission{}.admit(store(), regular(shared_blob), 1, false).error().code(), "OBJECT_NOT_FOUND");
}

}  // namespace admission_test
}  // namespace
}  // namespace quorl::integration
