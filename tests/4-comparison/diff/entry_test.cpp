// The classification of one path's before and after states, and the records
// it produces.
#include "diff/entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "object/object.hpp"
#include "support/bytes.hpp"

namespace quorl::diff {
namespace {
namespace entry_test {

using id::ObjectKind;
using quorl::test::oid;

// Checks how a path's two optional states are classified, that the resulting entry carries them
// unchanged, how each kind is spelled, and how a tree entry becomes a state. States are built from
// a kind and one byte that selects the object ID. Files and symlinks both get Blob IDs, so the
// same byte gives them the same object, while a directory gets a Tree ID.
EntryState st(std::string kind, std::uint8_t byte, bool executable = false) {
  const ObjectKind object_kind = kind == "directory" ? ObjectKind::Tree : ObjectKind::Blob;
  return EntryState{std::move(kind), executable, oid(object_kind, byte)};
}

struct Case {
  std::string name;
  std::optional<EntryState> before;
  std::optional<EntryState> after;
  std::optional<DiffKind> expected;  // none: no entry
};

TEST(DiffPathStatesTest, ClassifiesByTheFirstMatchingRule) {
  // The order of the rules shows where several differences meet. Directory 1 to file 2 changes
  // both kind and object and is TypeChanged; file 1 to file 2 with the flag flipped is Modified,
  // so ExecutableChanged is left for equal objects. Two directories with different Trees give no
  // entry for the path itself.
  const std::vector<Case> cases = {
      {"both absent", std::nullopt, std::nullopt, std::nullopt},
      {"added", std::nullopt, st("file", 1), DiffKind::Added},
      {"added directory", std::nullopt, st("directory", 1), DiffKind::Added},
      {"removed", st("symlink", 1), std::nullopt, DiffKind::Removed},
      {"directory to file", st("directory", 1), st("file", 2), DiffKind::TypeChanged},
      {"file to symlink, same object", st("file", 1), st("symlink", 1), DiffKind::TypeChanged},
      {"two directories, other Trees", st("directory", 1), st("directory", 2), std::nullopt},
      {"content and flag", st("file", 1, false), st("file", 2, true), DiffKind::Modified},
      {"symlink target", st("symlink", 1), st("symlink", 2), DiffKind::Modified},
      {"flag only", st("file", 1, true), st("file", 1, false), DiffKind::ExecutableChanged},
      {"unchanged", st("file", 1, true), st("file", 1, true), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto entry = diff_path_states("p/q", c.before, c.after);
    // Has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(entry.has_value(), c.expected.has_value()) << c.name;
    if (!entry) continue;
    EXPECT_EQ(entry->change, *c.expected) << c.name;
    EXPECT_EQ(entry->path, "p/q") << c.name;
    // Both states move into the entry unchanged.
    EXPECT_EQ(entry->before, c.before) << c.name;
    EXPECT_EQ(entry->after, c.after) << c.name;
  }
}

TEST(DiffPathStatesTest, KindTexts) {
  const std::vector<std::pair<DiffKind, std::string_view>> kinds = {
      {DiffKind::Added, "added"},
      {DiffKind::Removed, "removed"},
      {DiffKind::Modified, "modified"},
      {DiffKind::TypeChanged, "type_changed"},
      {DiffKind::ExecutableChanged, "executable_changed"},
  };
  for (const auto& [kind, text] : kinds) EXPECT_EQ(as_str(kind), text);
}

TEST(DiffPathStatesTest, StateOfATreeEntry) {
  const auto tree = oid(ObjectKind::Tree, 7);
  const auto blob = oid(ObjectKind::Blob, 8);
  // The kind becomes its text, while the flag and object ID carry over; the entry's name is not
  // part of the state.
  EXPECT_EQ(EntryState::from_entry(object::TreeEntry::make("d", object::EntryKind::Directory, false, tree).value()),
            (EntryState{"directory", false, tree}));
  EXPECT_EQ(EntryState::from_entry(object::TreeEntry::make("f", object::EntryKind::File, true, blob).value()),
            (EntryState{"file", true, blob}));
  EXPECT_EQ(EntryState::from_entry(object::TreeEntry::make("l", object::EntryKind::Symlink, false, blob).value()),
            (EntryState{"symlink", false, blob}));
}

}  // namespace entry_test
}  // namespace
}  // namespace quorl::diff
