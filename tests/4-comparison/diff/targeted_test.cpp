// One path of a Checkpoint answered from the objects along the path: what
// is read and checked, in which order, and what is never read.
#include "diff/targeted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace targeted_test {

using namespace diff::test;
using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

TEST(TargetedPathTest, StatesAndChangesOfOnePath) {
  DiffRepo store;
  // `keep` is a directory on both sides with a changed file inside, `gone` exists before only, and
  // `new` and `l` exist after only.
  const auto before = store.checkpoint(dir({{"keep", dir({{"x", file("1")}})}, {"gone", file("g")}}));
  const auto after =
      store.checkpoint(dir({{"keep", dir({{"x", file("2")}})}, {"new", file("n", true)}, {"l", link("../t")}}));
  EXPECT_EQ(checkpoint_path_entry_targeted(store.repo(), after, "new").value(), state("file", store.blob("n"), true));
  // The state of a symbolic link refers to the Blob that holds its target text; the target itself
  // is not looked up.
  EXPECT_EQ(checkpoint_path_entry_targeted(store.repo(), after, "l").value(), state("symlink", store.blob("../t")));
  // A path that does not exist is a successful answer without a state, not an error.
  EXPECT_EQ(checkpoint_path_entry_targeted(store.repo(), after, "gone").value(), std::nullopt);

  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nowhere", std::nullopt},
      {"new", "added new"},
      {"gone", "removed gone"},
      {"keep/x", "modified keep/x"},
      // Only the exact path is compared: a directory on both sides is no change.
      {"keep", std::nullopt},
  };
  for (const Case& c : cases) {
    // The answer has two layers: the Result tells whether the lookup worked, and the optional
    // inside it whether the path changed. Hence the double dereference, which is made only after
    // the optional has been tested.
    auto entry = diff_checkpoint_path_targeted(store.repo(), before, after, c.path);
    ASSERT_TRUE(entry) << c.path << ": " << entry.error().message();
    EXPECT_EQ(entry->has_value() ? std::optional(line(**entry)) : std::nullopt, c.expected) << c.path;
  }
}

TEST(TargetedPathTest, ReadsOnlyTheObjectsAlongThePath) {
  DiffRepo store;
  // This Tree and the Blob on the next line lie beside the path `a/f`. They are removed after the
  // Checkpoint is written, so any read of them would show up as a missing object.
  const auto elsewhere = store.write(dir({{"big", file("unrelated")}}));
  const auto unrelated_blob = store.blob("other");
  const auto checkpoint = store.checkpoint(
      dir({{"a", dir({{"f", file("f")}, {"g", file("other")}})}, {"elsewhere", tree_ref(elsewhere)}}));
  store.remove(elsewhere);
  store.remove(unrelated_blob);
  // Succeeds although `a/g` and `elsewhere` now point at missing objects: sibling entries are
  // passed over without opening what they refer to.
  EXPECT_EQ(checkpoint_path_entry_targeted(store.repo(), checkpoint, "a/f").value(), state("file", store.blob("f")));
  // The object at the path is verified whole.
  EXPECT_EQ(outcome(checkpoint_path_entry_targeted(store.repo(), checkpoint, "a/g"), "OBJECT_NOT_FOUND"),
            not_found(unrelated_blob));
  // A directory at the path itself is opened too, so asking for `elsewhere` fails where asking for
  // `a/f` did not.
  EXPECT_EQ(outcome(checkpoint_path_entry_targeted(store.repo(), checkpoint, "elsewhere"), "OBJECT_NOT_FOUND"),
            not_found(elsewhere));
}

