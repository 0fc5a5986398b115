// Operating-system paths as text (joining, the components a path walks
// through, ancestry, the parent) and the comparison of status records.
#include "unix_fs/os_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "unix_fs/status.hpp"

namespace quorl {
namespace {
namespace os_path_test {

// A separator is added only when the directory is non-empty and does not already end in one: "/a"
// and "b" give "/a/b", "/a/" adds none, and an empty directory leaves the bare name. The byte 0xff
// is not valid UTF-8, so its row shows that names are joined as raw bytes.
TEST(OsPath, JoinAddsOneSeparatorOnlyWhereNeeded) {
  struct Case {
    std::string dir, name, joined;
  };
  const Case cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "x", "/x"}, {"", "x", "x"}, {"rel", "\xff", "rel/\xff"},
  };
  // Starts longer than every expected result and is carried from row to row, so bytes left over
  // from an earlier value would show up in the comparison.
  std::string reused = "previous contents that are longer than any join";
  for (const Case& c : cases) {
    EXPECT_EQ(unix_fs::join_path(c.dir, c.name), c.joined);
    EXPECT_EQ(unix_fs::join_path_into(reused, c.dir, c.name), c.joined);
  }
}

TEST(OsPath, ComponentsAreTheNonEmptyPieces) {
  struct Case {
    std::string path;
    std::vector<std::string_view> components;
  };
  // Empty pieces vanish, but "." and ".." are kept as written: "a/./../b" has four components,
  // because the split works on text and resolves nothing.
  const Case cases[] = {
      {"", {}},
      {"/", {}},
      {"//", {}},
      {"/a//b/", {"a", "b"}},
      {"a/./../b", {"a", ".", "..", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_fs::path_components(c.path), c.components) << c.path;
}

TEST(OsPath, AncestryAndParentCompareWholeComponents) {
  struct Below {
    std::string path, dir;
    bool below;
  };
  // "/a/bc" begins with the text "/a/b" yet is not below it, which a plain prefix test would get
  // wrong. A path also counts as being at or below itself.
  const Below below[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/anything", "/", true},
  };
  for (const Below& c : below) EXPECT_EQ(unix_fs::path_at_or_below(c.path, c.dir), c.below) << c.path << " " << c.dir;

  // The parent of "/a" is "/", not the empty string; empty is the answer for the root and for a
  // bare name.
  const std::pair<std::string, std::string> parents[] = {
      {"/a/b", "/a"}, {"/a", "/"}, {"/", ""}, {"name", ""},
  };
  for (const auto& [path, parent] : parents) EXPECT_EQ(unix_fs::parent_path(path), parent) << path;
}

TEST(Status, SameStatusComparesExactlyEightFields) {
  // Zeroed first, so that fields not set below, such as the owner, start out defined and equal in
  // both records.
  struct stat base {};
  base.st_dev = 1;
  base.st_ino = 2;
  base.st_mode = S_IFREG | 0644;
  base.st_size = 3;
  base.st_mtim = {4, 5};
  base.st_ctim = {6, 7};
  base.st_nlink = 1;
  base.st_atim = {8, 9};

  struct Case {
    const char* change;
    std::function<void(struct stat&)> apply;
    bool same_identity;
    bool same_status;
  };
  // Each row changes one aspect of a fresh copy of base. Identity rests on device and inode alone,
  // so even a changed file type keeps it while the status differs.
  const Case cases[] = {
      {"nothing", [](struct stat&) {}, true, true},
      {"device", [](struct stat& s) { s.st_dev = 10; }, false, false},
      {"inode", [](struct stat& s) { s.st_ino = 10; }, false, false},
      {"permission bits", [](struct stat& s) { s.st_mode = S_IFREG | 0755; }, true, false},
      {"file type", [](struct stat& s) { s.st_mode = S_IFDIR | 0644; }, true, false},
      {"size", [](struct stat& s) { s.st_size = 10; }, true, false},
      {"modification seconds", [](struct stat& s) { s.st_mtim.tv_sec = 10; }, true, false},
      {"modification nanoseconds", [](struct stat& s) { s.st_mtim.tv_nsec = 10; }, true, false},
      {"change seconds", [](struct stat& s) { s.st_ctim.tv_sec = 10; }, true, false},
      {"change nanoseconds", [](struct stat& s) { s.st_ctim.tv_nsec = 10; }, true, false},
      // A read moves the access time; a link elsewhere the link count.
      {"access time", [](struct stat& s) { s.st_atim = {10, 10}; }, true, true},
      {"link count", [](struct stat& s) { s.st_nlink = 2; }, true, true},
      {"owner", [](struct stat& s) { s.st_uid += 1; }, true, true},
  };
  for (const Case& c : cases) {
    struct stat changed = base;
    c.apply(changed);
    EXPECT_EQ(unix_fs::same_identity(base, changed), c.same_identity) << c.change;
    EXPECT_EQ(unix_fs::same_status(base, changed), c.same_status) << c.change;
    // Asked in the other order too, since the answer must not depend on which record comes first.
    EXPECT_EQ(unix_fs::same_status(changed, base), c.same_status) << c.change;
  }
}

}  // namespace os_path_test
}  // namespace
}  // namespace quorl
