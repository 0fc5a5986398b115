// Removing a scratch tree through handles: everything beneath the named
// entry goes, however wide; a link is removed as a link and what it points
// to stays; a tree deeper than the limit stops with ELOOP. A proved removal
// keeps to the bounds it is given: its batches and budget, and its depth,
// below which a directory is lifted under the root.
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

TEST_F(RemoveTreeTest, AProvedRemovalKeepsToItsBoundsAndFinishesOverRetries) {
  const std::string tree = root() + "/tree";
  fs::create_directories(tree + "/a/b/c/d/e");
  write_file(tree + "/a/b/c/d/e/leaf", "l");
  for (int i = 0; i < 5; ++i) write_file(tree + "/a/" + std::to_string(i), "");
  fs::create_directory_symlink(root() + "/outside", tree + "/a/b/link");
  auto held = DirFd::open_absolute(tree);
  ASSERT_TRUE(held.has_value());

  // Without a name to lift to, the first directory below the limit stops it.
  std::uint64_t unbounded = 1000;
  const auto refused = empty_tree(*held, tree, {.prove = true, .depth_limit = 2, .budget = &unbounded});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, TreeStep::Open);
  EXPECT_EQ(refused.error().path, tree + "/a/b/c");
  EXPECT_TRUE(refused.error().error.is(ELOOP));
  EXPECT_TRUE(fs::exists(tree + "/a/b/c/d/e/leaf"));

  // Three names a listing, four a call, directories entered down to level
  // two: each call removes something, and the deep part is lifted under the
  // root rather than refused.
  int calls = 0;
  bool lifted = false;
  for (;; ++calls) {
    ASSERT_LT(calls, 40);
    std::uint64_t budget = 4;
    const TreeRemoval how{.prove = true, .depth_limit = 2, .lift_prefix = ".lifted-", .list_batch = 3,
                          .budget = &budget};
    auto emptied = empty_tree(*held, tree, how);
    for (const std::string& name : names_in(tree)) lifted = lifted || name.starts_with(".lifted-");
    if (emptied) break;
    ASSERT_EQ(emptied.error().fault, TreeFault::OverBudget) << emptied.error().path;
    EXPECT_EQ(budget, 0u);
  }
  EXPECT_GT(calls, 1);
  EXPECT_TRUE(lifted);
  EXPECT_TRUE(names_in(tree).empty());
  EXPECT_EQ(names_in(root() + "/outside"), std::vector<std::string>{"keep"});
}

}  // namespace remove_tree_test
}  // namespace
}  // namespace quorl::unix_fs
