// The one rule for repository paths handed in by callers, and the joining of
// a parent path and an entry name.
#include "diff/path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/paths.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace path_test {

using quorl::test::components;
using quorl::test::outcome;

struct Case {
  std::string_view label;
  std::string path;
  std::string expected;  // "ok" or the whole message
};

TEST(RepositoryPathTest, AcceptsOrRefusesWithTheFirstBrokenRule) {
  const std::string e = "invalid argument: Explain path ";
  const std::string f = "invalid argument: Diff filter ";
  const std::vector<Case> cases = {
      {kExplainPathLabel, "", e + "must not be empty"},
      {kDiffFilterLabel, "", f + "must not be empty"},
      {kExplainPathLabel, "/", e + "must be repository-relative"},
      {kExplainPathLabel, "/a/b", e + "must be repository-relative"},
      // The leading separator is reported even when a NUL follows.
      {kExplainPathLabel, std::string("/a\0b", 4), e + "must be repository-relative"},
      {kExplainPathLabel, std::string("a\0b", 3), e + "must not contain NUL"},
      // The NUL search covers the whole path before any component is read.
      {kExplainPathLabel, std::string("a//\0", 4), e + "must not contain NUL"},
      {kExplainPathLabel, std::string("../\0", 4), e + "must not contain NUL"},
      {kExplainPathLabel, "a/", e + "must not contain repeated or trailing separators"},
      {kDiffFilterLabel, "a//b", f + "must not contain repeated or trailing separators"},
      {kDiffFilterLabel, "a/b/", f + "must not contain repeated or trailing separators"},
      {kExplainPathLabel, std::string(255, 'x'), "ok"},
      {kExplainPathLabel, "a/" + std::string(255, 'x') + "/b", "ok"},
      {kExplainPathLabel, std::string(256, 'x'), e + "component is 256 bytes; maximum is 255"},
      {kDiffFilterLabel, "a/" + std::string(300, 'x'), f + "component is 300 bytes; maximum is 255"},
      {kExplainPathLabel, ".", e + "must not contain `.` or `..` components"},
      {kExplainPathLabel, "..", e + "must not contain `.` or `..` components"},
      {kExplainPathLabel, "a/./b", e + "must not contain `.` or `..` components"},
      {kExplainPathLabel, "a/..", e + "must not contain `.` or `..` components"},
      // Components are judged left to right: the `.` before the empty one.
      {kExplainPathLabel, "./", e + "must not contain `.` or `..` components"},
      {kExplainPathLabel, "...", "ok"},
      {kExplainPathLabel, ".a", "ok"},
      {kExplainPathLabel, "a..b", "ok"},
      {kExplainPathLabel, ".quorl", e + "top-level `.quorl` is reserved"},
      {kDiffFilterLabel, ".quorl/objects", f + "top-level `.quorl` is reserved"},
      {kExplainPathLabel, ".quorl/", e + "top-level `.quorl` is reserved"},
      {kExplainPathLabel, "src/.quorl", "ok"},
      {kExplainPathLabel, ".quorl2", "ok"},
      {kExplainPathLabel, ".QUORL", "ok"},
      // Bytes are never decoded: invalid UTF-8 and backslashes are ordinary.
      {kExplainPathLabel, "\xff\xfe/a\\b", "ok"},
      {kExplainPathLabel, components(1025), "ok"},
      {kExplainPathLabel, components(1026), e + "has more than 1025 components"},
      // The count is checked as a component starts, so an empty one counts too.
      {kExplainPathLabel, components(1025) + "/", e + "has more than 1025 components"},
      {kExplainPathLabel, components(1024) + "/", e + "must not contain repeated or trailing separators"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_repository_path(c.path, c.label), "INVALID_ARGUMENT"), c.expected)
        << c.label << " " << c.path.substr(0, 40);
  }
}

TEST(RepositoryPathTest, ReservedPathErrorCarriesTheLabel) {
  const error::Error e = invalid_repository_path("Diff filter");
  EXPECT_EQ(e.code(), "INVALID_ARGUMENT");
  EXPECT_EQ(e.message(), "invalid argument: Diff filter top-level `.quorl` is reserved");
}

TEST(RepositoryPathTest, AppendComponentJoinsWithOneSeparator) {
  EXPECT_EQ(append_component("", "a"), "a");
  EXPECT_EQ(append_component("src", "main.c"), "src/main.c");
  EXPECT_EQ(append_component("a/b", std::string("\xff", 1)), "a/b/\xff");
}

}  // namespace path_test
}  // namespace
}  // namespace quorl::diff
