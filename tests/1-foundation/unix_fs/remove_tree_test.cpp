// Removing a scratch tree through handles: everything beneath the named
// entry goes, however wide; a link is removed as a link and what it points
// to stays; a tree deeper than the limit stops with ELOOP.
#include "unix_fs/remove_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::unix_fs {
namespace {
namespace remove_tree_test {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::write_file;

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    fs::create_directory(root_ + "/outside");
    write_file(root_ + "/outside/keep", "kept\n");
    auto dir = DirFd::open_absolute(root_);
    ASSERT_TRUE(dir.has_value());
    dir_.emplace(std::move(*dir));
  }

  const std::string& root() const { return root_; }
  const DirFd& dir() const { return *dir_; }

 private:
  test::TempDir temp_{"quorl-remove-tree"};
  std::string root_;
  std::optional<DirFd> dir_;
};

TEST_F(RemoveTreeTest, RemovesEverythingBeneathAndNothingALinkNames) {
  const std::string tree = root() + "/tree";
  fs::create_directories(tree + "/a/b/c");
  fs::create_directory(tree + "/empty");
  write_file(tree + "/a/file", "x");
  write_file(tree + "/a/b/c/deep", "y", 0000);
  fs::create_directory(tree + "/wide");
  for (int i = 0; i < 2500; ++i) write_file(tree + "/wide/" + std::to_string(i), "");
  fs::create_directory_symlink(root() + "/outside", tree + "/a/dir-link");
  fs::create_symlink(root() + "/outside/keep", tree + "/file-link");
  fs::create_symlink(root() + "/missing", tree + "/dangling");

  ASSERT_TRUE(remove_tree(dir(), "tree"));
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"outside"});
  EXPECT_EQ(names_in(root() + "/outside"), std::vector<std::string>{"keep"});
  EXPECT_EQ(read_file(root() + "/outside/keep"), "kept\n");
}

TEST_F(RemoveTreeTest, ANamedLinkOrFileIsRemovedItself) {
  fs::create_directory_symlink(root() + "/outside", root() + "/link");
  write_file(root() + "/file", "z");
  ASSERT_TRUE(remove_tree(dir(), "link"));
  ASSERT_TRUE(remove_tree(dir(), "file"));
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"outside"});
  EXPECT_EQ(names_in(root() + "/outside"), std::vector<std::string>{"keep"});
  EXPECT_TRUE(remove_tree(dir(), "absent").error().is(ENOENT));
}

TEST_F(RemoveTreeTest, ATreeDeeperThanTheLimitStops) {
  std::string path = root() + "/deep";
  for (std::size_t level = 0; level <= kRemoveTreeDepthLimit; ++level) path += "/d";
  fs::create_directories(path);
  const auto removed = remove_tree(dir(), "deep");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().is(ELOOP));
  EXPECT_TRUE(fs::is_directory(path));

  // One level less goes.
  std::string fits = root() + "/fits";
  for (std::size_t level = 1; level < kRemoveTreeDepthLimit; ++level) fits += "/d";
  fs::create_directories(fits);
  ASSERT_TRUE(remove_tree(dir(), "fits"));
  EXPECT_FALSE(fs::exists(root() + "/fits"));
}

}  // namespace remove_tree_test
}  // namespace
}  // namespace quorl::unix_fs