TEST(TargetedPathTest, FailsInTheOrderOfItsChecks) {
  DiffRepo store;
  const auto root = store.write(dir({{"a", file("a")}}));
  const auto reserved_root = store.write(dir({{".quorl", dir()}, {"a", file("a")}}));
  const auto missing_parent = oid(ObjectKind::Checkpoint, 0x55);
  // The root Tree is stored and contains `a`, so the missing parent is the one thing that can make
  // this Checkpoint fail.
  const auto orphan = store.checkpoint(root, {missing_parent});
  const auto reserved = store.checkpoint(reserved_root);
  const auto blob = store.blob("a");
  const auto unstored_tree = oid(ObjectKind::Tree, 0x66);
  // The reverse of `orphan`: the Checkpoint names no parent, but its root Tree is not stored.
  const auto rootless = store.checkpoint(unstored_tree);
  struct Case {
    std::string name;
    id::ObjectId checkpoint;
    std::string path;
    std::string expected;
  };
  // The order these cases pin down is the path, then the kind of the ID, then the Checkpoint with
  // its parents and root, and the entry last. The path cases use an ID that is not stored, so a
  // later check running first would change the message.
  const std::vector<Case> cases = {
      // The path is judged before anything is read, even an unstored ID.
      {"empty path", oid(ObjectKind::Checkpoint, 1), "", "invalid argument: Explain path must not be empty"},
      {"repeated separator", oid(ObjectKind::Checkpoint, 1), "a//b",
       "invalid argument: Explain path must not contain repeated or trailing separators"},
      {"two dots", oid(ObjectKind::Checkpoint, 1), "a/../b",
       "invalid argument: Explain path must not contain `.` or `..` components"},
      // The kind byte is judged before the store is asked.
      {"Tree ID", unstored_tree, "a", mismatch(unstored_tree, "tree", "checkpoint")},
      {"Blob ID", blob, "a", mismatch(blob, "blob", "checkpoint")},
      {"missing parent", orphan, "a", not_found(missing_parent)},
      {"missing root Tree", rootless, "a", not_found(unstored_tree)},
      // The reservation holds whatever the path, one that exists nowhere too.
      {"reserved root entry", reserved, "nowhere",
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
      {"reserved root entry, existing path", reserved, "a",
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(checkpoint_path_entry_targeted(store.repo(), c.checkpoint, c.path)), c.expected) << c.name;
  }
  // The before side fails before the after side is read.
  EXPECT_EQ(outcome(diff_checkpoint_path_targeted(store.repo(), orphan, blob, "a")), not_found(missing_parent));
}

TEST(TargetedPathTest, VerifiesTheObjectAtThePath) {
  DiffRepo store;
  struct Case {
    std::string name;
    std::string target;
    std::string expected;
  };
  // The length limit is tried on both sides of its edge, 1,023 and 1,024 bytes. The NUL case
  // passes an explicit length, since a string built from the bare literal would end at the NUL and
  // be the valid target `a`.
  const std::vector<Case> cases = {
      {"empty target", "", "invalid Tree object: symbolic link target is empty or contains NUL"},
      {"NUL in target", std::string("a\0b", 3), "invalid Tree object: symbolic link target is empty or contains NUL"},
      {"1,024 bytes", std::string(1024, 't'),
       "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"},
      {"1,023 bytes", std::string(1023, 't'), "ok"},
  };
  for (const Case& c : cases) {
    // The target's bytes are in a Blob, so the lookup has to read that Blob to judge them, yet the
    // error is reported against the Tree.
    const auto checkpoint = store.checkpoint(dir({{"l", link(c.target)}}));
    EXPECT_EQ(outcome(checkpoint_path_entry_targeted(store.repo(), checkpoint, "l")), c.expected) << c.name;
  }
}

TEST(TargetedPathTest, VerifyEntryByKind) {
  DiffRepo store;
  const auto tree = store.write(dir());
  const auto blob = store.blob("b");
  const auto absent_blob = oid(ObjectKind::Blob, 0x77);
  struct Case {
    EntryState state;
    std::string expected;
  };
  // The entry's kind decides which kind of object its ID must name: a Tree for a directory, a Blob
  // for a file or symbolic link. A wrong kind is a mismatch even though the object is stored, and
  // an ID of the right kind must still be found in the store.
  const std::vector<Case> cases = {
      {state("directory", tree), "ok"},
      {state("file", blob), "ok"},
      {state("symlink", blob), "ok"},
      {state("directory", blob), mismatch(blob, "blob", "tree")},
      {state("file", tree), mismatch(tree, "tree", "blob")},
      {state("symlink", tree), mismatch(tree, "tree", "blob")},
      {state("file", absent_blob), not_found(absent_blob)},
      {state("socket", blob), "invalid Tree object: targeted Checkpoint path has unsupported entry kind `socket`"},
  };
  // The state is passed in directly, without a Checkpoint or path, which is how an entry kind such
  // as `socket` can be tried at all.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(verify_targeted_entry(store.repo(), c.state)), c.expected) << c.state.kind;
  }
}

}  // namespace targeted_test
}  // namespace
}  // namespace quorl::diff
