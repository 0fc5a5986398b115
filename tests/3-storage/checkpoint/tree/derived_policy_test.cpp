// The Capture Policy derived from a stored Checkpoint: every path tracked,
// directories included, nothing excluded; the bound on its size; the failures
// it passes on.
#include "checkpoint/tree/derived_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace derived_policy_test {

using id::ObjectId;
using quorl::test::outcome;
using namespace test_support;

// Builds small object graphs in a store, derives a capture policy from a Checkpoint in them, and
// compares the tracked paths, the policy's identity or the exact error text. The failure tests
// write the whole graph first and then remove a Blob, so the Checkpoint still names an object that
// can no longer be read. One test repeats the question inside a command's inspection scope, where
// the answer must not depend on what the memo already holds.
class DerivedPolicy : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so an object removed in one test is not
  // missing from another test's graph.
  ObjectGraph g;
};

TEST_F(DerivedPolicy, TracksEveryPathOfTheCheckpointAndExcludesNothing) {
  const ObjectId x = g.blob("x");
  // This Tree is used at `a` and again at `b/c`, so its three names must appear once under each: 2
  // x 3 paths, plus `a`, `a.txt`, `b` and `b/c`, make the ten expected.
  const ObjectId shared = g.tree({file("f", x, true), link("l", x), dir("e", g.tree({}))});
  const ObjectId cp = g.checkpoint_of({dir("a", shared), file("a.txt", x), dir("b", g.tree({dir("c", shared)}))});

  auto policy = capture_policy_for_checkpoint(g.repo(), cp);
  ASSERT_TRUE(policy) << policy.error().message();
  // Byte order of whole paths puts `a.txt` before `a/e`, because "." (0x2e) is less than "/"
  // (0x2f); a plain pre-order walk would give `a/e` first.
  const std::vector<std::string> expected = {"a",   "a.txt", "a/e",   "a/f",   "a/l",
                                             "b",   "b/c",   "b/c/e", "b/c/f", "b/c/l"};
  EXPECT_EQ(policy->tracked_paths(), expected);
  EXPECT_TRUE(policy->exclusions().empty());
  EXPECT_EQ(policy->id(), capture_policy::CapturePolicy::make(expected, {}).value().id());

  // The root Tree has no path of its own, so an empty root yields an empty policy and not an
  // error.
  auto empty = capture_policy_for_checkpoint(g.repo(), g.checkpoint_of({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tracked_paths().empty());
}

// 100 directories sharing a Tree of 9,999 files, and one more file.
TEST_F(DerivedPolicy, RefusesACheckpointOfMoreThanOneMillionEntries) {
  // 100 directories + 100 x 9,999 files = 1,000,000 paths, exactly the maximum; `z` makes it
  // 1,000,001.
  std::vector<Entry> root = g.fanout(100, 9'999);
  root.push_back(file("z", g.blob("")));
  EXPECT_EQ(outcome(capture_policy_for_checkpoint(g.repo(), g.checkpoint_of(root)), "QUERY_LIMIT_EXCEEDED"),
            "query bound `capture_policy_tracked_paths` is 1000001, maximum 1000000");
}

// Under a command's memo that already holds the Checkpoint's verification
// the answer is the one without a memo, the bound on the policy's size
// included, and a failing Blob is read and reported again.
TEST_F(DerivedPolicy, AnswersUnderACommandMemoAsWithout) {
  const ObjectId x = g.blob("x");
  const ObjectId fits = g.checkpoint_of({dir("a", g.tree({file("f", x), link("l", x)})), file("b", x)});
  std::vector<Entry> million = g.fanout(100, 9'999);
  million.push_back(file("z", g.blob("")));
  const ObjectId too_large = g.checkpoint_of(million);
  const ObjectId lost = g.blob("lost");
  const ObjectId missing_blob = g.checkpoint_of({file("a", lost), file("b", x)});
  g.remove(lost);
  // Folds success and failure into one string, so the loop can compare a policy's identity or an
  // error's code and message in the same way.
  const auto answer = [&](const ObjectId& cp) -> std::string {
    auto policy = capture_policy_for_checkpoint(g.repo(), cp);
    if (!policy) return std::string(policy.error().code()) + ": " + policy.error().message();
    return policy->id().to_string();
  };
  for (const ObjectId& cp : {fits, too_large, missing_blob}) {
    // Must be taken before the scope opens. The scope closes at the end of each pass, so the next
    // Checkpoint's baseline is again made without a memo.
    const std::string without = answer(cp);
    const CommandInspectionScope scope;
    (void)inspect_checkpoint(g.repo(), cp);  // the memo learns what verifies
    EXPECT_EQ(answer(cp), without);
    // Asked twice because the first answer may itself have added to the memo.
    EXPECT_EQ(answer(cp), without);
  }
  // The loop proves only that the answers agree; these literals, checked with no scope open, pin
  // what they are.
  EXPECT_EQ(answer(too_large),
            "QUERY_LIMIT_EXCEEDED: query bound `capture_policy_tracked_paths` is 1000001, maximum 1000000");
  EXPECT_EQ(answer(missing_blob), "OBJECT_NOT_FOUND: object " + lost.to_string() + " does not exist");
}

TEST_F(DerivedPolicy, PassesOnInspectionAndPolicyFailures) {
  const ObjectId lost = g.blob("lost");
  const ObjectId missing_blob = g.checkpoint_of({file("a", lost)});
  g.remove(lost);
  // A root `.git` passes inspection, which reserves only `.quorl`, so this refusal comes from
  // making the policy. The message spells the name as decimal bytes: 46 is ".", then 103, 105, 116
  // for "git".
  const ObjectId git = g.checkpoint_of({dir(".git", g.tree({file("HEAD", g.blob("ref"))})), file("a", g.blob("a"))});
  const ObjectId quorl = g.checkpoint_of({dir(".quorl", g.tree({}))});
  struct Case {
    const char* name;
    ObjectId checkpoint;
    std::string code;
    std::string message;
  } cases[] = {
      {"missing object", missing_blob, "OBJECT_NOT_FOUND", "object " + lost.to_string() + " does not exist"},
      {"reserved .quorl", quorl, "INVALID_CHECKPOINT",
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {"root .git is not trackable", git, "RESERVED_SOURCE_PATH",
       "repository path [46, 103, 105, 116] is reserved outside the live QUORL source projection"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(capture_policy_for_checkpoint(g.repo(), c.checkpoint), c.code), c.message) << c.name;
}

}  // namespace derived_policy_test
}  // namespace
}  // namespace quorl::checkpoint
