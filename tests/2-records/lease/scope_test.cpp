// Lease scopes: pattern parsing and path validation (each rule's exact
// message and the order the rules are applied in), the total order, and the
// overlap test in both argument orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "lease/scope.hpp"
#include "support/paths.hpp"

namespace quorl {
namespace {
namespace scope_test {

using lease::LeaseScope;
using lease::LeaseScopeKind;
using test::components;
using namespace std::string_literals;

const LeaseScopeKind Exact = LeaseScopeKind::Exact;
const LeaseScopeKind Prefix = LeaseScopeKind::Prefix;

// "exact <path>" / "prefix <path>" for a built scope, else the full message.
std::string outcome(const Result<LeaseScope>& r) {
  // EXPECT is used because this function returns a string, and a gtest ASSERT can only be used in
  // a function returning void. The code is checked here, so each row that expects a refusal also
  // checks its code.
  if (!r) {
    EXPECT_EQ(r.error().code(), "INVALID_ARGUMENT");
    return r.error().message();
  }
  // A space joins kind and path, so the root Prefix, whose path is empty, comes out as "prefix "
  // with the space at its end.
  return std::string(lease::as_str(r->kind)) + " " + r->path;
}

// Adds the fixed text around a scope reason, so the tables name just the rule that was broken.
std::string refused(const std::string& reason) { return "invalid argument: invalid Lease scope: " + reason; }

TEST(LeaseScope, PatternsParseOrFailWithTheirRule) {
  const std::string glob = refused("unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`");
  const std::string separators = refused("path must not contain repeated or trailing separators");
  const std::string dots = refused("path must not contain `.` or `..` components");
  const std::string reserved = refused("top-level `.quorl` is reserved");
  // 15 components of 255 bytes, one of 254 and their separators make 4094.
  const std::string base4094 = components(15, 255) + "/" + std::string(254, 'c');
  const std::string path4096 = base4094 + "/c";
  // One byte over the limit, while the last component is just "cc", so the total length is the
  // only rule this path breaks.
  const std::string path4097 = base4094 + "/cc";
  ASSERT_EQ(path4096.size(), 4096u);
  // Paths of 1024 one-byte components take 2047 bytes, so the component count decides and not the
  // length. A trailing separator adds an empty component: 1024 plus "/" counts as 1025 and fails
  // on the count, while 1023 plus "/" counts as 1024 and gets as far as the separator rule.
  struct Case {
    std::string pattern;
    std::string expected;
  } cases[] = {
      {"**", "prefix "},
      {"/**", refused("root Prefix must use the canonical `**` spelling")},
      {"src/lib/**", "prefix src/lib"},
      {"src/lib", "exact src/lib"},
      {"src/**/lib", glob},
      {"src/**/**", glob},
      {"***", glob},
      {"*", glob},
      {"src/*.c", glob},
      {"a?/**", glob},
      {"a[1]", glob},
      {"{a}", glob},
      {"", refused("Exact scope path must not be empty")},
      {"src/", separators},
      {"a//b", separators},
      {"a//**", separators},
      {"/src", refused("path must be repository-relative")},
      {"a\0b"s, refused("path must not contain NUL")},
      // NUL is found before the earlier empty component is reached.
      {"a//b\0"s, refused("path must not contain NUL")},
      {".", dots},
      {"a/..", dots},
      {"a/./b/**", dots},
      {"..a/b.", "exact ..a/b."},
      {".quorl", reserved},
      {".quorl/config", reserved},
      {".quorl/**", reserved},
      {"a/.quorl", "exact a/.quorl"},
      {".QUORL", "exact .QUORL"},
      {".quorlx", "exact .quorlx"},
      // Raw bytes: backslashes, spaces, control bytes, bytes that are not UTF-8.
      {"a\\b c\x01\xff", "exact a\\b c\x01\xff"},
      {std::string(255, 'x'), "exact " + std::string(255, 'x')},
      {std::string(256, 'x'), refused("path component is 256 bytes; maximum is 255")},
      {path4096, "exact " + path4096},
      {path4097, refused("path is 4097 bytes; maximum is 4096")},
      // The length rule runs first, even for a path that also breaks others.
      {"/" + std::string(4096, '/'), refused("path is 4097 bytes; maximum is 4096")},
      {components(1024, 1), "exact " + components(1024, 1)},
      {components(1025, 1), refused("path has more than 1024 components")},
      {components(1024, 1) + "/", refused("path has more than 1024 components")},
      {components(1023, 1) + "/", separators},
  };
  // Only the first 40 bytes of a pattern are printed, since some rows are over 4000 bytes long.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(LeaseScope::parse_pattern(c.pattern)), c.expected) << c.pattern.substr(0, 40);
}

// An empty path is valid for a Prefix, where it means the whole repository, but not for an Exact
// scope. The general make applies the same path rules as the two named factories.
TEST(LeaseScope, ConstructorsApplyTheRulesOfTheirKind) {
  EXPECT_EQ(outcome(LeaseScope::prefix("")), "prefix ");
  EXPECT_EQ(outcome(LeaseScope::exact("")), refused("Exact scope path must not be empty"));
  EXPECT_EQ(outcome(LeaseScope::make(Prefix, "a/")), refused("path must not contain repeated or trailing separators"));
  EXPECT_EQ(outcome(LeaseScope::make(Exact, "a/b")), "exact a/b");
  // Pattern syntax belongs to parse_pattern only: a literal '*' is a valid byte.
  EXPECT_EQ(outcome(LeaseScope::exact("a*")), "exact a*");
}

// Kind is compared first, so every Exact scope comes before every Prefix, even Prefix "". Within a
// kind, "a/b" precedes "ab" because '/' is 0x2f and 'b' is 0x62, and byte 0x80 follows "b", which
// a signed char comparison would reverse.
TEST(LeaseScope, OrdersByKindThenUnsignedPathBytes) {
  std::vector<LeaseScope> scopes = {
      {Prefix, "a"}, {Exact, "b"}, {Exact, "a"}, {Exact, "\x80"}, {Exact, "a/b"}, {Prefix, ""}, {Exact, "ab"},
  };
  std::sort(scopes.begin(), scopes.end());
  const std::vector<LeaseScope> expected = {
      {Exact, "a"}, {Exact, "a/b"}, {Exact, "ab"}, {Exact, "b"}, {Exact, "\x80"}, {Prefix, ""}, {Prefix, "a"},
  };
  EXPECT_EQ(scopes, expected);
  // The path is shown as decimal byte values, so bytes that are not printable text, such as 0xff,
  // remain readable in failure messages.
  EXPECT_EQ(LeaseScope({Exact, "a\xff"}).debug(), "LeaseScope { kind: Exact, path: [97, 255] }");
}

// A Prefix covers its own path and whatever lies below it, but a match must end at a component
// boundary: "src/lib" covers "src/lib/io" and not "src/libx". Two Exact scopes overlap just when
// their bytes are equal, so "a" and "A" do not.
TEST(LeaseScope, OverlapIsSymmetricAndRespectsComponentBoundaries) {
  struct Case {
    LeaseScope a, b;
    bool overlap;
  } cases[] = {
      {{Prefix, "src/lib"}, {Exact, "src/lib"}, true},
      {{Prefix, "src/lib"}, {Exact, "src/lib/io"}, true},
      {{Prefix, "src/lib"}, {Prefix, "src/lib/io/x"}, true},
      {{Prefix, "src/lib"}, {Prefix, "src/lib"}, true},
      {{Prefix, "src/lib"}, {Prefix, "src"}, true},
      {{Prefix, "src/lib"}, {Exact, "src/libx"}, false},
      {{Prefix, "src/lib"}, {Exact, "src/lib-x/y"}, false},
      {{Prefix, "src/lib"}, {Prefix, "src/li"}, false},
      {{Prefix, "src/lib"}, {Exact, "src"}, false},
      {{Prefix, ""}, {Exact, "anything/at/all"}, true},
      {{Prefix, ""}, {Prefix, "a"}, true},
      {{Prefix, ""}, {Prefix, ""}, true},
      {{Exact, "a"}, {Exact, "a"}, true},
      {{Exact, "a"}, {Exact, "a/b"}, false},
      {{Exact, "a"}, {Exact, "A"}, false},
      {{Prefix, "a"}, {Exact, "b/a"}, false},
  };
  for (const Case& c : cases) {
    // Each pair is asked both ways, because the Prefix may be on either side of the call and the
    // answer must not depend on it.
    EXPECT_EQ(c.a.overlaps(c.b), c.overlap) << c.a.debug() << " " << c.b.debug();
    EXPECT_EQ(c.b.overlaps(c.a), c.overlap) << c.b.debug() << " " << c.a.debug();
  }
}

}  // namespace scope_test
}  // namespace
}  // namespace quorl
