// Path-state maps and their differences: one entry per differing path in
// raw byte order, two directories at one path never a change whatever their
// Trees, the executable flag and a change of kind told apart, and a
// Checkpoint's map holding its directories at every depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/status/entry_maps.hpp"
#include "workspace/status/status_lab.hpp"

namespace quorl::workspace {
namespace {
namespace entry_maps_test {

using test::shown;

// The seed plays the part of the payload, and no object is stored: equal seeds of one kind give
// equal ids, so a row changes an entry's content just by changing its seed.
id::ObjectId object_of(id::ObjectKind kind, const std::string& seed) { return id::ObjectId::for_payload(kind, seed); }

// The entry's name is the last component of the path. For "d/x" the slash is at 1, so the name
// starts at 2 and is "x"; for "a" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
// path.
checkpoint::CheckpointEntry file(const std::string& path, const std::string& content, bool executable = false) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return {path, object::TreeEntry::make(name, object::EntryKind::File, executable,
                                        object_of(id::ObjectKind::Blob, content))
                    .value()};
}
// The Tree id comes from the seed and not from the entries listed below the directory, so a row
// can change a directory's Tree and its contents independently.
checkpoint::CheckpointEntry directory(const std::string& path, const std::string& seed) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return {path,
          object::TreeEntry::make(name, object::EntryKind::Directory, false, object_of(id::ObjectKind::Tree, seed))
              .value()};
}
// The target text is hashed as a Blob, exactly as file() hashes content. link("a", "x") and
// file("a", "x") therefore share an object id and differ in kind alone, which is what the "file to
// link" row relies on.
checkpoint::CheckpointEntry link(const std::string& path, const std::string& target) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return {path, object::TreeEntry::make(name, object::EntryKind::Symlink, false,
                                        object_of(id::ObjectKind::Blob, target))
                    .value()};
}

TEST(WorkspaceEntryMaps, DiffClassifiesEachPathOnceInByteOrder) {
  struct Row {
    const char* name;
    std::vector<checkpoint::CheckpointEntry> before;
    std::vector<checkpoint::CheckpointEntry> after;
    std::string expected;
  };
  const Row rows[] = {
      {"equal sides", {file("a", "1"), directory("d", "t"), file("d/x", "2")},
       {file("a", "1"), directory("d", "t"), file("d/x", "2")}, ""},
      {"directories whose Trees differ are no change; what differs below them is",
       {directory("d", "old"), file("d/x", "1")}, {directory("d", "new"), file("d/x", "2")}, "d/x:modified"},
      {"only the flag", {file("run", "1")}, {file("run", "1", true)}, "run:executable_changed"},
      {"content and flag: the content decides", {file("run", "1")}, {file("run", "2", true)}, "run:modified"},
      {"file to link", {file("a", "x")}, {link("a", "x")}, "a:type_changed"},
      {"file to directory with contents", {file("a", "x")}, {directory("a", "t"), file("a/b", "y")},
       "a:type_changed a/b:added"},
      {"added and removed",
       {file("gone", "1"), file("kept", "1")}, {file("kept", "1"), file("new", "1")}, "gone:removed new:added"},
      // Unsigned byte order: "B" (0x42) before "a" (0x61), "a.b" before
      // "a/b", and 0xC3 after every ASCII name.
      {"raw byte order", {file("a/b", "1"), file("\xC3\xA9", "1"), file("a.b", "1")},
       {file("B", "1")}, "B:added a.b:removed a/b:removed \xC3\xA9:removed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Some rows list their entries out of order, such as "a/b" ahead of "a.b", so the expected
    // order has to come from the maps and the diff, not from the input.
    EXPECT_EQ(shown(diff_entry_maps(projection_entry_map(row.before), projection_entry_map(row.after))), row.expected);
  }
}

TEST(WorkspaceEntryMaps, ChangesCarryBothStates) {
  const auto changes = diff_entry_maps(projection_entry_map(std::vector{file("a", "1")}),
                                       projection_entry_map(std::vector{link("a", "t")}));
  ASSERT_EQ(changes.size(), 1u);
  // Both sides must be present before they are dereferenced below. A path that exists on both
  // sides with another kind is one change with two states, not a removal and an addition.
  ASSERT_TRUE(changes[0].before && changes[0].after);
  EXPECT_EQ(changes[0].before->kind, "file");
  EXPECT_EQ(changes[0].after->kind, "symlink");
  EXPECT_EQ(changes[0].after->object_id, object_of(id::ObjectKind::Blob, "t"));
}

TEST(WorkspaceEntryMaps, CheckpointMapHoldsEveryPathDirectoriesIncluded) {
  test::StatusLab l;
  auto& h = l.history();
  // The inner Tree comes first because its id goes into the root's "d" entry, and is compared
  // again below.
  const id::ObjectId inner = h.tree({{"x", h.blob("x")}});
  const id::ObjectId root = h.put(
      object::Tree::make({object::TreeEntry::make("d", object::EntryKind::Directory, false, inner).value(),
                          object::TreeEntry::make("f", object::EntryKind::File, true, h.blob("f")).value()})
          .value());
  const id::ObjectId cp = h.checkpoint_of(root, {l.road.base});
  const auto map = checkpoint_entry_map(l.repo(), cp);
  ASSERT_TRUE(map) << map.error().message();
  std::string listed;
  for (const auto& [path, state] : *map) listed += path + ":" + state.kind + (state.executable ? "+x " : " ");
  EXPECT_EQ(listed, "d:directory d/x:file f:file+x ");
  EXPECT_EQ(map->at("d").object_id, inner);

  // With the root Tree gone from the store the Checkpoint can't be walked, and the answer must be
  // an error rather than an empty or partial map.
  h.remove(root);
  EXPECT_FALSE(checkpoint_entry_map(l.repo(), cp));
}

}  // namespace entry_maps_test
}  // namespace
}  // namespace quorl::workspace
