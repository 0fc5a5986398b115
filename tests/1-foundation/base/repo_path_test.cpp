// Repository paths: the one rule judged in each family's dialect (limits,
// exact wording and the order the rules apply in), side by side, and the
// component walks, joining and coverage every family shares.
#include "base/repo_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "integration/raw_path.hpp"
#include "lease/scope.hpp"
#include "support/paths.hpp"

namespace quorl {
namespace {
namespace repo_path_test {

using namespace std::string_literals;
using test::components;

// "ok" or the refusal text.
std::string refusal(std::string_view path, const repo_path::Dialect& dialect, std::string_view label,
                    bool allow_empty) {
  // `check` gives back the bare refusal text; the code and the "invalid argument: " prefix are
  // added by `validate`, so neither appears in the table below.
  auto checked = repo_path::check(path, dialect, label, allow_empty);
  return checked ? "ok" : checked.error();
}

TEST(RepoPath, EachFamilyRefusesInItsOwnWords) {
  // Two components of exactly 255 bytes each, 511 bytes in all, so neither the component limit nor
  // the 4096-byte path limit may refuse it.
  const std::string long_path = std::string(255, 'n') + "/" + std::string(255, 'n');
  // The loop appends 256-byte pieces while the path is under 3841 bytes: the sixteenth is added at
  // 3840 and ends the loop at 4096, on a separator.
  std::string path4097;
  while (path4097.size() < 4097 - 256) path4097 += std::string(255, 'n') + "/";
  // One `n` is left to add (4097 - 4096). It also puts a component after the last separator, so
  // length is the only fault. Dropping the first byte in a later row leaves exactly 4096 bytes,
  // which passes in all four dialects.
  path4097 += std::string(4097 - path4097.size(), 'n');
  ASSERT_EQ(path4097.size(), 4097u);
  // Raw paths give one text for an empty, oversized, `.` or `..` component, where the other three
  // dialects name the fault.
  const std::string invalid_raw = "L contains an invalid raw component";

  struct Case {
    // Two rows hold a NUL and are written with the `s` suffix; built from a plain C string they
    // would end at the NUL and test something else.
    std::string path;
    // True in one row, where all four dialects accept the empty path; the row before it has the
    // same path and is refused by all four.
    bool allow_empty;
    // The refusal of the default dialect (label "L"), of Capture Policy
    // paths, of Lease scopes and of Integration raw paths (label "L").
    std::string plain, policy, scope, raw;
  };
  // Rows with two faults fix the order of the rules. The 4097-byte path with a leading `/` is
  // refused for its length by Capture Policy and Lease scopes, and for the `/` by the two dialects
  // that let a long path through. `/a\0b` shows the leading `/` judged before NUL. A path of 1024
  // components plus a trailing `/` counts as 1025 pieces, so it passes the count and fails on the
  // separator, except for scopes, whose limit is 1024.
  const Case cases[] = {
      {"", false, "L must not be empty", "Capture Policy path must not be empty", "Exact scope path must not be empty",
       "L must not be empty"},
      {"", true, "ok", "ok", "ok", "ok"},
      {"a/b", false, "ok", "ok", "ok", "ok"},
      {"\xff\xfe/\x01 x\\y", false, "ok", "ok", "ok", "ok"},
      {"...", false, "ok", "ok", "ok", "ok"},
      // The whole path is judged before anything else, where it is bounded.
      {path4097, false, "ok", "Capture Policy path is 4097 bytes; maximum is 4096",
       "path is 4097 bytes; maximum is 4096", "ok"},
      {"/" + path4097.substr(1), false, "L must be repository-relative",
       "Capture Policy path is 4097 bytes; maximum is 4096", "path is 4097 bytes; maximum is 4096",
       "L must be a NUL-free repository-relative raw path"},
      {path4097.substr(1), false, "ok", "ok", "ok", "ok"},
      {"/a", false, "L must be repository-relative", "Capture Policy path must be repository-relative",
       "path must be repository-relative", "L must be a NUL-free repository-relative raw path"},
      {"/a\0b"s, false, "L must be repository-relative", "Capture Policy path must be repository-relative",
       "path must be repository-relative", "L must be a NUL-free repository-relative raw path"},
      // NUL is judged before any component.
      {"../\0"s, false, "L must not contain NUL", "Capture Policy path must not contain NUL",
       "path must not contain NUL", "L must be a NUL-free repository-relative raw path"},
      {"a//b", false, "L must not contain repeated or trailing separators",
       "Capture Policy path must not contain repeated or trailing separators",
       "path must not contain repeated or trailing separators", invalid_raw},
      {"a/", false, "L must not contain repeated or trailing separators",
       "Capture Policy path must not contain repeated or trailing separators",
       "path must not contain repeated or trailing separators", invalid_raw},
      {long_path, false, "ok", "ok", "ok", "ok"},
      {"a/" + std::string(256, 'n'), false, "L component is 256 bytes; maximum is 255",
       "Capture Policy path component is 256 bytes; maximum is 255", "path component is 256 bytes; maximum is 255",
       invalid_raw},
      {"a/./b", false, "L must not contain `.` or `..` components",
       "Capture Policy path must not contain `.` or `..` components", "path must not contain `.` or `..` components",
       invalid_raw},
      {"..", false, "L must not contain `.` or `..` components",
       "Capture Policy path must not contain `.` or `..` components", "path must not contain `.` or `..` components",
       invalid_raw},
      // The first fault along the path wins.
      {"a/../" + std::string(256, 'n'), false, "L must not contain `.` or `..` components",
       "Capture Policy path must not contain `.` or `..` components", "path must not contain `.` or `..` components",
       invalid_raw},
      {".quorl", false, "L top-level `.quorl` is reserved", "top-level `.quorl` is reserved",
       "top-level `.quorl` is reserved", "L addresses reserved top-level `.quorl`"},
      {".quorl/x", false, "L top-level `.quorl` is reserved", "top-level `.quorl` is reserved",
       "top-level `.quorl` is reserved", "L addresses reserved top-level `.quorl`"},
      {"x/.quorl", false, "ok", "ok", "ok", "ok"},
      {".quorlx", false, "ok", "ok", "ok", "ok"},
      {".QUORL", false, "ok", "ok", "ok", "ok"},
      // Scopes allow one component fewer.
      {components(1024), false, "ok", "ok", "ok", "ok"},
      {components(1025), false, "ok", "ok", "path has more than 1024 components", "ok"},
      {components(1026), false, "L has more than 1025 components",
       "Capture Policy path has more than 1025 components", "path has more than 1024 components",
       "L has too many components"},
      // The count is judged where a component begins: a trailing separator
      // after the last allowed component is one component too many.
      {components(1025) + "/", false, "L has more than 1025 components",
       "Capture Policy path has more than 1025 components", "path has more than 1024 components",
       "L has too many components"},
      {components(1024) + "/", false, "L must not contain repeated or trailing separators",
       "Capture Policy path must not contain repeated or trailing separators", "path has more than 1024 components",
       invalid_raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    // The default and raw dialects are given the label `L` by the caller; the other two are judged
    // with the label constant of their own family.
    EXPECT_EQ(refusal(c.path, repo_path::kDefaultDialect, "L", c.allow_empty), c.plain);
    EXPECT_EQ(refusal(c.path, capture_policy::kPathDialect, capture_policy::kPathLabel, c.allow_empty), c.policy);
    EXPECT_EQ(refusal(c.path, lease::kScopePathDialect, lease::kScopePathLabel, c.allow_empty), c.scope);
    EXPECT_EQ(refusal(c.path, integration::kRawPathDialect, "L", c.allow_empty), c.raw);
  }
}

TEST(RepoPath, ValidateWrapsTheRefusalAsInvalidArgument) {
  struct Case {
    Result<void> outcome;
    std::string message;
  };
  // The first row calls the form without a dialect, whose wording matches the default dialect; the
  // others pass a dialect with its label. The words `invalid Lease scope: ` are seen here but not
  // in the texts of `check`.
  const Case cases[] = {
      {repo_path::validate("a//b", "Diff filter"),
       "invalid argument: Diff filter must not contain repeated or trailing separators"},
      {repo_path::validate("/a", lease::kScopePathDialect, lease::kScopePathLabel),
       "invalid argument: invalid Lease scope: path must be repository-relative"},
      {repo_path::validate(".quorl", capture_policy::kPathDialect, capture_policy::kPathLabel),
       "invalid argument: top-level `.quorl` is reserved"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(c.outcome.error().message(), c.message);
  }
  EXPECT_TRUE(repo_path::validate("a/b", "Diff filter"));
}

// The pieces of a walk joined by "|", each in brackets.
template <class Range>
std::string walked(const Range& range) {
  // An empty walk gives "" while a walk over one empty piece gives "[]", so the two cannot be
  // confused.
  std::string out;
  for (std::string_view piece : range) out += (out.empty() ? "[" : "|[") + std::string(piece) + "]";
  return out;
}

TEST(RepoPath, ComponentsAndAncestorsWalkEveryPiece) {
  struct Case {
    std::string path;
    std::string components;
    std::string ancestors;
  };
  // In these rows a path of n components has n - 1 ancestors, each ending just before a separator:
  // `/a//b/` has separators at 0, 2, 3 and 5, hence the ancestors "", `/a`, `/a/` and `/a//b`. The
  // walks split without judging, so a path that `check` refuses still yields its pieces.
  const Case cases[] = {
      {"", "", ""},
      {"a", "[a]", ""},
      {"a/b/c", "[a]|[b]|[c]", "[a]|[a/b]"},
      {"/a//b/", "[]|[a]|[]|[b]|[]", "[]|[/a]|[/a/]|[/a//b]"},
      {"/", "[]|[]", "[]"},
      {"\xff/\x01", "[\xff]|[\x01]", "[\xff]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(walked(repo_path::components(c.path)), c.components);
    EXPECT_EQ(walked(repo_path::ancestors(c.path)), c.ancestors);
  }
}

TEST(RepoPath, ComponentWalkKnowsItsLastPieceAndWhatLiesBefore) {
  std::vector<std::string> seen;
  // Written out because `through` (the path up to and including the current component) and
  // `is_last` belong to the iterator, which a range-for hides. The range is a temporary, gone
  // after the first clause, so the iterator must not depend on it; the literal it reads lives on.
  for (auto it = repo_path::components("a/bb/c").begin(); it != std::default_sentinel; ++it)
    seen.push_back(std::string(it.through()) + (it.is_last() ? " last" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/bb", "a/bb/c last"}));
}

TEST(RepoPath, JoinAndCovers) {
  // An empty parent adds no separator; the result would otherwise be `/a`, which `check` refuses
  // as not repository-relative.
  EXPECT_EQ(repo_path::join("", "a"), "a");
  EXPECT_EQ(repo_path::join("src", "main.c"), "src/main.c");
  EXPECT_EQ(repo_path::join("a/b", "\xff"), "a/b/\xff");

  struct Case {
    std::string ancestor;
    std::string path;
    bool covered;
  };
  // Coverage goes by whole components and exact bytes: `a/b` is a byte prefix of `a/bc`, but the
  // next byte is `c` and not `/`, so it does not cover it. The empty path covers everything here,
  // itself included, and a path covers itself but not its parent.
  const Case cases[] = {
      {"", "anything/below", true}, {"", "", true},           {"a", "a", true},
      {"a", "a/b/c", true},         {"a/b", "a/bc", false},   {"a", "ab", false},
      {"a/b", "a", false},          {".git", ".git/x", true}, {".git", ".gitignore", false},
      {"A", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(repo_path::covers(c.ancestor, c.path), c.covered) << c.ancestor << " over " << c.path;
}

}  // namespace repo_path_test
}  // namespace
}  // namespace quorl
