// Capture Policies: the repository path rules in their order, the policy
// invariants (ancestors, exclusion cover, live-source rule), the lookups, the
// canonical bytes and identity against digests computed outside this code,
// and the strict decoder, which refuses every damaged payload with its own
// text and accepts only bytes that encode back to themselves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "support/paths.hpp"
#include "support/records.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace capture_policy_test {

using capture_policy::CapturePathClassification;
using capture_policy::CapturePolicy;
using capture_policy::ExcludedScope;
using capture_policy::ScopeKind;
using test::components;
using test::decode_outcome;
using test::expect_canonical;
using test::outcome;
using namespace std::string_literals;

// An exact scope covers one path and nothing below it, while a prefix scope covers its path and
// the paths beneath it. With tracked `a` and `a/b`, both exact("a") and prefix("a/b") are refused,
// yet exact("e") leaves `e/f` untracked rather than excluded.
ExcludedScope exact(std::string path) { return {ScopeKind::Exact, std::move(path)}; }
ExcludedScope prefix(std::string path) { return {ScopeKind::Prefix, std::move(path)}; }

// Use this only for parts that make() accepts. A refusal is recorded with its message but does not
// stop the helper, which goes on to dereference the result, so a case that expects a refusal calls
// CapturePolicy::make itself.
CapturePolicy policy(std::vector<std::string> tracked, std::vector<ExcludedScope> exclusions) {
  auto p = CapturePolicy::make(std::move(tracked), std::move(exclusions));
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

// ---- path rules ----

TEST(CapturePolicyPath, RulesApplyInOrder) {
  struct Case {
    std::string path;
    bool allow_empty;
    std::string expected;  // "" when the path passes
  };
  // One byte over the component limit of 255. Placed behind `a/`, it keeps the whole path at 258
  // bytes, far below the total limit, so the component rule is the one that answers.
  const std::string long_component(256, 'x');
  // Several rows break more than one rule, and the expected text shows which rule wins. 4096
  // letters pass the inclusive total limit and then fail as one oversized component, while one
  // byte more is refused for total length. A slash after 1025 components opens a 1026th, so the
  // count answers before the empty component is noticed. After 1024 components the same slash
  // opens the 1025th, which the count allows, so the trailing separator is reported.
  const Case cases[] = {
      {"a", false, ""},
      {"src/lib/x.c", false, ""},
      {"", true, ""},
      {"", false, "Capture Policy path must not be empty"},
      {std::string(4096, 'a'), false, "Capture Policy path component is 4096 bytes; maximum is 255"},
      {std::string(4097, 'a'), false, "Capture Policy path is 4097 bytes; maximum is 4096"},
      // Length is judged before anything else.
      {"/" + std::string(4096, 'a'), false, "Capture Policy path is 4097 bytes; maximum is 4096"},
      {"/a", false, "Capture Policy path must be repository-relative"},
      {"a\0b"s, false, "Capture Policy path must not contain NUL"},
      {"a//b", false, "Capture Policy path must not contain repeated or trailing separators"},
      {"a/", false, "Capture Policy path must not contain repeated or trailing separators"},
      {std::string(255, 'x'), false, ""},
      {"a/" + long_component, false, "Capture Policy path component is 256 bytes; maximum is 255"},
      {".", false, "Capture Policy path must not contain `.` or `..` components"},
      {"a/../b", false, "Capture Policy path must not contain `.` or `..` components"},
      {"a/.", false, "Capture Policy path must not contain `.` or `..` components"},
      {"..a/b.", false, ""},
      {".quorl", false, "top-level `.quorl` is reserved"},
      {".quorl/x", false, "top-level `.quorl` is reserved"},
      {"x/.quorl", false, ""},
      {".quorlx", false, ""},
      {".git/config", false, ""},  // only the live-source rule refuses it
      {"\xff\xfe/\x01", false, ""},
      {components(1025), false, ""},
      {components(1026), false, "Capture Policy path has more than 1025 components"},
      // The component count is checked where a component begins.
      {components(1025) + "/", false, "Capture Policy path has more than 1025 components"},
      {components(1024) + "/", false, "Capture Policy path must not contain repeated or trailing separators"},
  };
  for (const Case& c : cases) {
    // The inner form returns the bare rule text as its error, with no error class in front. The
    // decoder cases further down expect that same bare text for a bad stored path.
    auto checked = capture_policy::validate_policy_path_inner(c.path, c.allow_empty);
    // The path is cut to 40 bytes in the failure message because some rows are thousands of bytes
    // long.
    EXPECT_EQ(checked ? "" : checked.error(), c.expected) << c.path.substr(0, 40);
    // The checked form carries the same message as InvalidArgument.
    auto as_error = capture_policy::validate_capture_policy_path(c.path, c.allow_empty);
    EXPECT_EQ(outcome(as_error), c.expected.empty() ? "ok" : "invalid argument: " + c.expected);
  }
}

// The shown form is for messages and cannot be turned back into the path: a byte that is not valid
// UTF-8 appears as the replacement character, so different raw paths can look the same.
// Comparisons must use the raw bytes.
TEST(CapturePolicyPath, DisplayEscapesEverythingUnprintable) {
  // Printable ASCII stays as it is, apart from quotes and the backslash, and tab, CR and LF get
  // their short escapes. Other characters are decoded from UTF-8 and shown by code point: c3 a9
  // gives 3 * 64 + 41 = 233, which is e9. Valid text outside ASCII is therefore escaped as well.
  const std::pair<std::string, std::string> cases[] = {
      {"src/a b.c", "src/a b.c"},
      {"a\tb\rc\nd", "a\\tb\\rc\\nd"},
      {"q'\"\\", "q\\'\\\"\\\\"},
      {"\x01\x7f", "\\u{1}\\u{7f}"},
      {"\xc3\xa9", "\\u{e9}"},
      {"\xf0\x9f\x98\x80", "\\u{1f600}"},
      {"a\xff", "a\\u{fffd}"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(capture_policy::display_raw_path(raw), shown);
}

// ---- construction ----

TEST(CapturePolicy, ConstructionKeepsEveryInvariant) {
  // Both lists are handed over in the order written, often unsorted, so a row also shows that the
  // result does not depend on the caller's order.
  struct Case {
    std::vector<std::string> tracked;
    std::vector<ExcludedScope> exclusions;
    std::string expected;
  };
  // This message prints the path as a list of byte values instead of the escaped form used by the
  // ancestor and cover messages: 46, 103, 105, 116 are the bytes of `.git`.
  const std::string reserved_git = "repository path [46, 103, 105, 116] is reserved outside the live QUORL source projection";
  // Checks walk the sorted paths, so `b`, `a` under prefix("") names `a`. Byte order does not keep
  // a directory next to its children: '-' is 2d, '.' is 2e and '/' is 2f, so the fourth accepted
  // list sorts as a, a-b, a-b/c, a.txt, a/b, a/b/c. Looking only at the previous entry would miss
  // the parent of `a/b`. The `.git` rule matches the whole first component with its exact case,
  // which lets `.github`, `.GIT` and `src/.git` through.
  const Case cases[] = {
      {{}, {}, "ok"},
      {{"a/b"}, {}, "invalid argument: tracked path `a/b` is missing tracked ancestor `a`"},
      {{"a", "a/b/c"}, {}, "invalid argument: tracked path `a/b/c` is missing tracked ancestor `a/b`"},
      {{"\xff/x"}, {}, "invalid argument: tracked path `\\u{fffd}/x` is missing tracked ancestor `\\u{fffd}`"},
      // The first path in byte order with any ancestor missing, and its
      // shortest missing one, whatever its parent and the paths after it.
      {{"a/b/c", "b", "b/c/d"}, {}, "invalid argument: tracked path `a/b/c` is missing tracked ancestor `a`"},
      {{"b/c/d", "b/c", "b/c/d/e/f", "a"}, {}, "invalid argument: tracked path `b/c` is missing tracked ancestor `b`"},
      {{"a", "a/b", "a/b/c", "a/b/c/d/e"}, {}, "invalid argument: tracked path `a/b/c/d/e` is missing tracked ancestor `a/b/c/d`"},
      {{"a", "a/b", "a/b/c", "a/b/c/d"}, {}, "ok"},
      // Names with a byte below '/' sort between a directory and the paths
      // below it; a parent is found there, and its absence too.
      {{"a", "a.txt", "a/b", "a-b", "a-b/c", "a/b/c"}, {}, "ok"},
      {{"a.txt", "a/b"}, {}, "invalid argument: tracked path `a/b` is missing tracked ancestor `a`"},
      {{"a", "a-b", "a-b/c", "a/d/e"}, {}, "invalid argument: tracked path `a/d/e` is missing tracked ancestor `a/d`"},
      {{"a", "a/b", "a/b!", "a/b/c", "a/b!/d"}, {}, "ok"},
      {{"a", "a/b", "a/b!/d", "a/b/c"}, {}, "invalid argument: tracked path `a/b!/d` is missing tracked ancestor `a/b!`"},
      {{"b", "a"}, {prefix("")}, "invalid argument: tracked path `a` is covered by an exclusion"},
      {{"a", "a/b"}, {exact("a")}, "invalid argument: tracked path `a` is covered by an exclusion"},
      {{"a", "a/b"}, {prefix("a/b")}, "invalid argument: tracked path `a/b` is covered by an exclusion"},
      {{"a", "a/b"}, {exact("a/c"), prefix("ab")}, "ok"},
      {{"a", "a"}, {}, "invalid argument: Capture Policy contains duplicate tracked paths"},
      {{}, {exact("x"), exact("x")}, "invalid argument: Capture Policy contains duplicate exclusions"},
      {{}, {prefix("x"), exact("x")}, "ok"},
      {{""}, {}, "invalid argument: Capture Policy path must not be empty"},
      {{}, {exact("")}, "invalid argument: Capture Policy path must not be empty"},
      {{}, {prefix("")}, "ok"},
      {{".quorl"}, {}, "invalid argument: top-level `.quorl` is reserved"},
      {{"x", "x/.quorl"}, {}, "ok"},
      {{".git"}, {}, reserved_git},
      {{".git", ".git/config"}, {}, reserved_git},
      {{}, {prefix(".git")}, reserved_git},
      {{".github", ".GIT", "src", "src/.git"}, {exact("lib/.git")}, "ok"},
  };
  for (const Case& c : cases) {
    // The label is the first tracked path as given. The empty check comes first because front() on
    // an empty vector is undefined.
    EXPECT_EQ(outcome(CapturePolicy::make(c.tracked, c.exclusions)), c.expected)
        << (c.tracked.empty() ? "" : c.tracked.front());
  }
}

// The rule against a top-level `.git` belongs to make() alone. Records already stored must stay
// readable, so the persisted route and the decoder skip it. Moving that rule into the shared path
// checks would make such records undecodable.
TEST(CapturePolicy, StoredPartsMayHoldGitPathsThatNewPoliciesMayNot) {
  EXPECT_EQ(outcome(CapturePolicy::from_persisted_parts({".git", ".git/config"}, {prefix(".git/hooks")})), "ok");
  // Written by hand: version 1, one tracked path of 4 bytes, no exclusions. The `s` suffix is
  // essential, since without it the string would end at the first zero byte and be empty.
  auto stored = CapturePolicy::decode_canonical("\x00\x01\x00\x00\x00\x01\x00\x00\x00\x04.git\x00\x00\x00\x00"s);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_TRUE(stored->is_tracked(".git"));
}

TEST(CapturePolicy, TooManyExclusionsAreRefusedBeforeSorting) {
  // One more than the maximum, and all of them equal. If duplicates were looked for first, the
  // answer would be the duplicate message, so the count text proves that the limit is judged
  // before that.
  std::vector<ExcludedScope> scopes(65'537, exact("x"));
  EXPECT_EQ(outcome(CapturePolicy::make({}, scopes)),
            "invalid argument: Capture Policy has 65537 exclusions; maximum is 65536");
}

// ---- lookups ----

TEST(CapturePolicy, LookupsAnswerFromTheSortedLists) {
  // The lists are given unsorted, `q/r` appears under both kinds, and `p/x` lies inside `p`. These
  // overlaps decide which scope covering_exclusion must return.
  const CapturePolicy p =
      policy({"b", "a/x", "a"}, {prefix("q/r"), exact("q/r"), prefix("p"), prefix("p/x"), exact("e")});
  struct Case {
    std::string path;
    CapturePathClassification classification;
    std::optional<ExcludedScope> cover;
    bool has_descendant;
  };
  using C = CapturePathClassification;
  // Matching stops at component borders: prefix("p") covers `p` and `p/x/y` but not `pq`. A scope
  // does not reach upwards either, so `q` is untracked although `q/r` is excluded. The empty path
  // stands for the root: it is not tracked itself, but it has tracked descendants as soon as the
  // policy tracks a path.
  const Case cases[] = {
      {"a", C::Tracked, {}, true},
      {"a/x", C::Tracked, {}, false},
      {"a/z", C::Untracked, {}, false},
      {"b", C::Tracked, {}, false},
      {"", C::Untracked, {}, true},
      {"e", C::Excluded, exact("e"), false},
      {"e/f", C::Untracked, {}, false},  // an exact scope covers only its path
      {"p", C::Excluded, prefix("p"), false},
      {"p/x/y", C::Excluded, prefix("p"), false},  // the shortest covering prefix
      {"pq", C::Untracked, {}, false},
      {"q", C::Untracked, {}, false},
      {"q/r", C::Excluded, exact("q/r"), false},  // the exact scope first
      {"q/r/s", C::Excluded, prefix("q/r"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.classify(c.path), c.classification) << c.path;
    // A null pointer means that no scope covers the path. It is turned into an empty optional on
    // the next line so that both outcomes compare by value, without dereferencing null.
    const ExcludedScope* cover = p.covering_exclusion(c.path);
    EXPECT_EQ(cover ? std::optional(*cover) : std::nullopt, c.cover) << c.path;
    EXPECT_EQ(p.has_tracked_descendant(c.path), c.has_descendant) << c.path;
  }

  // An empty prefix covers the whole tree. It is also the shortest prefix there can be, so it
  // answers for `a/b` ahead of prefix("a").
  const CapturePolicy everything = policy({}, {prefix(""), prefix("a")});
  EXPECT_EQ(*everything.covering_exclusion("a/b"), prefix(""));
  // Excluded paths do not count as tracked, so even the root has no tracked descendant here.
  EXPECT_FALSE(everything.has_tracked_descendant(""));
  EXPECT_EQ(as_str(everything.classify("z")), "excluded");
}

// The limits meet at 1025: a path of that depth is still valid but already sets the flag, while
// 1024 does not. One exclusion alone is enough to set it, and the chain below shows the same for
// tracked paths.
TEST(CapturePolicy, DepthOfOneThousandTwentyFiveComponentsNeedsFormat10) {
  EXPECT_FALSE(policy({}, {exact(components(1024))}).uses_format_10_path_depth());
  EXPECT_TRUE(policy({}, {exact(components(1025))}).uses_format_10_path_depth());

  std::vector<std::string> chain;
  // A tracked path needs each of its ancestors tracked too, so the deepest one can be reached only
  // by adding the depths from 1 to 1025.
  for (std::size_t n = 1; n <= 1025; ++n) chain.push_back(components(n));
  const CapturePolicy deep = policy(chain, {});
  EXPECT_TRUE(deep.uses_format_10_path_depth());
  // The round trip shows that the decoder accepts the deepest path the constructor allows, along
  // with the ancestor check over the full chain.
  auto decoded = CapturePolicy::decode_canonical(deep.encode_canonical());
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, deep);
}

// ---- canonical bytes and identity ----

TEST(CapturePolicy, GoldenBytesAndIdentities) {
  struct Case {
    std::vector<std::string> tracked;  // in any order
    std::vector<ExcludedScope> exclusions;
    std::string bytes;
    // b3sum --no-names over "quorl:capture-policy:v1", one 0x00 byte and `bytes`,
    // fed through printf.
    std::string id_hex;
  };
  // The version takes two bytes and counts and lengths four, big-endian. An exclusion starts with
  // its kind, 1 for exact and 2 for prefix, and the kind sorts before the path: `src/gen.c`
  // precedes `build`. Literals are split after a length because a hex escape takes in as many hex
  // digits as follow, so \x04 joined to `docs` would swallow the d.
  const Case cases[] = {
      {{}, {}, "\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"s,
       "f10bf822b67be44e89823948dcb54c2f849c89a722448625d88bcced7a3ae764"},
      {{"src/main.c", "docs", "src"},
       {prefix("build"), exact("src/gen.c")},
       "\x00\x01"
       "\x00\x00\x00\x03"
       "\x00\x00\x00\x04" "docs"
       "\x00\x00\x00\x03" "src"
       "\x00\x00\x00\x0a" "src/main.c"
       "\x00\x00\x00\x02"
       "\x01\x00\x00\x00\x09" "src/gen.c"
       "\x02\x00\x00\x00\x05" "build"s,
       "f8f12608e3591ce2fee3ba74d84e9dbeb5810278019695a6fd74e828f9c7d61b"},
  };
  for (const Case& c : cases) {
    const CapturePolicy p = policy(c.tracked, c.exclusions);
    expect_canonical(p, c.bytes);
    EXPECT_EQ(p.id().to_string(), "capture-policy:v1:b3:" + c.id_hex);
  }
}

// The identity is kept once computed: it must stay the digest of the value's
// own bytes through copies and assignments made before and after it was
// computed, and agree when several threads ask first at once.
TEST(CapturePolicy, KeptIdentityFollowsTheValue) {
  const CapturePolicy a = policy({"docs", "src", "src/main.c"}, {prefix("build")});
  const CapturePolicy b = policy({"lib"}, {exact("lib/gen.c")});
  // Recomputes the identity from freshly encoded bytes and never asks for id(), so a stale kept
  // value cannot agree with itself.
  const auto digest_of = [](const CapturePolicy& p) {
    return capture_policy::CapturePolicyId::for_payload(p.encode_canonical());
  };
  // The copy is made before `a` was asked for its identity, so nothing has been computed yet. Each
  // of the two must then arrive at the digest on its own.
  CapturePolicy copy = a;
  EXPECT_EQ(copy.id(), digest_of(a));
  EXPECT_EQ(a.id(), digest_of(a));
  // Assigned over a value whose identity was already asked for.
  copy = b;
  // An assignment that replaced the lists but left the kept identity in place would still answer
  // with the digest of `a` here.
  EXPECT_EQ(copy.id(), digest_of(b));
  EXPECT_EQ(a.id(), digest_of(a));
  // By now the identity of `copy` has been computed, so this covers a move of a value with a kept
  // identity. The moved-from `copy` is not read again.
  CapturePolicy moved = std::move(copy);
  EXPECT_EQ(moved.id(), digest_of(b));
  EXPECT_NE(a.id(), b.id());

  // Nothing asks this policy for its identity before the threads start, so the first computation
  // itself is contested. An earlier call to fresh.id() would leave nothing to race for.
  const CapturePolicy fresh = policy({"a", "a/b", "c"}, {});
  // The slots start with the identity of a different policy, so a thread that failed to store its
  // answer would show up in the last loop.
  std::vector<capture_policy::CapturePolicyId> seen(8, a.id());
  std::vector<std::thread> threads;
  // Each thread writes its own slot, and the vector already has its full size, so the threads
  // share only `fresh`. The index is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = fresh.id(); });
  // The joins must come before the slots are read; they make the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  for (const auto& id : seen) EXPECT_EQ(id, digest_of(fresh));
}

// ---- decoder ----

TEST(CapturePolicyDecode, DamagedBytesAreRefusedWithTheirReason) {
  const std::string v1 = "\x00\x01"s;
  const std::string none = "\x00\x00\x00\x00"s;
  const std::string one = "\x00\x00\x00\x01"s;
  // Writes the length into the last of its four bytes, so it is correct only for paths shorter
  // than 256 bytes.
  auto path = [](std::string p) { return "\x00\x00\x00"s + char(p.size()) + p; };
  // A bare reason comes from reading the bytes or from a path rule; one that starts with `invalid
  // argument:` comes from building the policy out of the parts. Counts are refused before an entry
  // is read: 00 0f 42 41 is 1000001, one over the limit, with nothing after it. Canonical order is
  // judged last, so two equal paths are reported as duplicates. Prefix `x` before exact `y` is out
  // of order because the kind sorts first.
  const std::pair<std::string, std::string> cases[] = {
      {"", "truncated Capture Policy version"},
      {"\x00"s, "truncated Capture Policy version"},
      {"\x00\x02"s + none + none, "unsupported Capture Policy version 2"},
      {v1 + "\x00\x00"s, "truncated tracked path count"},
      {v1 + "\x00\x0f\x42\x41"s, "Capture Policy has 1000001 tracked paths; maximum is 1000000"},
      {v1 + "\xff\xff\xff\xff"s, "Capture Policy has 4294967295 tracked paths; maximum is 1000000"},
      {v1 + one + "\x00\x00"s, "truncated tracked path length"},
      {v1 + one + "\x00\x00\x10\x01"s, "tracked path is 4097 bytes; maximum is 4096"},
      {v1 + one + "\x00\x00\x00\x05" "ab"s, "truncated tracked path"},
      {v1 + one + path("") + none, "Capture Policy path must not be empty"},
      {v1 + one + path("/a") + none, "Capture Policy path must be repository-relative"},
      {v1 + none + "\x00\x00"s, "truncated exclusion count"},
      {v1 + none + "\x00\x01\x00\x01"s, "Capture Policy has 65537 exclusions; maximum is 65536"},
      {v1 + none + one, "truncated exclusion kind"},
      {v1 + none + one + "\x03"s + path("x"), "unknown exclusion kind code 3"},
      {v1 + none + one + "\x00"s + path("x"), "unknown exclusion kind code 0"},
      {v1 + none + one + "\x01"s + path(""), "Capture Policy path must not be empty"},
      {v1 + none + one + "\x02"s + "\x00\x00"s, "truncated exclusion path length"},
      {v1 + none + none + "\x00"s, "trailing bytes after canonical Capture Policy payload"},
      {v1 + "\x00\x00\x00\x02"s + path("a") + path("a") + none,
       "invalid argument: Capture Policy contains duplicate tracked paths"},
      {v1 + none + "\x00\x00\x00\x02"s + "\x01"s + path("x") + "\x01"s + path("x"),
       "invalid argument: Capture Policy contains duplicate exclusions"},
      {v1 + one + path("a/b") + none, "invalid argument: tracked path `a/b` is missing tracked ancestor `a`"},
      {v1 + one + path("a") + one + "\x02"s + path(""), "invalid argument: tracked path `a` is covered by an exclusion"},
      {v1 + "\x00\x00\x00\x02"s + path("b") + path("a") + none, "Capture Policy collections are not canonically ordered"},
      {v1 + none + "\x00\x00\x00\x02"s + "\x02"s + path("x") + "\x01"s + path("y"),
       "Capture Policy collections are not canonically ordered"},
  };
  // The fixed text in front shows that each refusal, including one raised while building the
  // policy, reaches the caller as an unsupported object format.
  for (const auto& [bytes, reason] : cases)
    EXPECT_EQ(decode_outcome<CapturePolicy>(bytes), "object format is unsupported: invalid Capture Policy object: " + reason) << reason;
}

}  // namespace capture_policy_test
}  // namespace
}  // namespace quorl
